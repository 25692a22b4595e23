// The plain per-sample equalizer cascade (see eq_baseline.h).
#include "eq_baseline.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr double kCenters[8] = {400, 620, 960, 1500, 2400, 3700, 6200, 9600};

void clear_channel(BaselineEq &eq, int band, int c) {
    eq.x1[band][c] = eq.x2[band][c] = eq.y1[band][c] = eq.y2[band][c] = 0.0;
}

float run_cascade(BaselineEq &eq, int c, float sample) {
    double v = sample;
    if (!std::isfinite(v)) {
        for (int band = 0; band < 8; ++band) clear_channel(eq, band, c);
        return 0.0f;
    }
    for (int band = 0; band < 8; ++band) {
        double y =
            (((eq.b0[band] * v + eq.b1[band] * eq.x1[band][c]) + eq.b2[band] * eq.x2[band][c]) -
             eq.a1[band] * eq.y1[band][c]) -
            eq.a2[band] * eq.y2[band][c];
        if (!std::isfinite(y)) {
            clear_channel(eq, band, c);
            v = 0.0;
            continue;
        }
        if (y > -1e-20 && y < 1e-20) y = 0.0;
        eq.y2[band][c] = eq.y1[band][c];
        eq.y1[band][c] = y;
        eq.x2[band][c] = eq.x1[band][c];
        eq.x1[band][c] = v;
        v = y;
    }
    return static_cast<float>(v);
}

} // namespace

void baseline_init(BaselineEq &eq, const double gains_db[8], int rate_hz) {
    std::memset(&eq, 0, sizeof eq);
    const double fs = rate_hz;
    for (int band = 0; band < 8; ++band) {
        const double A = std::pow(10.0, gains_db[band] / 40.0);
        const double w0 = (kCenters[band] * 6.283185307179586) / fs;
        double sn, cs;
        ::sincos(w0, &sn, &cs);
        const double alpha = sn / 1.6;
        const double a0 = alpha / A + 1.0;
        eq.b0[band] = (alpha * A + 1.0) / a0;
        eq.b1[band] = (cs * -2.0) / a0;
        eq.b2[band] = (1.0 - alpha * A) / a0;
        eq.a1[band] = (cs * -2.0) / a0;
        eq.a2[band] = (1.0 - alpha / A) / a0;
    }
}

void baseline_process_f32(BaselineEq &eq, float *buffer, int frames, int channels) {
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            float &s = buffer[static_cast<std::size_t>(f) * channels + c];
            s = run_cascade(eq, c, s);
        }
}

void baseline_process_s16(BaselineEq &eq, int16_t *buffer, int frames, int channels) {
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            int16_t &s = buffer[static_cast<std::size_t>(f) * channels + c];
            float r = run_cascade(eq, c, static_cast<float>(s) * 0.000030517578125f);
            if (r > 1.0f) r = 1.0f;
            if (r < -1.0f) r = -1.0f;
            s = static_cast<int16_t>(std::lrintf(r * 32767.0f));
        }
}
