/*
 * eq_design.cpp - presets, the band design, the response and its peak.
 *
 * All arithmetic is IEEE double with every operation rounded on its own; the
 * build forbids contraction (-ffp-contract=off), and the grouping written
 * here is the grouping that defines the coefficients bit for bit.
 */
#include "eq_design.h"

#include <cmath>
#include <cstring>

namespace qv::eq {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// A band this close to 0 or to half the rate (in radians of w0) is taken as
// its limit there: in double precision cos(w0) is then within a few units in
// the last place of +-1, and the rounded design could put a pole on or
// outside the unit circle. The default layout never comes near (its closest
// is 1.6e-4, the 9600 Hz band at 19201 Hz).
constexpr double kEdgeAngle = 1e-6;

// The peak search (the one qv --preamp auto used): kPeakGrid + 1 points on a
// log axis, then kPeakRefine points each side of the best between its grid
// neighbours, then every band's own frequency.
constexpr double kPeakLowHz = 20.0;
constexpr double kPeakHighHz = 20000.0;
constexpr int kPeakGrid = 4000;
constexpr int kPeakRefine = 200;

// Gains of bands 0..6 in dB; band 7 is 0 in every preset and not stored.
constexpr signed char kPresetGainsDb[kPresets][kBands - 1] = {
    {0, 0, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0, 0},    {4, 3, 0, 1, 2, 3, 2},
    {5, 3, 2, 1, 0, 0, 0},    {4, 2, 0, -1, 0, 2, 3},   {6, 5, 0, 2, 4, 4, 3},
    {3, 1, -2, -1, 0, 0, 3},  {4, 1, 0, -1, 0, 0, 2},   {2, 1, 1, 0, 1, 1, 2},
    {5, 0, -1, 0, -1, -2, 5}, {-1, -1, 3, 3, 2, 0, -1}, {6, 3, -2, -1, 2, 3, 3},
    {4, 2, 0, 0, 0, 2, 3},    {-1, 0, 1, 3, 4, 4, 2},   {0, 0, 0, 1, 2, 3, 5},
    {0, 0, 2, 5, 2, 0, 0}};

constexpr Biquad flat(double gain) { return {gain, 0.0, 0.0, 1.0, 0.0, 0.0}; }

// The band as its frequency goes to half the rate, and to 0 Hz: pass-through,
// silence, or the shelf's gain (A^2 = 10^(gain/20)) over the whole band.
Biquad nyquist_limit(int32_t type, double A) {
    return type == kLowShelf ? flat(A * A) : type == kHighPass ? flat(0.0) : flat(1.0);
}
Biquad dc_limit(int32_t type, double A) {
    return type == kHighShelf ? flat(A * A) : type == kLowPass ? flat(0.0) : flat(1.0);
}

// The delay terms z^-1 and z^-2 at angle w.
struct UnitCircle {
    double z1r, z1i, z2r, z2i;
};

UnitCircle unit_circle(double w) {
    double sn, cs;
    ::sincos(w, &sn, &cs);
    return {cs, -sn, cs * cs - sn * sn, cs * -sn + cs * -sn};
}

// |H|^2 of the cascade `d` at z, times gain2, the squared input factor: H(z)
// of each band at z = e^{jw}, multiplied up.
double cascade_power(const Biquad (&d)[kBands], const UnitCircle &z, double gain2) {
    double hr = 1.0, hi = 0.0;
    for (const Biquad &b : d) {
        const double dr = (b.a0 + b.a1 * z.z1r) + b.a2 * z.z2r;
        const double di = b.a1 * z.z1i + b.a2 * z.z2i;
        const double d2 = dr * dr + di * di;
        if (d2 < 1e-300) continue;
        const double nr = (b.b0 + b.b1 * z.z1r) + b.b2 * z.z2r;
        const double ni = b.b1 * z.z1i + b.b2 * z.z2i;
        const double qr = (dr * nr + ni * di) / d2;
        const double qi = (dr * ni - nr * di) / d2;
        const double new_hr = hr * qr - hi * qi;
        const double new_hi = hr * qi + qr * hi;
        hr = new_hr;
        hi = new_hi;
    }
    return (hr * hr + hi * hi) * gain2;
}

double power_db(double power) { return power < 1e-300 ? -200.0 : std::log10(power) * 10.0; }

void design_all(Biquad (&d)[kBands], const BandSetting (&band)[kBands], double fs) {
    for (int i = 0; i < kBands; ++i) d[i] = design_band(band[i], fs);
}

// The power at `freq_hz`, a frequency within the audio band.
double power_at(const Biquad (&d)[kBands], double fs, double freq_hz) {
    return cascade_power(d, unit_circle((freq_hz * kTwoPi) / fs), 1.0);
}

// The response in dB at `freq_hz`, any double.
double response_at(const Biquad (&d)[kBands], double fs, double gain2, double freq_hz) {
    // -0.0 counts as 0 Hz; negative subnormals are negative.
    if (!std::isfinite(freq_hz) || freq_hz < 0.0) return 0.0;
    const double w = (freq_hz * kTwoPi) / fs;
    // Above about 2.9e307 Hz the angle overflows and has no place on the unit
    // circle; such a frequency is answered like an infinite one.
    if (!std::isfinite(w)) return 0.0;
    return power_db(cascade_power(d, unit_circle(w), gain2));
}

} // namespace

