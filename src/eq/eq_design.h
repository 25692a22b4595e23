/*
 * eq_design.h - the equalizer's presets, and the band design, the magnitude
 * response and its peak as pure functions of the band settings and the rate.
 *
 * design_band() is the one design: the processing cache (design_cascade),
 * qveq_coeffs() and the response queries all use it, so they always agree.
 * It calls the platform's pow and sincos: the designed coefficients are exact
 * for a given math library.
 */
#ifndef QV_EQ_DESIGN_H
#define QV_EQ_DESIGN_H

#include <cstdint>

#include "eq_state.h"

namespace qv::eq {

extern const char *const kPresetNames[kPresets];

// The gain in dB that preset `preset` (0..kPresets-1) gives band `band`.
double preset_gain_db(int preset, int band) noexcept;

// Index of the preset named exactly `name`, or -1.
int preset_index(const char *name) noexcept;

// An unnormalized biquad.
struct Biquad {
    double b0, b1, b2, a0, a1, a2;
};

// The biquad of `band` at `rate_hz`. Band 0..7 of the default layout (peaking,
// its centre, Q 0.8) designs the peaking band the equalizer always had.
Biquad design_band(const BandSetting &band, double rate_hz) noexcept;

// Designs every band at `rate_hz` into `bands`' coefficients (normalized by
// a0); the history is left alone.
void design_cascade(BandFilter (&bands)[kBands], const BandSetting (&band)[kBands],
                    int32_t rate_hz) noexcept;

// The preamp's factor, 10^(db/20): exactly 1.0 at 0 dB.
double preamp_gain(double preamp_db) noexcept;

// The response in dB of the bands after an input factor `gain` (1.0 for
// none), at each of the n frequencies (freq_hz and db may be the same array):
// 0.0 for a NaN, infinite or negative frequency and for one whose angle
// overflows; floored at -200.
void response_db(const BandSetting (&band)[kBands], int32_t rate_hz, double gain,
                 const double *freq_hz, double *db, int32_t n) noexcept;

// The highest response in dB of the bands (no preamp) over 20 Hz to
// min(20 kHz, half the rate), or at half the rate when that is 20 Hz or less.
double peak_gain_db(const BandSetting (&band)[kBands], int32_t rate_hz) noexcept;

} // namespace qv::eq

#endif // QV_EQ_DESIGN_H
