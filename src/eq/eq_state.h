/*
 * eq_state.h - the equalizer's state: the settings the host makes, the
 * hand-off of complete settings records to the processing thread, and the
 * chains that thread runs. All of it is constant-initialised.
 *
 * Threads: settings calls and queries run on any thread and serialize among
 * themselves through SettingsLock; they own `settings`. One thread at a time
 * processes; it owns the Processor. The two meet only in the SettingsExchange,
 * three Settings records handed over with one atomic exchange each way, so
 * processing never waits.
 *
 * Invariants the equalizer relies on:
 *   - sample_rate_hz is always within 1..kMaxRate; every band's gain_db
 *     within -kMaxGainDb..kMaxGainDb, type one of BandType, freq_hz finite
 *     and > 0, q within kMinQ..kMaxQ; transition_ms within 0..kMaxTransitionMs.
 *   - engaged is false exactly when preset is kPresetNone (PS_none), and
 *     then the layout is the default one with every gain 0.
 *   - preamp_db is within kMinPreampDb..kMaxGainDb and never -0.0; while
 *     auto_preamp is set it is -max(0, peak) of the bands (clamped), updated
 *     by every call that changes a band or the rate.
 *   - design_serial changes exactly when the coefficients must be designed
 *     again (a band, the preamp, the rate or a preset changed); a chain's
 *     coefficients are current while its design_serial equals the record's.
 *   - stream_restarts counts the calls that start a new stream (a new rate,
 *     reset_state), preset_restarts the preset selections: the processing
 *     thread clears the history when it meets a new count.
 *   - Every record in the exchange is complete: a settings call writes the
 *     spare record whole before it trades it in.
 *   - The history (x1, x2, y1, y2) is finite: a non-finite value is never
 *     stored, it clears the history it would have entered instead.
 *   - The curve queries design the bands afresh from `settings`, under the
 *     lock, and never touch the Processor.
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
constexpr double kMaxTransitionMs = 1000.0;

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

// One complete record of what the host set.
struct Settings {
    int32_t sample_rate_hz;
    int32_t preset;
    bool engaged;     // false while bypassed: buffers pass untouched
    bool auto_preamp; // preamp_db follows the bands' peak
    BandSetting band[kBands];
    double preamp_db;
    double transition_ms;
    uint32_t design_serial;
    uint32_t stream_restarts;
    uint32_t preset_restarts;
    uint64_t serial; // counts the records published; the first one is 1
};

// The settings at load: 44100 Hz, PS_none (bypassed), the default layout
// with all gains 0 dB, no preamp, no transition.
constexpr Settings kLoadSettings = {44100,
                                    kPresetNone,
                                    false,
                                    false,
                                    {default_band(0), default_band(1), default_band(2),
                                     default_band(3), default_band(4), default_band(5),
                                     default_band(6), default_band(7)},
                                    0.0,
                                    0.0,
                                    0,
                                    0,
                                    0,
                                    0};

// The settings calls' side: the settings as they stand, guarded by the lock.
extern Settings g_settings;

// A spin lock for the settings calls and queries; they never wait for the
// processing thread, only for each other.
class SettingsLock {
  public:
    SettingsLock() noexcept;
    ~SettingsLock();
    SettingsLock(const SettingsLock &) = delete;
    SettingsLock &operator=(const SettingsLock &) = delete;
};

// Publishes g_settings (the caller holds the lock): the next processing call
// runs with it.
void publish_settings() noexcept;

// One filter chain as the processing thread runs it: the coefficients and
// history of the eight bands, the preamp's factor, and the record it was
// designed for.
struct Chain {
    BandFilter bands[kBands];
    double preamp_gain;     // 10^(preamp_db/20), exactly 1.0 at 0 dB
    uint32_t design_serial; // of the record the coefficients were designed for
    bool designed;          // the coefficients are those of `settings`
    Settings settings;      // what the chain runs (engaged false: the dry signal)
};

// The processing thread's side. chain[heard] is what the output is; during a
// fade (fade_left > 0) it is mixed with chain[1 - heard], which takes over
// when the fade ends.
struct Processor {
    Chain chain[2];
    int heard;
    int32_t fade_frames;                       // the running fade's length
    int32_t fade_left;                         // its frames still to come, 0 while none runs
    uint32_t stream_restarts, preset_restarts; // the counts carried out
    const Settings *newest;                    // the record of the last call
};

extern Processor g_processor;

// The newest record published (processing thread only): the one the
// processing thread already runs with unless a newer one waits.
const Settings &take_settings() noexcept;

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
