/*
 * eq_state.h - the equalizer's whole state, one constant-initialised struct.
 *
 * Invariants the equalizer relies on:
 *   - sample_rate_hz is always within 1..kMaxRate; every band's gain_db
 *     within -kMaxGainDb..kMaxGainDb, type one of BandType, freq_hz finite
 *     and > 0, q within kMinQ..kMaxQ.
 *   - engaged is false exactly when preset is kPresetNone (PS_none), and
 *     then the layout is the default one with every gain 0.
 *   - preamp_db is within kMinPreampDb..kMaxGainDb and never -0.0; while
 *     auto_preamp is set it is -max(0, peak) of the bands (clamped), updated
 *     by every call that changes a band or the rate.
 *   - coeffs_current is true only while the coefficients in bands[] and
 *     preamp_gain were designed for the present band[], sample_rate_hz and
 *     preamp_db. Settings calls clear it; only the refresh inside an engaged
 *     processing call sets it.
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

constexpr double kMinQ = 0.1;
constexpr double kMaxQ = 40.0;
constexpr double kMinPreampDb = -96.0;
constexpr double kBandQ = 0.8;

// The default layout's centres, in Hz.
constexpr double kBandCentersHz[kBands] = {400, 620, 960, 1500, 2400, 3700, 6200, 9600};

// A band's filter type; the values are the QVEQ_BAND_* constants of qveq.h.
enum BandType : int32_t {
    kPeaking = 0,
    kLowShelf = 1,
    kHighShelf = 2,
    kLowPass = 3,
    kHighPass = 4,
};
constexpr int32_t kBandTypes = 5;

// What the host set for one band.
struct BandSetting {
    int32_t type; // a BandType
    double freq_hz;
    double q;
    double gain_db;
};

// Band `band` of the default layout at 0 dB: peaking, at its centre, Q 0.8.
constexpr BandSetting default_band(int band) noexcept {
    return {kPeaking, kBandCentersHz[band], kBandQ, 0.0};
}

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
    bool coeffs_current; // bands[] and preamp_gain match band[], the rate and preamp_db
    bool auto_preamp;    // preamp_db follows the bands' peak
    BandSetting band[kBands];
    double preamp_db;
    double preamp_gain; // 10^(preamp_db/20), exactly 1.0 at 0 dB; set by the refresh
    BandFilter bands[kBands];
    ErrorText last_error;
};

// At load: 44100 Hz, PS_none (bypassed), the default layout with all gains
// 0 dB, no preamp, no history.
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
