// A straightforward model of the equalizer, written from its published
// formulas rather than from src/qveq.cpp, for the tests to compare the library
// with bit for bit. It mirrors the settings calls that affect processing, keeps
// its own history, and designs the bands afresh on every call that runs
// samples (the library's cache must be indistinguishable from that). Twin,
// at the end, drives the library and the model through the same settings.
//
// Compiled like the library: IEEE double, no contraction into FMA.
#ifndef QV_TESTS_EQ_REFERENCE_H
#define QV_TESTS_EQ_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "qveq.h"

namespace eqref {

constexpr int kBands = 8;
constexpr int kChannels = 8;
constexpr double kCenters[kBands] = {400.0, 620.0, 960.0, 1500.0, 2400.0, 3700.0, 6200.0, 9600.0};

// Unnormalized peaking biquad, in the order b0, b1, b2, a0, a1, a2.
struct Biquad {
    double b0, b1, b2, a0, a1, a2;
};

// A band at or above half the rate passes its input through.
inline Biquad design(double center, double gain_db, double fs) {
    if (center + center >= fs) return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    const double amp = std::pow(10.0, gain_db / 40.0);
    const double w0 = center * 6.283185307179586 / fs;
    double sin_w0 = 0.0, cos_w0 = 0.0;
    sincos(w0, &sin_w0, &cos_w0);
    const double alpha = sin_w0 / 1.6;
    return {1.0 + alpha * amp, -2.0 * cos_w0, 1.0 - alpha * amp,
            1.0 + alpha / amp, -2.0 * cos_w0, 1.0 - alpha / amp};
}

// The cascade's response in dB, evaluated as the library documents it.
inline double response_db(const double gains[kBands], double fs, double f) {
    const double w = f * 6.283185307179586 / fs;
    double sn = 0.0, cs = 0.0;
    sincos(w, &sn, &cs);
    const double z1[2] = {cs, -sn};
    const double z2[2] = {cs * cs - sn * sn, cs * -sn + cs * -sn};
    double h[2] = {1.0, 0.0};
    for (int i = 0; i < kBands; ++i) {
        const Biquad q = design(kCenters[i], gains[i], fs);
        const double den[2] = {q.a0 + q.a1 * z1[0] + q.a2 * z2[0], q.a1 * z1[1] + q.a2 * z2[1]};
        const double mag2 = den[0] * den[0] + den[1] * den[1];
        if (mag2 < 1e-300) continue;
        const double num[2] = {q.b0 + q.b1 * z1[0] + q.b2 * z2[0], q.b1 * z1[1] + q.b2 * z2[1]};
        const double re = (den[0] * num[0] + num[1] * den[1]) / mag2;
        const double im = (den[0] * num[1] - num[0] * den[1]) / mag2;
        const double hr = h[0] * re - h[1] * im;
        h[1] = h[0] * im + re * h[1];
        h[0] = hr;
    }
    const double power = h[0] * h[0] + h[1] * h[1];
    return power < 1e-300 ? -200.0 : 10.0 * std::log10(power);
}

class Equalizer {
  public:
    void set_sample_rate(int32_t fs) {
        if (fs != fs_) clear_history();
        fs_ = fs;
    }
    // A preset row (band 7 included); `engaged` false for PS_none.
    void set_preset(const double gains[kBands], bool engaged) {
        std::memcpy(gain_, gains, sizeof gain_);
        engaged_ = engaged;
        clear_history();
    }
    void engage_custom() {
        engaged_ = true;
        clear_history();
    }
    void set_gain(int band, double gain_db) {
        gain_[band] = std::fmin(24.0, std::fmax(-24.0, gain_db));
        engaged_ = true;
    }
    void reset_state() { clear_history(); }

    void process_f32(float *buf, int32_t frames, int32_t channels) {
        if (!prepare(frames)) return;
        for (int64_t f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c) {
                float &s = buf[f * channels + c];
                s = run(c, s);
            }
    }

    void process_s16(int16_t *buf, int32_t frames, int32_t channels) {
        if (!prepare(frames)) return;
        for (int64_t f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c) {
                int16_t &s = buf[f * channels + c];
                float r = run(c, static_cast<float>(s) / 32768.0f);
                r = std::fmax(-1.0f, std::fmin(1.0f, r));
                s = static_cast<int16_t>(std::nearbyint(r * 32767.0f));
            }
    }

  private:
    struct Band {
        double b0, b1, b2, a1, a2;
        double x1[kChannels], x2[kChannels], y1[kChannels], y2[kChannels];
    };

    bool prepare(int32_t frames) {
        if (frames == 0 || !engaged_) return false;
        for (int i = 0; i < kBands; ++i) {
            const Biquad q = design(kCenters[i], gain_[i], fs_);
            Band &b = band_[i];
            b.b0 = q.b0 / q.a0;
            b.b1 = q.b1 / q.a0;
            b.b2 = q.b2 / q.a0;
            b.a1 = q.a1 / q.a0;
            b.a2 = q.a2 / q.a0;
        }
        return true;
    }

    static void clear(Band &b, int c) { b.x1[c] = b.x2[c] = b.y1[c] = b.y2[c] = 0.0; }

    float run(int c, float sample) {
        double v = sample;
        if (std::isnan(v) || std::isinf(v)) {
            for (Band &b : band_) clear(b, c);
            return 0.0f;
        }
        for (Band &b : band_) {
            double y = b.b0 * v;
            y += b.b1 * b.x1[c];
            y += b.b2 * b.x2[c];
            y -= b.a1 * b.y1[c];
            y -= b.a2 * b.y2[c];
            if (std::isnan(y) || std::isinf(y)) {
                clear(b, c);
                v = 0.0;
                continue;
            }
            if (std::fabs(y) < 1e-20) y = 0.0;
            b.x2[c] = b.x1[c];
            b.x1[c] = v;
            b.y2[c] = b.y1[c];
            b.y1[c] = y;
            v = y;
        }
        return static_cast<float>(v);
    }

    void clear_history() {
        for (Band &b : band_)
            for (int c = 0; c < kChannels; ++c) clear(b, c);
    }

    int32_t fs_ = 44100;
    bool engaged_ = false;
    double gain_[kBands] = {};
    Band band_[kBands] = {};
};

// Applies each settings call to the library and to the model alike, so that a
// test can drive both and compare what they make of the same samples.
class Twin {
  public:
    // Rate 44100 Hz, PS_none (bypassed, gains 0) and no history in either.
    void restart() {
        set_sample_rate(44100);
        select("PS_none");
    }
    void set_sample_rate(int32_t fs) {
        ASSERT_EQ(qveq_set_sample_rate(fs), OK);
        model.set_sample_rate(fs);
    }
    void select(const char *preset) {
        const int32_t index = qveq_preset_index_by_name(preset);
        ASSERT_GE(index, 0) << preset;
        ASSERT_EQ(qveq_set_preset(preset), OK);
        if (index == 1) {
            model.engage_custom();
            return;
        }
        double gains[kBands];
        for (int b = 0; b < kBands; ++b) gains[b] = qveq_preset_gain(index, b);
        model.set_preset(gains, index != 0);
    }
    void set_gain(int band, double gain_db) {
        ASSERT_EQ(qveq_set_gain(band, gain_db), OK);
        model.set_gain(band, gain_db);
    }
    void set_gains(const double (&gains)[kBands]) {
        for (int b = 0; b < kBands; ++b) set_gain(b, gains[b]);
    }
    void reset_state() {
        qveq_reset_state();
        model.reset_state();
    }

    Equalizer model;
};

} // namespace eqref

#endif // QV_TESTS_EQ_REFERENCE_H
