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

#include <algorithm>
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
constexpr double kPi = 3.141592653589793;
constexpr double kGainLimitDb = 24.0;
constexpr double kPreampMinDb = -96.0;
constexpr double kQMin = 0.1;
constexpr double kQMax = 40.0;
// A band within this many radians of w0 = 0 or w0 = pi acts as its limit.
constexpr double kEdgeAngle = 1e-6;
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

// Unnormalized biquad, in the order b0, b1, b2, a0, a1, a2.
struct Biquad {
    double b0, b1, b2, a0, a1, a2;
};

constexpr Biquad kPassThrough = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

// Band types, as in qveq.h.
enum Type { peaking = 0, low_shelf = 1, high_shelf = 2, low_pass = 3, high_pass = 4 };
constexpr int kTypeCount = 5;

// One band's setting.
struct Band {
    int type = peaking;
    double freq_hz = 0.0;
    double q = kQ;
    double gain_db = 0.0;
};

// Band `band` of the layout at load and after a preset: peaking, its centre,
// Q 0.8.
inline Band default_band(int band, double gain_db = 0.0) {
    return {peaking, kCenters[band], kQ, gain_db};
}

// True for a setting qveq_set_band() accepts (the band index aside).
inline bool accepted(int type, double freq_hz, double q, double gain_db) {
    return type >= 0 && type < kTypeCount && std::isfinite(freq_hz) && freq_hz > 0.0 &&
           q >= kQMin && q <= kQMax && std::isfinite(gain_db);
}

inline Biquad flat(double g) { return {g, 0.0, 0.0, 1.0, 0.0, 0.0}; }

