/*
 * qveq.cpp - the eight-band peaking equalizer: settings, band design, the
 * processing of float32 and int16 buffers, and the curve queries.
 *
 * Invariants the rest of this file relies on:
 *   - g_fs is always within 1..kMaxRate and every g_gain within -24..24.
 *   - g_bypass reads opposite to its name: 1 while the chain is ENGAGED,
 *     0 while it is bypassed. It is 0 exactly when g_preset is 0 (PS_none).
 *   - g_dirty reads opposite to its name: 1 while the coefficients in g_bq
 *     are CURRENT for g_gain and g_fs, 0 while they are stale. Only the
 *     refresh inside an engaged processing call sets it to 1.
 *   - The history (x1, x2, y1, y2) is finite: a non-finite value is never
 *     stored, it clears the history it would have entered instead.
 *   - The queries design the bands afresh and never read or write g_bq or
 *     g_dirty.
 *
 * All arithmetic is IEEE double with every operation rounded on its own; the
 * build forbids contraction (-ffp-contract=off), and the grouping written
 * here is the grouping that defines the output bit for bit.
 */
#include "qveq.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "qv_internal.h"
#include "qveq_internal.h"

namespace {

constexpr int kBands = 8;
constexpr int kPresets = 16;
constexpr int kMaxChannels = 8;
constexpr int32_t kMaxRate = 384000;
constexpr double kMaxGainDb = 24.0;
constexpr double kQ = 0.8;
constexpr double kTwoQ = 1.6;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFlush = 1e-20;
constexpr std::size_t kErrBytes = 256;
constexpr std::size_t kClampWarningBytes = 96;

constexpr double k_centers[kBands] = {400, 620, 960, 1500, 2400, 3700, 6200, 9600};

constexpr const char *k_preset_names[kPresets] = {
    "PS_none",     "PS_custom",  "PS_acoustic", "PS_bass_boost",   "PS_classical",  "PS_dance",
    "PS_electronic", "PS_hip_hop", "PS_jazz",   "PS_loudness",     "PS_pop",        "PS_r_b",
    "PS_rock",     "PS_speech",  "PS_treble_boost", "PS_vocal_boost"};

// Gains of bands 0..6 in dB; band 7 is 0 in every preset and not stored.
constexpr signed char k_preset_gains[kPresets][kBands - 1] = {
    {0, 0, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0, 0},   {4, 3, 0, 1, 2, 3, 2},
    {5, 3, 2, 1, 0, 0, 0},    {4, 2, 0, -1, 0, 2, 3},  {6, 5, 0, 2, 4, 4, 3},
    {3, 1, -2, -1, 0, 0, 3},  {4, 1, 0, -1, 0, 0, 2},  {2, 1, 1, 0, 1, 1, 2},
    {5, 0, -1, 0, -1, -2, 5}, {-1, -1, 3, 3, 2, 0, -1}, {6, 3, -2, -1, 2, 3, 3},
    {4, 2, 0, 0, 0, 2, 3},    {-1, 0, 1, 3, 4, 4, 2},  {0, 0, 0, 1, 2, 3, 5},
    {0, 0, 2, 5, 2, 0, 0}};

constexpr int kPresetNone = 0;
constexpr int kPresetCustom = 1;

struct BandFilter {
    double b0, b1, b2, a1, a2;  // normalized by a0
    double x1[kMaxChannels], x2[kMaxChannels];
    double y1[kMaxChannels], y2[kMaxChannels];
};

int32_t g_fs = 44100;
int32_t g_preset = kPresetNone;
unsigned char g_bypass = 0;  // 1 = engaged (see the invariants above)
double g_gain[kBands] = {};
unsigned char g_dirty = 0;   // 1 = coefficients current (see above)
BandFilter g_bq[kBands] = {};
char g_err[kErrBytes] = {};

void set_error(const char *text) { qv::copy_text(g_err, kErrBytes, text); }
void clear_error() { g_err[0] = '\0'; }

bool valid_band(int32_t band) { return band >= 0 && band < kBands; }
bool valid_preset(int32_t preset) { return preset >= 0 && preset < kPresets; }

void zero_history() {
    for (BandFilter &bq : g_bq) {
        std::memset(bq.x1, 0, sizeof bq.x1);
        std::memset(bq.x2, 0, sizeof bq.x2);
        std::memset(bq.y1, 0, sizeof bq.y1);
        std::memset(bq.y2, 0, sizeof bq.y2);
    }
}

void clear_channel_history(BandFilter &bq, int c) {
    bq.x1[c] = 0.0;
    bq.x2[c] = 0.0;
    bq.y1[c] = 0.0;
    bq.y2[c] = 0.0;
}

// ---------------------------------------------------------------------------
// Band design
// ---------------------------------------------------------------------------

struct Biquad {
    double b0, b1, b2, a0, a1, a2;  // unnormalized
};

// The peaking-EQ biquad of band `band` at `gain_db` and `fs` Hz. A band whose
// centre is at or above half the sample rate cannot be realised (its poles
// would leave the unit circle or alias), so it is designed as a pass-through.
Biquad design_band(int band, double gain_db, double fs) {
    const double f0 = k_centers[band];
    if (2.0 * f0 >= fs) return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    const double A = std::pow(10.0, gain_db / 40.0);
    const double w0 = (f0 * kTwoPi) / fs;
    double sn, cs;
    ::sincos(w0, &sn, &cs);
    const double alpha = sn / kTwoQ;
    const double k = cs * -2.0;
    return {alpha * A + 1.0, k, 1.0 - alpha * A, alpha / A + 1.0, k, 1.0 - alpha / A};
}

void refresh_coefficients() {
    const double fs = static_cast<double>(g_fs);
    for (int i = 0; i < kBands; ++i) {
        const Biquad d = design_band(i, g_gain[i], fs);
        BandFilter &bq = g_bq[i];
        bq.b0 = d.b0 / d.a0;
        bq.b1 = d.b1 / d.a0;
        bq.b2 = d.b2 / d.a0;
        bq.a1 = d.a1 / d.a0;
        bq.a2 = d.a2 / d.a0;
    }
    g_dirty = 1;
}

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

// Runs one sample of channel `c` through the eight bands.
float process_one(int c, float s) {
    double v = s;
    if (!std::isfinite(v)) {
        for (BandFilter &bq : g_bq) clear_channel_history(bq, c);
        return 0.0f;
    }
    for (BandFilter &bq : g_bq) {
        double y = (((bq.b0 * v + bq.b1 * bq.x1[c]) + bq.b2 * bq.x2[c]) - bq.a1 * bq.y1[c]) -
                   bq.a2 * bq.y2[c];
        if (!std::isfinite(y)) {
            clear_channel_history(bq, c);
            v = 0.0;
            continue;
        }
        if (y > -kFlush && y < kFlush) y = 0.0;
        bq.y2[c] = bq.y1[c];
        bq.y1[c] = y;
        bq.x2[c] = bq.x1[c];
        bq.x1[c] = v;
        v = y;
    }
    return static_cast<float>(v);
}

int16_t s16_from_float(float r) {
    if (r > 1.0f) r = 1.0f;
    if (r < -1.0f) r = -1.0f;
    return static_cast<int16_t>(std::lrintf(r * 32767.0f));
}

// The checks and bookkeeping both sample formats share. Returns true when the
// buffer must be walked (coefficients then current), false when the call is
// finished with `*status` set.
bool begin_processing(const void *buffer, int32_t frames, int32_t channels, StatusCode *status) {
    if (buffer == nullptr || frames < 0 || channels < 1 || channels > kMaxChannels) {
        set_error("ERR_INVALID_ARG");
        *status = ERR_INVALID_ARG;
        return false;
    }
    clear_error();
    *status = OK;
    if (frames == 0 || g_bypass == 0) return false;
    if (g_dirty == 0) refresh_coefficients();
    return true;
}

std::size_t sample_count(int32_t frames, int32_t channels) {
    return static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
}

} // namespace

