/*
 * eq_design.h - the equalizer's bands and presets, and the band design and
 * magnitude response as pure functions of gains and sample rate.
 *
 * design_band() is the one design: the processing cache (design_cascade),
 * qveq_coeffs() and qveq_response_db() all use it, so the three always agree.
 * It calls the platform's pow and sincos: the designed coefficients are exact
 * for a given math library.
 */
#ifndef QV_EQ_DESIGN_H
#define QV_EQ_DESIGN_H

#include <cstdint>

#include "eq_state.h"

namespace qv::eq {

constexpr double kBandQ = 0.8;

extern const double kBandCentersHz[kBands];
extern const char *const kPresetNames[kPresets];

// The gain in dB that preset `preset` (0..kPresets-1) gives band `band`.
double preset_gain_db(int preset, int band) noexcept;

// Index of the preset named exactly `name`, or -1.
int preset_index(const char *name) noexcept;

// An unnormalized biquad.
struct Biquad {
    double b0, b1, b2, a0, a1, a2;
};

// The peaking biquad of band `band` at `gain_db` and `rate_hz`.
Biquad design_band(int band, double gain_db, double rate_hz) noexcept;

// Designs every band at `gain_db` and `rate_hz` into `bands`' coefficients
// (normalized by a0); the history is left alone.
void design_cascade(BandFilter (&bands)[kBands], const double (&gain_db)[kBands],
                    int32_t rate_hz) noexcept;

// The cascade's magnitude response in dB at `freq_hz` (finite, >= 0), floored
// at -200; 0.0 for a frequency whose angle overflows.
double response_db(const double (&gain_db)[kBands], int32_t rate_hz, double freq_hz) noexcept;

} // namespace qv::eq

#endif // QV_EQ_DESIGN_H