const char *const kPresetNames[kPresets] = {
    "PS_none",       "PS_custom",  "PS_acoustic",     "PS_bass_boost", "PS_classical", "PS_dance",
    "PS_electronic", "PS_hip_hop", "PS_jazz",         "PS_loudness",   "PS_pop",       "PS_r_b",
    "PS_rock",       "PS_speech",  "PS_treble_boost", "PS_vocal_boost"};

double preset_gain_db(int preset, int band) noexcept {
    return band == kBands - 1 ? 0.0 : kPresetGainsDb[preset][band];
}

int preset_index(const char *name) noexcept {
    for (int i = 0; i < kPresets; ++i)
        if (std::strcmp(name, kPresetNames[i]) == 0) return i;
    return -1;
}

// The Audio EQ Cookbook's filters, every operation rounded on its own in the
// grouping written here: w0 = (f0 * 2pi) / fs, alpha = sin(w0) / (2 * Q),
// A = 10^(gain / 40). The peaking band's expressions and their order are
// those the equalizer always had. Pass filters ignore the gain.
Biquad design_band(const BandSetting &band, double rate_hz) noexcept {
    const double f0 = band.freq_hz;
    const int32_t type = band.type;
    const double A =
        type == kLowPass || type == kHighPass ? 1.0 : std::pow(10.0, band.gain_db / 40.0);
    if (2.0 * f0 >= rate_hz) return nyquist_limit(type, A);
    const double w0 = (f0 * kTwoPi) / rate_hz;
    if (w0 < kEdgeAngle) return dc_limit(type, A);
    if (w0 > kPi - kEdgeAngle) return nyquist_limit(type, A);
    double sn, cs;
    ::sincos(w0, &sn, &cs);
    const double alpha = sn / (2.0 * band.q);
    const double k = cs * -2.0;
    switch (type) {
    case kLowShelf:
    case kHighShelf: {
        const double beta = (2.0 * std::sqrt(A)) * alpha;
        const double ap = A + 1.0, am = A - 1.0;
        if (type == kLowShelf) {
            const double n = ap - am * cs, d = ap + am * cs;
            return {A * (n + beta), (2.0 * A) * (am - ap * cs), A * (n - beta),
                    d + beta,       (am + ap * cs) * -2.0,      d - beta};
        }
        const double n = ap + am * cs, d = ap - am * cs;
        return {A * (n + beta), (-2.0 * A) * (am + ap * cs), A * (n - beta),
                d + beta,       (am - ap * cs) * 2.0,        d - beta};
    }
    case kLowPass: {
        const double c = 1.0 - cs;
        return {c / 2.0, c, c / 2.0, 1.0 + alpha, k, 1.0 - alpha};
    }
    case kHighPass: {
        const double c = 1.0 + cs;
        return {c / 2.0, -c, c / 2.0, 1.0 + alpha, k, 1.0 - alpha};
    }
    default: // kPeaking
        return {alpha * A + 1.0, k, 1.0 - alpha * A, alpha / A + 1.0, k, 1.0 - alpha / A};
    }
}

void design_cascade(BandFilter (&bands)[kBands], const BandSetting (&band)[kBands],
                    int32_t rate_hz) noexcept {
    const double fs = static_cast<double>(rate_hz);
    for (int i = 0; i < kBands; ++i) {
        const Biquad d = design_band(band[i], fs);
        BandFilter &bq = bands[i];
        bq.b0 = d.b0 / d.a0;
        bq.b1 = d.b1 / d.a0;
        bq.b2 = d.b2 / d.a0;
        bq.a1 = d.a1 / d.a0;
        bq.a2 = d.a2 / d.a0;
    }
}

double preamp_gain(double preamp_db) noexcept {
    return preamp_db == 0.0 ? 1.0 : std::pow(10.0, preamp_db / 20.0);
}

void response_db(const BandSetting (&band)[kBands], int32_t rate_hz, double gain,
                 const double *freq_hz, double *db, int32_t n) noexcept {
    const double fs = static_cast<double>(rate_hz);
    Biquad d[kBands];
    design_all(d, band, fs);
    const double gain2 = gain * gain;
    for (int32_t i = 0; i < n; ++i) db[i] = response_at(d, fs, gain2, freq_hz[i]);
}

double peak_gain_db(const BandSetting (&band)[kBands], int32_t rate_hz) noexcept {
    const double fs = static_cast<double>(rate_hz);
    Biquad d[kBands];
    design_all(d, band, fs);
    const double nyquist = fs / 2.0;
    const double high = nyquist < kPeakHighHz ? nyquist : kPeakHighHz;
    if (!(high > kPeakLowHz)) return power_db(power_at(d, fs, nyquist));
    const double span = std::log(high / kPeakLowHz);
    auto at = [&](double i) {
        const double f = kPeakLowHz * std::exp(span * i);
        return power_at(d, fs, f < high ? f : high);
    };
    int best = 0;
    double peak = -HUGE_VAL;
    for (int i = 0; i <= kPeakGrid; ++i) {
        const double p = at(static_cast<double>(i) / kPeakGrid);
        if (p > peak) {
            peak = p;
            best = i;
        }
    }
    // A peak lies within one grid step of the best grid point.
    for (int j = -kPeakRefine; j <= kPeakRefine; ++j) {
        const double i = (best + static_cast<double>(j) / kPeakRefine) / kPeakGrid;
        if (i >= 0.0 && i <= 1.0) peak = std::fmax(peak, at(i));
    }
    for (const BandSetting &b : band)
        if (b.freq_hz >= kPeakLowHz && b.freq_hz <= high)
            peak = std::fmax(peak, power_at(d, fs, b.freq_hz));
    return power_db(peak);
}

} // namespace qv::eq