namespace qv {

bool eq_kernel_supported(EqKernel kernel) noexcept {
    return kernel == EqKernel::automatic || kernel == EqKernel::scalar;
}

bool eq_use_kernel(EqKernel kernel) noexcept { return eq_kernel_supported(kernel); }

EqKernel eq_kernel_in_use() noexcept { return EqKernel::scalar; }

} // namespace qv

extern "C" {

// ---------------------------------------------------------------------------
// Presets and bands
// ---------------------------------------------------------------------------

int32_t qveq_preset_count(void) { return kPresets; }

const char *qveq_preset_name(int32_t preset) {
    if (!valid_preset(preset)) {
        set_error("ERR_NO_SUCH_PRESET");
        return nullptr;
    }
    return k_preset_names[preset];
}

double qveq_preset_gain(int32_t preset, int32_t band) {
    if (!valid_preset(preset)) {
        set_error("ERR_NO_SUCH_PRESET");
        return 0.0;
    }
    if (!valid_band(band)) {
        set_error("ERR_NO_SUCH_BAND");
        return 0.0;
    }
    return band == kBands - 1 ? 0.0 : k_preset_gains[preset][band];
}

int32_t qveq_preset_index_by_name(const char *name) {
    if (name == nullptr) {
        set_error("ERR_INVALID_ARG");
        return -1;
    }
    for (int i = 0; i < kPresets; ++i)
        if (std::strcmp(name, k_preset_names[i]) == 0) return i;
    set_error("ERR_NO_SUCH_PRESET");
    return -1;
}

int32_t qveq_band_count(void) { return kBands; }

double qveq_band_center_hz(int32_t band) {
    if (!valid_band(band)) {
        set_error("ERR_NO_SUCH_BAND");
        return 0.0;
    }
    return k_centers[band];
}

double qveq_band_q(int32_t band) {
    if (!valid_band(band)) {
        set_error("ERR_NO_SUCH_BAND");
        return 0.0;
    }
    return kQ;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

StatusCode qveq_set_sample_rate(int32_t rate_hz) {
    if (rate_hz < 1 || rate_hz > kMaxRate) {
        set_error("ERR_BAD_SAMPLE_RATE");
        return ERR_BAD_SAMPLE_RATE;
    }
    if (rate_hz != g_fs) {
        g_fs = rate_hz;
        g_dirty = 0;
        zero_history();
    }
    clear_error();
    return OK;
}

int32_t qveq_sample_rate(void) { return g_fs; }

void qveq_reset_state(void) { zero_history(); }

StatusCode qveq_set_preset(const char *name) {
    const int32_t preset = qveq_preset_index_by_name(name);
    if (preset < 0) return ERR_NO_SUCH_PRESET;
    g_preset = preset;
    if (preset == kPresetNone) {
        g_bypass = 0;
        for (double &g : g_gain) g = 0.0;
    } else {
        g_bypass = 1;
        if (preset != kPresetCustom)
            for (int b = 0; b < kBands; ++b) g_gain[b] = qveq_preset_gain(preset, b);
    }
    g_dirty = 0;
    zero_history();
    clear_error();
    return OK;
}

StatusCode qveq_set_gain(int32_t band, double gain_db) {
    if (!valid_band(band)) {
        set_error("ERR_NO_SUCH_BAND");
        return ERR_NO_SUCH_BAND;
    }
    if (!std::isfinite(gain_db)) {
        set_error("ERR_INVALID_ARG");
        return ERR_INVALID_ARG;
    }
    if (gain_db < -kMaxGainDb || gain_db > kMaxGainDb) {
        char warning[kClampWarningBytes];
        std::snprintf(warning, sizeof warning, "gain clamp band%d %.3f -> [%.0f,%.0f]",
                      static_cast<int>(band), gain_db, -kMaxGainDb, kMaxGainDb);
        qv::qv_warn(warning);
        gain_db = gain_db < 0 ? -kMaxGainDb : kMaxGainDb;
    }
    g_gain[band] = gain_db;
    g_preset = kPresetCustom;
    g_bypass = 1;
    g_dirty = 0;
    clear_error();
    return OK;
}

double qveq_get_gain(int32_t band) {
    if (!valid_band(band)) {
        set_error("ERR_NO_SUCH_BAND");
        return 0.0;
    }
    return g_gain[band];
}

int32_t qveq_is_bypassed(void) { return g_bypass ? 0 : 1; }

const char *qveq_last_error(void) { return g_err[0] != '\0' ? g_err : "OK"; }

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

StatusCode qveq_process_f32(float *buffer, int32_t frames, int32_t channels) {
    StatusCode status;
    if (!begin_processing(buffer, frames, channels, &status)) return status;
    const std::size_t n = sample_count(frames, channels);
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = process_one(static_cast<int>(i % static_cast<std::size_t>(channels)), buffer[i]);
    return OK;
}

StatusCode qveq_process_s16(int16_t *buffer, int32_t frames, int32_t channels) {
    StatusCode status;
    if (!begin_processing(buffer, frames, channels, &status)) return status;
    const std::size_t n = sample_count(frames, channels);
    for (std::size_t i = 0; i < n; ++i) {
        const float in = static_cast<float>(buffer[i]) * 0.000030517578125f;
        const float r = process_one(static_cast<int>(i % static_cast<std::size_t>(channels)), in);
        buffer[i] = s16_from_float(r);
    }
    return OK;
}

// ---------------------------------------------------------------------------
// Curve queries
// ---------------------------------------------------------------------------

StatusCode qveq_coeffs(uint32_t band, double *b0, double *b1, double *b2, double *a0, double *a1,
                       double *a2) {
    if (band >= static_cast<uint32_t>(kBands)) {
        set_error("ERR_NO_SUCH_BAND");
        return ERR_NO_SUCH_BAND;
    }
    if (!b0 || !b1 || !b2 || !a0 || !a1 || !a2) {
        set_error("ERR_INVALID_ARG");
        return ERR_INVALID_ARG;
    }
    const Biquad d = design_band(static_cast<int>(band), g_gain[band], static_cast<double>(g_fs));
    *b0 = d.b0;
    *b1 = d.b1;
    *b2 = d.b2;
    *a0 = d.a0;
    *a1 = d.a1;
    *a2 = d.a2;
    clear_error();
    return OK;
}

double qveq_response_db(double freq_hz) {
    // -0.0 counts as 0 Hz; negative subnormals are negative.
    if (!std::isfinite(freq_hz) || freq_hz < 0.0) return 0.0;
    if (g_bypass == 0) return 0.0;
    const double fs = static_cast<double>(g_fs);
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
        const Biquad d = design_band(i, g_gain[i], fs);
        const double k = d.b1;
        const double dr = (d.a0 + k * z1r) + d.a2 * z2r;
        const double di = k * z1i + d.a2 * z2i;
        const double d2 = dr * dr + di * di;
        if (d2 < 1e-300) continue;
        const double nr = (d.b0 + k * z1r) + d.b2 * z2r;
        const double ni = k * z1i + d.b2 * z2i;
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

} // extern "C"
