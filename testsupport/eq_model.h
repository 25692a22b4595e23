/*
 * eq_model.h - the equalizer written the plain way, once, for every check of
 * the library: the unit tests, the fuzzers and the benchmark's baseline.
 *
 * It is written from the equalizer's documented arithmetic and tables, not
 * from the library's sources, and includes nothing of the library but its
 * public header. It has no test framework in it, so a fuzzer or a benchmark
 * can use it as well as a test.
 *
 * Invariants:
 *   - Every value is an IEEE double (the output a float) with each operation
 *     rounded on its own, in the documented order and grouping; the model
 *     must be compiled without contraction into FMA (-ffp-contract=off),
 *     like the library.
 *   - Nothing is optimised: every sample runs through the eight bands one
 *     after the other. What the model computes is what the library must
 *     compute bit for bit, whatever kernel it runs.
 *   - The history only ever holds finite values: a non-finite input or band
 *     output clears it instead of being stored.
 *   - Equalizer takes only arguments the library accepts; the callers check
 *     rejected calls and status codes themselves.
 */
#ifndef QV_TESTSUPPORT_EQ_MODEL_H
#define QV_TESTSUPPORT_EQ_MODEL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace eqmodel {

constexpr int kBands = 8;
constexpr int kChannels = 8;
constexpr double kCenters[kBands] = {400.0, 620.0, 960.0, 1500.0, 2400.0, 3700.0, 6200.0, 9600.0};
constexpr double kQ = 0.8;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kGainLimitDb = 24.0;
constexpr int32_t kMinRate = 1;
constexpr int32_t kMaxRate = 384000;
// Magnitudes strictly below this become +0.0 at each band's output.
constexpr double kFlushBelow = 1e-20;

// ---------------------------------------------------------------------------
// Presets
// ---------------------------------------------------------------------------

constexpr int kPresetCount = 16;
constexpr int kPresetNone = 0;   // bypasses the chain
constexpr int kPresetCustom = 1; // engages the chain and keeps the gains
constexpr const char *kPresetNames[kPresetCount] = {
    "PS_none",       "PS_custom",  "PS_acoustic",     "PS_bass_boost", "PS_classical", "PS_dance",
    "PS_electronic", "PS_hip_hop", "PS_jazz",         "PS_loudness",   "PS_pop",       "PS_r_b",
    "PS_rock",       "PS_speech",  "PS_treble_boost", "PS_vocal_boost"};
constexpr int kPresetGains[kPresetCount][kBands] = {
    {0, 0, 0, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0, 0, 0},    {4, 3, 0, 1, 2, 3, 2, 0},
    {5, 3, 2, 1, 0, 0, 0, 0},    {4, 2, 0, -1, 0, 2, 3, 0},   {6, 5, 0, 2, 4, 4, 3, 0},
    {3, 1, -2, -1, 0, 0, 3, 0},  {4, 1, 0, -1, 0, 0, 2, 0},   {2, 1, 1, 0, 1, 1, 2, 0},
    {5, 0, -1, 0, -1, -2, 5, 0}, {-1, -1, 3, 3, 2, 0, -1, 0}, {6, 3, -2, -1, 2, 3, 3, 0},
    {4, 2, 0, 0, 0, 2, 3, 0},    {-1, 0, 1, 3, 4, 4, 2, 0},   {0, 0, 0, 1, 2, 3, 5, 0},
    {0, 0, 2, 5, 2, 0, 0, 0}};

// Exact, case-sensitive, whole-name lookup; -1 for NULL or no such preset.
inline int preset_index(const char *name) {
    for (int p = 0; name != nullptr && p < kPresetCount; ++p)
        if (std::strcmp(name, kPresetNames[p]) == 0) return p;
    return -1;
}

// ---------------------------------------------------------------------------
// Band design and response (pure functions of the settings)
// ---------------------------------------------------------------------------

// Unnormalized peaking biquad, in the order b0, b1, b2, a0, a1, a2.
struct Biquad {
    double b0, b1, b2, a0, a1, a2;
};

constexpr Biquad kPassThrough = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

