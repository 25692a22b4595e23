/*
 * eq_state.h - the equalizer's whole state, one constant-initialised struct.
 *
 * Invariants the equalizer relies on:
 *   - sample_rate_hz is always within 1..kMaxRate and every gain_db within
 *     -kMaxGainDb..kMaxGainDb.
 *   - engaged is false exactly when preset is kPresetNone (PS_none).
 *   - coeffs_current is true only while the coefficients in bands[] were
 *     designed for the present gain_db[] and sample_rate_hz. Settings calls
 *     clear it; only the refresh inside an engaged processing call sets it.
 *   - The history (x1, x2, y1, y2) is finite: a non-finite value is never
 *     stored, it clears the history it would have entered instead.
 *   - The curve queries design the bands afresh and never read or write
 *     bands[] or coeffs_current.
 */
#ifndef QV_EQ_STATE_H
#define QV_EQ_STATE_H

#include <cstddef>
#include <cstdint>

#include "qv_internal.h"

namespace qv::eq {

constexpr int kBands = 8;
constexpr int kPresets = 16;
constexpr int kMaxChannels = 8;
constexpr int32_t kMaxRate = 384000;
constexpr double kMaxGainDb = 24.0;
constexpr int kPresetNone = 0;
constexpr int kPresetCustom = 1;

// One band of the cascade: its coefficients, normalized by a0, and the
// history of every channel.
struct BandFilter {
    double b0, b1, b2, a1, a2;
    double x1[kMaxChannels], x2[kMaxChannels]; // previous inputs
    double y1[kMaxChannels], y2[kMaxChannels]; // previous outputs
};

struct EqState {
    int32_t sample_rate_hz;
    int32_t preset;
    bool engaged;        // false while bypassed: buffers pass untouched
    bool coeffs_current; // bands[] coefficients match gain_db and the rate
    double gain_db[kBands];
    BandFilter bands[kBands];
    ErrorText last_error;
};

// At load: 44100 Hz, PS_none (bypassed), all gains 0 dB, no history.
extern EqState g_equalizer;

// Clears the history of every band and channel.
void clear_history(BandFilter (&bands)[kBands]) noexcept;

// Clears channel `channel`'s history in one band.
inline void clear_channel_history(BandFilter &band, int channel) noexcept {
    band.x1[channel] = 0.0;
    band.x2[channel] = 0.0;
    band.y1[channel] = 0.0;
    band.y2[channel] = 0.0;
}

} // namespace qv::eq

#endif // QV_EQ_STATE_H