// The Audio EQ Cookbook's filters, each operation rounded on its own in this
// grouping. Near w0 = pi (or at or above half the rate) and near 0 a band is
// its limit: pass-through, silence, or the shelf's gain A*A flat.
inline Biquad design(const Band &band, double fs) {
    const double f0 = band.freq_hz;
    const int t = band.type;
    const double amp = t == low_pass || t == high_pass ? 1.0 : std::pow(10.0, band.gain_db / 40.0);
    const Biquad at_nyquist = t == low_shelf   ? flat(amp * amp)
                              : t == high_pass ? flat(0.0)
                                               : kPassThrough;
    const Biquad at_dc = t == high_shelf ? flat(amp * amp)
                         : t == low_pass ? flat(0.0)
                                         : kPassThrough;
    if (f0 + f0 >= fs) return at_nyquist;
    const double w0 = (f0 * kTwoPi) / fs;
    if (w0 < kEdgeAngle) return at_dc;
    if (w0 > kPi - kEdgeAngle) return at_nyquist;
    double sn = 0.0, cs = 0.0;
    ::sincos(w0, &sn, &cs);
    const double alpha = sn / (band.q + band.q);
    const double k = cs * -2.0;
    const double beta = (std::sqrt(amp) + std::sqrt(amp)) * alpha;
    const double ap = amp + 1.0, am = amp - 1.0;
    switch (t) {
    case low_shelf:
        return {amp * ((ap - am * cs) + beta), (amp + amp) * (am - ap * cs),
                amp * ((ap - am * cs) - beta), (ap + am * cs) + beta,
                (am + ap * cs) * -2.0,         (ap + am * cs) - beta};
    case high_shelf:
        return {amp * ((ap + am * cs) + beta), -(amp + amp) * (am + ap * cs),
                amp * ((ap + am * cs) - beta), (ap - am * cs) + beta,
                (am - ap * cs) * 2.0,          (ap - am * cs) - beta};
    case low_pass:
        return {(1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0, 1.0 + alpha, k, 1.0 - alpha};
    case high_pass:
        return {(1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0, 1.0 + alpha, k, 1.0 - alpha};
    default:
        return {alpha * amp + 1.0, k, 1.0 - alpha * amp, alpha / amp + 1.0, k, 1.0 - alpha / amp};
    }
}

// The peaking band `band` of the default layout at `gain_db`.
inline Biquad design(int band, double gain_db, double fs) {
    return design(default_band(band, gain_db), fs);
}

// The preamp's factor: 1.0 at 0 dB, else 10^(db/20).
inline double preamp_factor(double db) { return db == 0.0 ? 1.0 : std::pow(10.0, db / 20.0); }

// The engaged cascade's response in dB at `f` Hz, after an input factor
// `factor`: 0.0 for a frequency that is not finite, is negative, or gives no
// finite angle.
inline double response_db(const Band bands[kBands], double fs, double factor, double f) {
    if (!std::isfinite(f) || f < 0.0) return 0.0;
    const double w = (f * kTwoPi) / fs;
    if (!std::isfinite(w)) return 0.0;
    double sn = 0.0, cs = 0.0;
    ::sincos(w, &sn, &cs);
    const double z1r = cs, z1i = -sn;
    const double z2r = cs * cs - sn * sn, z2i = cs * -sn + cs * -sn;
    double hr = 1.0, hi = 0.0;
    for (int i = 0; i < kBands; ++i) {
        const Biquad d = design(bands[i], fs);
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
    const double power = (hr * hr + hi * hi) * (factor * factor);
    return power < 1e-300 ? -200.0 : std::log10(power) * 10.0;
}

// The default layout at `gains`.
inline double response_db(const double gains[kBands], double fs, double f) {
    Band bands[kBands];
    for (int b = 0; b < kBands; ++b) bands[b] = default_band(b, gains[b]);
    return response_db(bands, fs, 1.0, f);
}

// The highest response without preamp over 20 Hz .. min(20 kHz, fs/2) (at
// fs/2 when that is not above 20 Hz): 4001 log-spaced points, 200 between
// each neighbour of the best and it, and each band's frequency in range.
inline double peak_gain_db(const Band bands[kBands], double fs) {
    const double nyquist = fs / 2.0;
    const double high = std::min(nyquist, 20000.0);
    if (!(high > 20.0)) return response_db(bands, fs, 1.0, nyquist);
    const double span = std::log(high / 20.0);
    auto at = [&](double i) {
        return response_db(bands, fs, 1.0, std::min(high, 20.0 * std::exp(span * i)));
    };
    int best = 0;
    double peak = -HUGE_VAL;
    for (int i = 0; i <= 4000; ++i) {
        const double db = at(i / 4000.0);
        if (db > peak) {
            peak = db;
            best = i;
        }
    }
    for (int j = -200; j <= 200; ++j) {
        const double i = (best + j / 200.0) / 4000.0;
        if (i >= 0.0 && i <= 1.0) peak = std::max(peak, at(i));
    }
    for (int b = 0; b < kBands; ++b)
        if (bands[b].freq_hz >= 20.0 && bands[b].freq_hz <= high)
            peak = std::max(peak, response_db(bands, fs, 1.0, bands[b].freq_hz));
    return peak;
}

// ---------------------------------------------------------------------------
// The cascade: coefficients normalized by a0, history per band and channel
// ---------------------------------------------------------------------------

struct Cascade {
    double b0[kBands], b1[kBands], b2[kBands], a1[kBands], a2[kBands];
    double x1[kBands][kChannels], x2[kBands][kChannels]; // [band][channel]
    double y1[kBands][kChannels], y2[kBands][kChannels];

    double preamp = 1.0; // the input's factor

    // Designs the eight bands; leaves the history alone.
    void design(const Band bands[kBands], double fs, double factor) {
        preamp = factor;
        for (int i = 0; i < kBands; ++i) {
            const Biquad d = eqmodel::design(bands[i], fs);
            b0[i] = d.b0 / d.a0;
            b1[i] = d.b1 / d.a0;
            b2[i] = d.b2 / d.a0;
            a1[i] = d.a1 / d.a0;
            a2[i] = d.a2 / d.a0;
        }
    }

    // The default layout at `gains`, no preamp.
    void design(const double gains[kBands], double fs) {
        Band bands[kBands];
        for (int b = 0; b < kBands; ++b) bands[b] = default_band(b, gains[b]);
        design(bands, fs, 1.0);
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

    // One sample of channel `c`, times the preamp's factor, through the
    // eight bands.
    float run(int c, float sample) {
        double v = sample;
        if (!std::isfinite(v)) {
            for (int i = 0; i < kBands; ++i) clear_channel(i, c);
            return 0.0f;
        }
        v = v * preamp; // exact at 1.0: the library skips it there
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
// Transitions: how a change of what the chain does is faded in
// ---------------------------------------------------------------------------

// The fade's length in frames at `fs`: round(ms * fs / 1000), halves up.
inline int32_t fade_frames(double ms, int32_t fs) {
    return static_cast<int32_t>(std::floor((ms * fs) / 1000.0 + 0.5));
}

// How a fade mixes, and where the new chain's history starts. The library
// does one of these (Fade::library()); the others are kept for the
// measurement that chose it (bench/eq_clicks.cpp).
struct Fade {
    enum Shape { linear, smoothstep, equal_power };
    enum Start { warm, cold };
    Shape shape = linear;
    Start start = warm; // from the old chain's history, or from silence; a
                        // chain that comes after the dry signal starts from
                        // silence

    static Fade library() { return {}; }

    // The new chain's weight at frame k (0-based) of a fade of `frames`.
    double weight(int32_t k, int32_t frames) const {
        const double t = static_cast<double>(k + 1) * (1.0 / static_cast<double>(frames + 1));
        switch (shape) {
        case smoothstep:
            return (t * t) * (3.0 - (t + t));
        case equal_power:
            return std::sin(t * (kPi / 2.0));
        default:
            return t;
        }
    }
    // The old chain's weight at the same frame.
    double old_weight(int32_t k, int32_t frames) const {
        if (shape == equal_power) {
            const double t = static_cast<double>(k + 1) * (1.0 / static_cast<double>(frames + 1));
            return std::cos(t * (kPi / 2.0));
        }
        return 1.0 - weight(k, frames);
    }
};

// The settings one processing call runs with, as a snapshot records them.
struct Settings {
    int32_t fs = 44100;
    bool engaged = false;
    Band bands[kBands] = {};
    double preamp_db = 0.0;
    double transition_ms = 0.0;
};

// True when two settings give the same output: the same dry signal, or the
// same chain at the same rate.
inline bool same_output(const Settings &a, const Settings &b) {
    if (a.engaged != b.engaged) return false;
    if (!a.engaged) return true;
    if (a.fs != b.fs || std::memcmp(&a.preamp_db, &b.preamp_db, sizeof a.preamp_db) != 0)
        return false;
    for (int i = 0; i < kBands; ++i) {
        const Band &x = a.bands[i], &y = b.bands[i];
        if (x.type != y.type || std::memcmp(&x.freq_hz, &y.freq_hz, sizeof(double)) != 0 ||
            std::memcmp(&x.q, &y.q, sizeof(double)) != 0 ||
            std::memcmp(&x.gain_db, &y.gain_db, sizeof(double)) != 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The equalizer's settings and stream, as a host sees them
// ---------------------------------------------------------------------------

// Starts as the library does: 44100 Hz, not engaged, the default layout with
// gains 0, preamp 0 dB, no transition, no history. The bands are designed
// afresh on every call that runs samples: the library's coefficient cache
// must be indistinguishable from that.
//
// History clears that settings ask for (a new rate, a preset, reset_state)
// are carried out by the next processing call before its first sample, as
// the library does: a new rate or reset_state always (a new stream), a
// preset only while the fade length is 0 (with a fade, the change is faded
// in instead).
//
// Between calls and after each fade, the chain heard is compared with the
// settings: while they give another output, the change is made at once
// (fade length 0: the new coefficients run on the history) or faded in over
// the fade length, frame by frame. During a fade the old chain runs on its
// own history and the new one on its own; a change during a fade waits for
// its end and is then faded in from there.
class Equalizer {
  public:
    Equalizer() : Equalizer(Fade::library()) {}
    explicit Equalizer(Fade fade) : fade_(fade) {
        restore_layout();
        voice_[0].settings = s_;
        voice_[1].settings = s_;
    }

    // `fs` within kMinRate..kMaxRate. A new rate clears the history.
    void set_sample_rate(int32_t fs) {
        if (fs != s_.fs) {
            stream_restart_ = true;
            s_.fs = fs;
            follow_peak();
        }
    }
    // `preset` within 0..kPresetCount-1: the default layout, preamp 0 dB and
    // off automatic; PS_custom keeps the gains.
    void set_preset(int preset) {
        s_.engaged = preset != kPresetNone;
        for (int b = 0; b < kBands; ++b)
            if (preset != kPresetCustom) s_.bands[b].gain_db = kPresetGains[preset][b];
        restore_layout();
        s_.preamp_db = 0.0;
        auto_preamp_ = false;
        preset_restart_ = true;
    }
    // `band` within 0..7, `gain_db` finite; beyond ±24 dB it is clamped.
    // Returns true when it was.
    bool set_gain(int band, double gain_db) {
        const bool clamped = gain_db < -kGainLimitDb || gain_db > kGainLimitDb;
        s_.bands[band].gain_db = clamp_gain(gain_db);
        s_.engaged = true;
        follow_peak();
        return clamped;
    }
    // `band` within 0..7 and a setting accepted() takes. Returns true when
    // the gain was clamped.
    bool set_band(int band, int type, double freq_hz, double q, double gain_db) {
        const bool clamped = gain_db < -kGainLimitDb || gain_db > kGainLimitDb;
        s_.bands[band] = {type, freq_hz, q, clamp_gain(gain_db)};
        s_.engaged = true;
        follow_peak();
        return clamped;
    }
    // Any `db` but NaN; outside -96..24 it is clamped. Turns the automatic
    // preamp off. Returns true when it was clamped.
    bool set_preamp_db(double db) {
        auto_preamp_ = false;
        const bool clamped = db < kPreampMinDb || db > kGainLimitDb;
        s_.preamp_db = clamped ? (db < 0 ? kPreampMinDb : kGainLimitDb) : db + 0.0;
        return clamped;
    }
    void set_auto_preamp(bool on) {
        auto_preamp_ = on;
        follow_peak();
    }
    // `ms` within 0..1000.
    void set_transition_ms(double ms) { s_.transition_ms = ms; }
    void reset_state() { stream_restart_ = true; }

    // Every setting at once, as a snapshot of the library records them;
    // `stream_restart` and `preset_restart` say whether a new stream or a
    // preset selection came since the last snapshot.
    void set_settings(const Settings &s, bool stream_restart, bool preset_restart) {
        s_ = s;
        stream_restart_ = stream_restart_ || stream_restart;
        preset_restart_ = preset_restart_ || preset_restart;
    }

    int32_t sample_rate() const { return s_.fs; }
    bool engaged() const { return s_.engaged; }
    double gain(int band) const { return s_.bands[band].gain_db; }
    const Band &band(int b) const { return s_.bands[b]; }
    const Band *bands() const { return s_.bands; }
    double preamp_db() const { return s_.preamp_db; }
    bool auto_preamp() const { return auto_preamp_; }
    double transition_ms() const { return s_.transition_ms; }
    const Settings &settings() const { return s_; }
    // True while a fade runs (between calls: it goes on in the next call).
    bool fading() const { return fade_left_ > 0; }

    void process_f32(float *buffer, int32_t frames, int32_t channels) {
        process(buffer, frames, channels);
    }
    void process_s16(int16_t *buffer, int32_t frames, int32_t channels) {
        process(buffer, frames, channels);
    }

    Biquad coeffs(int band) const { return design(s_.bands[band], s_.fs); }
    double response_db(double f) const {
        return s_.engaged ? eqmodel::response_db(s_.bands, s_.fs, preamp_factor(s_.preamp_db), f)
                          : 0.0;
    }
    double peak_gain_db() const { return eqmodel::peak_gain_db(s_.bands, s_.fs); }

  private:
    // One chain: the settings it runs and its cascade.
    struct Voice {
        Settings settings;
        Cascade cascade = {};
    };

    static float in(float s) { return s; }
    static float in(int16_t s) { return s16_in(s); }
    static void out(float *p, float r) { *p = r; }
    static void out(int16_t *p, float r) { *p = s16_out(r); }

    template <class Sample> void process(Sample *buffer, int32_t frames, int32_t channels) {
        begin_call();
        if (frames == 0) return;
        for (Voice &v : voice_)
            if (v.settings.engaged) design_voice(v);
        if (fade_left_ == 0) follow_settings();
        for (int32_t f = 0; f < frames; ++f) {
            Sample *frame =
                buffer + static_cast<std::size_t>(f) * static_cast<std::size_t>(channels);
            if (fade_left_ > 0) {
                const int32_t k = fade_frames_ - fade_left_;
                const double w_new = fade_.weight(k, fade_frames_);
                const double w_old = fade_.old_weight(k, fade_frames_);
                for (int c = 0; c < channels; ++c) {
                    const float x = in(frame[c]);
                    const float a = run_voice(voice_[heard_index_], c, x);
                    const float b = run_voice(voice_[1 - heard_index_], c, x);
                    out(frame + c, static_cast<float>(static_cast<double>(a) * w_old +
                                                      static_cast<double>(b) * w_new));
                }
                if (--fade_left_ == 0) {
                    heard_index_ = 1 - heard_index_;
                    follow_settings();
                }
            } else if (voice_[heard_index_].settings.engaged) {
                for (int c = 0; c < channels; ++c)
                    out(frame + c, voice_[heard_index_].cascade.run(c, in(frame[c])));
            }
        }
    }

    // Before the first sample of a call: the clears asked for, then the
    // settings followed at once when nothing fades them.
    void begin_call() {
        const int32_t n = fade_frames(s_.transition_ms, s_.fs);
        if (stream_restart_ || (preset_restart_ && n == 0)) {
            for (Voice &v : voice_) v.cascade.clear_history();
            fade_left_ = 0;
            voice_[heard_index_].settings = s_;
        }
        stream_restart_ = preset_restart_ = false;
    }

    // Between fades: the chain heard takes the settings, at once or by a fade.
    void follow_settings() {
        Voice &heard = voice_[heard_index_];
        const int32_t n = fade_frames(s_.transition_ms, s_.fs);
        if (same_output(heard.settings, s_)) {
            heard.settings = s_;
            return;
        }
        if (n == 0) { // made at once: the new coefficients run on the history
            heard.settings = s_;
            if (s_.engaged) design_voice(heard);
            return;
        }
        Voice &next = voice_[1 - heard_index_];
        next.settings = s_;
        if (s_.engaged) {
            design_voice(next);
            start_history(heard, next);
        }
        fade_frames_ = fade_left_ = n;
    }

    // The new chain's history at the start of a fade: the old chain's, or
    // silence (always after the dry signal).
    void start_history(const Voice &from, Voice &to) const {
        Cascade &c = to.cascade;
        if (!from.settings.engaged || fade_.start == Fade::cold) {
            c.clear_history();
            return;
        }
        std::memcpy(c.x1, from.cascade.x1, sizeof c.x1);
        std::memcpy(c.x2, from.cascade.x2, sizeof c.x2);
        std::memcpy(c.y1, from.cascade.y1, sizeof c.y1);
        std::memcpy(c.y2, from.cascade.y2, sizeof c.y2);
    }

    void design_voice(Voice &v) {
        v.cascade.design(v.settings.bands, v.settings.fs, preamp_factor(v.settings.preamp_db));
    }

    // A sample through a voice: its chain, or the dry signal (a non-finite
    // sample counts as 0 in a fade).
    static float run_voice(Voice &v, int c, float x) {
        if (v.settings.engaged) return v.cascade.run(c, x);
        return std::isfinite(x) ? x : 0.0f;
    }

    static double clamp_gain(double g) {
        return g < -kGainLimitDb ? -kGainLimitDb : g > kGainLimitDb ? kGainLimitDb : g;
    }
    void restore_layout() {
        for (int b = 0; b < kBands; ++b) s_.bands[b] = default_band(b, s_.bands[b].gain_db);
    }
    // The automatic preamp: minus the peak when that is above 0 dB, at least
    // -96 dB.
    void follow_peak() {
        if (!auto_preamp_) return;
        const double peak = peak_gain_db();
        s_.preamp_db = peak > 0.0 ? std::max(kPreampMinDb, -peak) : 0.0;
    }

    Fade fade_;
    Settings s_;
    bool auto_preamp_ = false;
    bool stream_restart_ = false;
    bool preset_restart_ = false;
    Voice voice_[2];
    int heard_index_ = 0;
    int32_t fade_frames_ = 0; // the running fade's length
    int32_t fade_left_ = 0;   // its frames still to come; 0: no fade
};

} // namespace eqmodel

#endif // QV_TESTSUPPORT_EQ_MODEL_H