// The Audio EQ Cookbook's peaking band with Q 0.8. A band centred at or
// above half the rate passes its input through.
inline Biquad design(int band, double gain_db, double fs) {
    const double f0 = kCenters[band];
    if (f0 + f0 >= fs) return kPassThrough;
    const double amp = std::pow(10.0, gain_db / 40.0);
    const double w0 = (f0 * kTwoPi) / fs;
    double sn = 0.0, cs = 0.0;
    ::sincos(w0, &sn, &cs);
    const double alpha = sn / 1.6;
    const double k = cs * -2.0;
    return {alpha * amp + 1.0, k, 1.0 - alpha * amp, alpha / amp + 1.0, k, 1.0 - alpha / amp};
}

// The engaged cascade's response in dB at `f` Hz: 0.0 for a frequency that
// is not finite, is negative, or gives no finite angle.
inline double response_db(const double gains[kBands], double fs, double f) {
    if (!std::isfinite(f) || f < 0.0) return 0.0;
    const double w = (f * kTwoPi) / fs;
    if (!std::isfinite(w)) return 0.0;
    double sn = 0.0, cs = 0.0;
    ::sincos(w, &sn, &cs);
    const double z1r = cs, z1i = -sn;
    const double z2r = cs * cs - sn * sn, z2i = cs * -sn + cs * -sn;
    double hr = 1.0, hi = 0.0;
    for (int i = 0; i < kBands; ++i) {
        const Biquad d = design(i, gains[i], fs);
        const double dr = (d.a0 + d.a1 * z1r) + d.a2 * z2r;
        const double di = d.a1 * z1i + d.a2 * z2i;
        const double d2 = dr * dr + di * di;
        if (d2 < 1e-300) continue;
        const double nr = (d.b0 + d.b1 * z1r) + d.b2 * z2r;
        const double ni = d.b1 * z1i + d.b2 * z2i;
        const double qr = (dr * nr + ni * di) / d2, qi = (dr * ni - nr * di) / d2;
        const double r = hr * qr - hi * qi, im = hr * qi + qr * hi;
        hr = r;
        hi = im;
    }
    const double power = hr * hr + hi * hi;
    return power < 1e-300 ? -200.0 : std::log10(power) * 10.0;
}

// ---------------------------------------------------------------------------
// The cascade: coefficients normalized by a0, history per band and channel
// ---------------------------------------------------------------------------

struct Cascade {
    double b0[kBands], b1[kBands], b2[kBands], a1[kBands], a2[kBands];
    double x1[kBands][kChannels], x2[kBands][kChannels]; // [band][channel]
    double y1[kBands][kChannels], y2[kBands][kChannels];

    // Designs the eight bands; leaves the history alone.
    void design(const double gains[kBands], double fs) {
        for (int i = 0; i < kBands; ++i) {
            const Biquad d = eqmodel::design(i, gains[i], fs);
            b0[i] = d.b0 / d.a0;
            b1[i] = d.b1 / d.a0;
            b2[i] = d.b2 / d.a0;
            a1[i] = d.a1 / d.a0;
            a2[i] = d.a2 / d.a0;
        }
    }

    void clear_history() {
        std::memset(x1, 0, sizeof x1);
        std::memset(x2, 0, sizeof x2);
        std::memset(y1, 0, sizeof y1);
        std::memset(y2, 0, sizeof y2);
    }

    void clear_channel(int band, int c) {
        x1[band][c] = x2[band][c] = y1[band][c] = y2[band][c] = 0.0;
    }

    // One sample of channel `c` through the eight bands.
    float run(int c, float sample) {
        double v = sample;
        if (!std::isfinite(v)) {
            for (int i = 0; i < kBands; ++i) clear_channel(i, c);
            return 0.0f;
        }
        for (int i = 0; i < kBands; ++i) {
            double y = (((b0[i] * v + b1[i] * x1[i][c]) + b2[i] * x2[i][c]) - a1[i] * y1[i][c]) -
                       a2[i] * y2[i][c];
            if (!std::isfinite(y)) {
                clear_channel(i, c);
                v = 0.0;
                continue;
            }
            if (y > -kFlushBelow && y < kFlushBelow) y = 0.0;
            y2[i][c] = y1[i][c];
            y1[i][c] = y;
            x2[i][c] = x1[i][c];
            x1[i][c] = v;
            v = y;
        }
        return static_cast<float>(v);
    }
};

