/*
 * qveq.cpp - the equalizer's C ABI: argument checks, error texts and the
 * settings; the work is done in src/eq/ (docs/architecture.md).
 *
 * Every function checks its arguments before it changes anything, so a
 * rejected call leaves the state as it was. The state and its invariants are
 * in eq/eq_state.h.
 *
 * Threads: settings calls and queries hold the SettingsLock while they read
 * or change g_settings, and a change is published before the lock is let
 * go, so the processing thread always takes a complete record. Processing
 * calls take no lock. The last-error text is per thread; g_texts_set counts
 * the threads whose text is not empty, so that a success clears a text (and
 * touches the thread's storage) only while some thread has one: the
 * processing thread then never touches its thread-local storage unless a
 * text is pending.
 */
#include "qveq.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "eq/eq_design.h"
#include "eq/eq_parametric.h"
#include "eq/eq_process.h"
#include "eq/eq_state.h"
#include "qv_internal.h"

namespace {

using namespace qv::eq;

constexpr std::size_t kClampWarningBytes = 96;

Settings &eq = g_settings;

// The calling thread's last-error text (an aggregate, so constant-
// initialised; no thread-local constructor runs).
thread_local qv::ErrorText t_last_error = {};
std::atomic<uint32_t> g_texts_set{0};

// The text qveq_format_parametric() returned last to the calling thread (an
// aggregate too), so that one thread's call never rewrites another's text.
thread_local char t_parametric_text[kParametricTextBytes] = {};

// A failure writes its status's name as the last-error text, a success
// empties it.
void set_error(qv_status status, const char *reason = nullptr) {
    if (t_last_error.text[0] == '\0') g_texts_set.fetch_add(1, std::memory_order_relaxed);
    t_last_error.set(status, reason);
}
void clear_error() {
    // A thread whose text is set has counted it itself, so it reads a count
    // above 0 here.
    if (g_texts_set.load(std::memory_order_relaxed) == 0) return;
    if (t_last_error.text[0] == '\0') return;
    t_last_error.clear();
    g_texts_set.fetch_sub(1, std::memory_order_relaxed);
}

bool valid_band(int32_t band) { return band >= 0 && band < kBands; }
bool valid_preset(int32_t preset) { return preset >= 0 && preset < kPresets; }

// A finite gain clamped to -kMaxGainDb..kMaxGainDb, with a warning when it
// was outside.
double clamped_gain(int32_t band, double gain_db) {
    if (gain_db >= -kMaxGainDb && gain_db <= kMaxGainDb) return gain_db;
    char warning[kClampWarningBytes];
    std::snprintf(warning, sizeof warning, "gain clamp band%d %.3f -> [%.0f,%.0f]",
                  static_cast<int>(band), gain_db, -kMaxGainDb, kMaxGainDb);
    qv::qv_warn(warning);
    return gain_db < 0 ? -kMaxGainDb : kMaxGainDb;
}

// A non-NaN preamp clamped to kMinPreampDb..kMaxGainDb, with a warning when
// it was outside; never -0.0.
double clamped_preamp(double db) {
    if (db >= kMinPreampDb && db <= kMaxGainDb) return db + 0.0;
    char warning[kClampWarningBytes];
    std::snprintf(warning, sizeof warning, "preamp clamp %.3f -> [%.0f,%.0f]", db, kMinPreampDb,
                  kMaxGainDb);
    qv::qv_warn(warning);
    return db < 0 ? kMinPreampDb : kMaxGainDb;
}

void set_preamp(double db) {
    eq.preamp_db = db;
    ++eq.design_serial;
}

// After a change of a band or the rate: the automatic preamp follows.
void follow_peak() {
    if (!eq.auto_preamp) return;
    const double peak = peak_gain_db(eq.band, eq.sample_rate_hz);
    set_preamp(peak > 0.0 ? clamped_preamp(-peak) : 0.0);
}

// A band's change: PS_custom, engaged, coefficients stale, history kept.
void band_changed() {
    eq.preset = kPresetCustom;
    eq.engaged = true;
    ++eq.design_serial;
    follow_peak();
}

// The frequency and Q a band may have.
bool valid_shape(int32_t type, double freq_hz, double q) {
    return type >= 0 && type < kBandTypes && std::isfinite(freq_hz) && freq_hz > 0.0 &&
           q >= kMinQ && q <= kMaxQ;
}

template <class Sample> qv_status process(Sample *buffer, int32_t frames, int32_t channels) {
    if (buffer == nullptr || frames < 0 || channels < 1 || channels > kMaxChannels) {
        set_error(QV_ERR_INVALID_ARG);
        return QV_ERR_INVALID_ARG;
    }
    clear_error();
    process_buffer(buffer, frames, channels);
    return QV_OK;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Presets and bands
// ---------------------------------------------------------------------------

int32_t qveq_preset_count(void) { return kPresets; }

const char *qveq_preset_name(int32_t preset) {
    if (!valid_preset(preset)) {
        set_error(QV_ERR_NO_SUCH_PRESET);
        return nullptr;
    }
    return kPresetNames[preset];
}

double qveq_preset_gain(int32_t preset, int32_t band) {
    if (!valid_preset(preset)) {
        set_error(QV_ERR_NO_SUCH_PRESET);
        return 0.0;
    }
    if (!valid_band(band)) {
        set_error(QV_ERR_NO_SUCH_BAND);
        return 0.0;
    }
    return preset_gain_db(preset, band);
}

int32_t qveq_preset_index_by_name(const char *name) {
    if (name == nullptr) {
        set_error(QV_ERR_INVALID_ARG);
        return -1;
    }
    const int preset = preset_index(name);
    if (preset < 0) set_error(QV_ERR_NO_SUCH_PRESET);
    return preset;
}

int32_t qveq_band_count(void) { return kBands; }

double qveq_band_center_hz(int32_t band) {
    if (!valid_band(band)) {
        set_error(QV_ERR_NO_SUCH_BAND);
        return 0.0;
    }
    SettingsLock lock;
    return eq.band[band].freq_hz;
}

double qveq_band_q(int32_t band) {
    if (!valid_band(band)) {
        set_error(QV_ERR_NO_SUCH_BAND);
        return 0.0;
    }
    SettingsLock lock;
    return eq.band[band].q;
}

int32_t qveq_band_type(int32_t band) {
    if (!valid_band(band)) {
        set_error(QV_ERR_NO_SUCH_BAND);
        return -1;
    }
    SettingsLock lock;
    return eq.band[band].type;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

qv_status qveq_set_sample_rate(int32_t rate_hz) {
    if (rate_hz < 1 || rate_hz > kMaxRate) {
        set_error(QV_ERR_BAD_SAMPLE_RATE);
        return QV_ERR_BAD_SAMPLE_RATE;
    }
    SettingsLock lock;
    if (rate_hz != eq.sample_rate_hz) {
        eq.sample_rate_hz = rate_hz;
        ++eq.design_serial;
        ++eq.stream_restarts;
        follow_peak();
        publish_settings();
    }
    clear_error();
    return QV_OK;
}

int32_t qveq_sample_rate(void) {
    SettingsLock lock;
    return eq.sample_rate_hz;
}

void qveq_reset_state(void) {
    SettingsLock lock;
    ++eq.stream_restarts;
    publish_settings();
}

qv_status qveq_set_preset(const char *name) {
    const int32_t preset = qveq_preset_index_by_name(name);
    if (preset < 0) return QV_ERR_NO_SUCH_PRESET;
    SettingsLock lock;
    eq.preset = preset;
    eq.engaged = preset != kPresetNone;
    for (int b = 0; b < kBands; ++b) {
        const double gain_db = preset == kPresetNone     ? 0.0
                               : preset == kPresetCustom ? eq.band[b].gain_db
                                                         : preset_gain_db(preset, b);
        eq.band[b] = default_band(b);
        eq.band[b].gain_db = gain_db;
    }
    eq.auto_preamp = false;
    eq.preamp_db = 0.0;
    ++eq.design_serial;
    ++eq.preset_restarts;
    publish_settings();
    clear_error();
    return QV_OK;
}

qv_status qveq_set_gain(int32_t band, double gain_db) {
    if (!valid_band(band)) {
        set_error(QV_ERR_NO_SUCH_BAND);
        return QV_ERR_NO_SUCH_BAND;
    }
    if (!std::isfinite(gain_db)) {
        set_error(QV_ERR_INVALID_ARG);
        return QV_ERR_INVALID_ARG;
    }
    SettingsLock lock;
    eq.band[band].gain_db = clamped_gain(band, gain_db);
    band_changed();
    publish_settings();
    clear_error();
    return QV_OK;
}

qv_status qveq_set_band(int32_t band, int32_t type, double freq_hz, double q, double gain_db) {
    if (!valid_band(band)) {
        set_error(QV_ERR_NO_SUCH_BAND);
        return QV_ERR_NO_SUCH_BAND;
    }
    if (!valid_shape(type, freq_hz, q) || !std::isfinite(gain_db)) {
        set_error(QV_ERR_INVALID_ARG);
        return QV_ERR_INVALID_ARG;
    }
    SettingsLock lock;
    eq.band[band] = {type, freq_hz, q, clamped_gain(band, gain_db)};
    band_changed();
    publish_settings();
    clear_error();
    return QV_OK;
}

double qveq_get_gain(int32_t band) {
    if (!valid_band(band)) {
        set_error(QV_ERR_NO_SUCH_BAND);
        return 0.0;
    }
    SettingsLock lock;
    return eq.band[band].gain_db;
}

int32_t qveq_is_bypassed(void) {
    SettingsLock lock;
    return eq.engaged ? 0 : 1;
}

const char *qveq_last_error(void) { return t_last_error.get(); }

qv_status qveq_set_transition_ms(double ms) {
    if (!(ms >= 0.0 && ms <= kMaxTransitionMs)) {
        set_error(QV_ERR_INVALID_ARG);
        return QV_ERR_INVALID_ARG;
    }
    SettingsLock lock;
    eq.transition_ms = ms + 0.0;
    publish_settings();
    clear_error();
    return QV_OK;
}

double qveq_transition_ms(void) {
    SettingsLock lock;
    return eq.transition_ms;
}

// ---------------------------------------------------------------------------
// Headroom
// ---------------------------------------------------------------------------

qv_status qveq_set_preamp_db(double db) {
    if (std::isnan(db)) {
        set_error(QV_ERR_INVALID_ARG);
        return QV_ERR_INVALID_ARG;
    }
    SettingsLock lock;
    eq.auto_preamp = false;
    set_preamp(clamped_preamp(db));
    publish_settings();
    clear_error();
    return QV_OK;
}

double qveq_preamp_db(void) {
    SettingsLock lock;
    return eq.preamp_db;
}

double qveq_peak_gain_db(void) {
    SettingsLock lock;
    return peak_gain_db(eq.band, eq.sample_rate_hz);
}

void qveq_set_auto_preamp(int32_t on) {
    SettingsLock lock;
    eq.auto_preamp = on != 0;
    follow_peak();
    publish_settings();
    clear_error();
}

int32_t qveq_auto_preamp(void) {
    SettingsLock lock;
    return eq.auto_preamp ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Parametric text
// ---------------------------------------------------------------------------

qv_status qveq_load_parametric(const char *text) {
    if (text == nullptr) {
        set_error(QV_ERR_INVALID_ARG);
        return QV_ERR_INVALID_ARG;
    }
    ParametricLayout layout;
    char reason[kParametricReasonBytes];
    if (!parse_parametric(text, layout, reason)) {
        set_error(QV_ERR_INVALID_ARG, reason);
        return QV_ERR_INVALID_ARG;
    }
    warn_unknown_lines(layout);
    SettingsLock lock;
    for (int b = 0; b < kBands; ++b) {
        eq.band[b] = layout.band[b];
        eq.band[b].gain_db = clamped_gain(b, layout.band[b].gain_db);
    }
    eq.auto_preamp = false;
    set_preamp(clamped_preamp(layout.preamp_db));
    band_changed();
    publish_settings();
    clear_error();
    return QV_OK;
}

const char *qveq_format_parametric(void) {
    {
        SettingsLock lock;
        format_parametric(eq.band, eq.preamp_db, t_parametric_text);
    }
    clear_error();
    return t_parametric_text;
}

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

qv_status qveq_process_f32(float *buffer, int32_t frames, int32_t channels) {
    return process(buffer, frames, channels);
}

qv_status qveq_process_s16(int16_t *buffer, int32_t frames, int32_t channels) {
    return process(buffer, frames, channels);
}

// ---------------------------------------------------------------------------
// Curve queries
// ---------------------------------------------------------------------------

qv_status qveq_coeffs(uint32_t band, double *b0, double *b1, double *b2, double *a0, double *a1,
                      double *a2) {
    if (band >= static_cast<uint32_t>(kBands)) {
        set_error(QV_ERR_NO_SUCH_BAND);
        return QV_ERR_NO_SUCH_BAND;
    }
    if (!b0 || !b1 || !b2 || !a0 || !a1 || !a2) {
        set_error(QV_ERR_INVALID_ARG);
        return QV_ERR_INVALID_ARG;
    }
    SettingsLock lock;
    const Biquad d = design_band(eq.band[band], static_cast<double>(eq.sample_rate_hz));
    *b0 = d.b0;
    *b1 = d.b1;
    *b2 = d.b2;
    *a0 = d.a0;
    *a1 = d.a1;
    *a2 = d.a2;
    clear_error();
    return QV_OK;
}

double qveq_response_db(double freq_hz) {
    // -0.0 counts as 0 Hz; negative subnormals are negative.
    if (!std::isfinite(freq_hz) || freq_hz < 0.0) return 0.0;
    SettingsLock lock;
    if (!eq.engaged) return 0.0;
    double db;
    response_db(eq.band, eq.sample_rate_hz, preamp_gain(eq.preamp_db), &freq_hz, &db, 1);
    return db;
}

qv_status qveq_response_db_array(const double *freq_hz, double *db, int32_t n) {
    if (freq_hz == nullptr || db == nullptr || n < 0) {
        set_error(QV_ERR_INVALID_ARG);
        return QV_ERR_INVALID_ARG;
    }
    SettingsLock lock;
    if (eq.engaged) {
        response_db(eq.band, eq.sample_rate_hz, preamp_gain(eq.preamp_db), freq_hz, db, n);
    } else {
        for (int32_t i = 0; i < n; ++i) db[i] = 0.0;
    }
    clear_error();
    return QV_OK;
}

} // extern "C"
