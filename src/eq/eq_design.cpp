/*
 * eq_design.cpp - band centres, presets, the band design and the response.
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

constexpr double kTwoQ = 1.6; // 2 * kBandQ
constexpr double kTwoPi = 6.283185307179586;

// Gains of bands 0..6 in dB; band 7 is 0 in every preset and not stored.
constexpr signed char kPresetGainsDb[kPresets][kBands - 1] = {
    {0, 0, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0, 0},    {4, 3, 0, 1, 2, 3, 2},
    {5, 3, 2, 1, 0, 0, 0},    {4, 2, 0, -1, 0, 2, 3},   {6, 5, 0, 2, 4, 4, 3},
    {3, 1, -2, -1, 0, 0, 3},  {4, 1, 0, -1, 0, 0, 2},   {2, 1, 1, 0, 1, 1, 2},
    {5, 0, -1, 0, -1, -2, 5}, {-1, -1, 3, 3, 2, 0, -1}, {6, 3, -2, -1, 2, 3, 3},
    {4, 2, 0, 0, 0, 2, 3},    {-1, 0, 1, 3, 4, 4, 2},   {0, 0, 0, 1, 2, 3, 5},
    {0, 0, 2, 5, 2, 0, 0}};

} // namespace

const double kBandCentersHz[kBands] = {400, 620, 960, 1500, 2400, 3700, 6200, 9600};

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

// A band whose centre is at or above half the sample rate cannot be realised
// (its poles would leave the unit circle or alias), so it is designed as a
// pass-through.
Biquad design_band(int band, double gain_db, double rate_hz) noexcept {
    const double f0 = kBandCentersHz[band];
    if (2.0 * f0 >= rate_hz) return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    const double A = std::pow(10.0, gain_db / 40.0);
    const double w0 = (f0 * kTwoPi) / rate_hz;
    double sn, cs;
    ::sincos(w0, &sn, &cs);
    const double alpha = sn / kTwoQ;
    const double k = cs * -2.0;
    return {alpha * A + 1.0, k, 1.0 - alpha * A, alpha / A + 1.0, k, 1.0 - alpha / A};
}

void design_cascade(BandFilter (&bands)[kBands], const double (&gain_db)[kBands],
                    int32_t rate_hz) noexcept {
    const double fs = static_cast<double>(rate_hz);
    for (int i = 0; i < kBands; ++i) {
        const Biquad d = design_band(i, gain_db[i], fs);
        BandFilter &band = bands[i];
        band.b0 = d.b0 / d.a0;
        band.b1 = d.b1 / d.a0;
        band.b2 = d.b2 / d.a0;
        band.a1 = d.a1 / d.a0;
        band.a2 = d.a2 / d.a0;
    }
}

// H(z) of each band at z = e^{jw}, multiplied up.
double response_db(const double (&gain_db)[kBands], int32_t rate_hz, double freq_hz) noexcept {
    const double fs = static_cast<double>(rate_hz);
    const double w = (freq_hz * kTwoPi) / fs;
    // Above about 2.9e307 Hz the angle overflows and has no place on the unit
    // circle; such a frequency is answered like an infinite one.
    if (!std::isfinite(w)) return 0.0;
    double sn, cs;
    ::sincos(w, &sn, &cs);
    const double z1r = cs, z1i = -sn;
    const double z2r = cs * cs - sn * sn;
    const double z2i = cs * -sn + cs * -sn;
    double hr = 1.0, hi = 0.0;
    for (int i = 0; i < kBands; ++i) {
        const Biquad d = design_band(i, gain_db[i], fs);
        const double dr = (d.a0 + d.a1 * z1r) + d.a2 * z2r;
        const double di = d.a1 * z1i + d.a2 * z2i;
        const double d2 = dr * dr + di * di;
        if (d2 < 1e-300) continue;
        const double nr = (d.b0 + d.b1 * z1r) + d.b2 * z2r;
        const double ni = d.b1 * z1i + d.b2 * z2i;
        const double qr = (dr * nr + ni * di) / d2;
        const double qi = (dr * ni - nr * di) / d2;
        const double new_hr = hr * qr - hi * qi;
        const double new_hi = hr * qi + qr * hi;
        hr = new_hr;
        hi = new_hi;
    }
    const double power = hr * hr + hi * hi;
    if (power < 1e-300) return -200.0;
    return std::log10(power) * 10.0;
}

} // namespace qv::eq