// The 16-bit conversions around the float cascade.
inline float s16_in(int16_t s) { return static_cast<float>(s) * 0.000030517578125f; }
inline int16_t s16_out(float r) {
    if (r > 1.0f) r = 1.0f;
    if (r < -1.0f) r = -1.0f;
    return static_cast<int16_t>(std::lrintf(r * 32767.0f));
}

// Runs interleaved frames through the cascade, frame by frame and channel by
// channel.
inline void run_f32(Cascade &cascade, float *buffer, int32_t frames, int32_t channels) {
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < channels; ++c) {
            float &s = buffer[static_cast<std::size_t>(f) * static_cast<std::size_t>(channels) + c];
            s = cascade.run(c, s);
        }
}

inline void run_s16(Cascade &cascade, int16_t *buffer, int32_t frames, int32_t channels) {
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < channels; ++c) {
            int16_t &s =
                buffer[static_cast<std::size_t>(f) * static_cast<std::size_t>(channels) + c];
            s = s16_out(cascade.run(c, s16_in(s)));
        }
}

// ---------------------------------------------------------------------------
// The equalizer's settings and stream, as a host sees them
// ---------------------------------------------------------------------------

// Starts as the library does: 44100 Hz, not engaged, gains 0, no history.
// The bands are designed afresh on every call that runs samples: the
// library's coefficient cache must be indistinguishable from that.
class Equalizer {
  public:
    Equalizer() { cascade_.clear_history(); }

    // `fs` within kMinRate..kMaxRate. A new rate clears the history.
    void set_sample_rate(int32_t fs) {
        if (fs != fs_) cascade_.clear_history();
        fs_ = fs;
    }
    // `preset` within 0..kPresetCount-1. PS_custom keeps the gains.
    void set_preset(int preset) {
        engaged_ = preset != kPresetNone;
        if (preset != kPresetCustom)
            for (int b = 0; b < kBands; ++b) gain_[b] = kPresetGains[preset][b];
        cascade_.clear_history();
    }
    // `band` within 0..7, `gain_db` finite; beyond ±24 dB it is clamped.
    // Returns true when it was.
    bool set_gain(int band, double gain_db) {
        const bool clamped = gain_db < -kGainLimitDb || gain_db > kGainLimitDb;
        gain_[band] = clamped ? (gain_db < 0 ? -kGainLimitDb : kGainLimitDb) : gain_db;
        engaged_ = true;
        return clamped;
    }
    void reset_state() { cascade_.clear_history(); }

    int32_t sample_rate() const { return fs_; }
    bool engaged() const { return engaged_; }
    double gain(int band) const { return gain_[band]; }
    const double *gains() const { return gain_; }
    const Cascade &cascade() const { return cascade_; }

    // What a processing call of `frames` frames does before its first sample:
    // false when it leaves the buffer alone (no frames, or not engaged);
    // otherwise designs the bands, after which run() gives each sample.
    bool begin_call(int32_t frames) {
        if (frames == 0 || !engaged_) return false;
        cascade_.design(gain_, fs_);
        return true;
    }
    float run(int c, float sample) { return cascade_.run(c, sample); }

    void process_f32(float *buffer, int32_t frames, int32_t channels) {
        if (begin_call(frames)) run_f32(cascade_, buffer, frames, channels);
    }
    void process_s16(int16_t *buffer, int32_t frames, int32_t channels) {
        if (begin_call(frames)) run_s16(cascade_, buffer, frames, channels);
    }

    Biquad coeffs(int band) const { return design(band, gain_[band], fs_); }
    double response_db(double f) const {
        return engaged_ ? eqmodel::response_db(gain_, fs_, f) : 0.0;
    }

  private:
    int32_t fs_ = 44100;
    bool engaged_ = false;
    double gain_[kBands] = {};
    Cascade cascade_ = {};
};

} // namespace eqmodel

#endif // QV_TESTSUPPORT_EQ_MODEL_H
