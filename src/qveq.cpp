/*
 * qveq.cpp - the equalizer's C ABI: argument checks, error texts and the
 * settings; the work is done in src/eq/ (docs/architecture.md).
 *
 * Every function checks its arguments before it changes anything, so a
 * rejected call leaves the state as it was. The state and its invariants are
 * in eq/eq_state.h.
 */
#include "qveq.h"

#include <cmath>
#include <cstdio>

#include "eq/eq_design.h"
#include "eq/eq_process.h"
#include "eq/eq_state.h"
#include "qv_internal.h"

namespace {

using namespace qv::eq;

constexpr std::size_t kClampWarningBytes = 96;

EqState &eq = g_equalizer;

// A failure writes its status's name as the last-error text, a success
// empties it.
void set_error(qv_status status) { eq.last_error.set(status); }
void clear_error() { eq.last_error.clear(); }

bool valid_band(int32_t band) { return band >= 0 && band < kBands; }
bool valid_preset(int32_t preset) { return preset >= 0 && preset < kPresets; }

template <class Sample> qv_status process(Sample *buffer, int32_t frames, int32_t channels) {
    if (buffer == nullptr || frames < 0 || channels < 1 || channels > kMaxChannels) {
        set_error(QV_ERR_INVALID_ARG);
        return QV_ERR_INVALID_ARG;
    }
    clear_error();
    if (frames > 0 && eq.engaged) process_buffer(buffer, frames, channels);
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
    return kBandCentersHz[band];
}

double qveq_band_q(int32_t band) {
    if (!valid_band(band)) {
        set_error(QV_ERR_NO_SUCH_BAND);
        return 0.0;
    }
    return kBandQ;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

qv_status qveq_set_sample_rate(int32_t rate_hz) {
    if (rate_hz < 1 || rate_hz > kMaxRate) {
        set_error(QV_ERR_BAD_SAMPLE_RATE);
        return QV_ERR_BAD_SAMPLE_RATE;
    }
    if (rate_hz != eq.sample_rate_hz) {
        eq.sample_rate_hz = rate_hz;
        eq.coeffs_current = false;
        clear_history(eq.bands);
    }
    clear_error();
    return QV_OK;
}

int32_t qveq_sample_rate(void) { return eq.sample_rate_hz; }

void qveq_reset_state(void) { clear_history(eq.bands); }

qv_status qveq_set_preset(const char *name) {
    const int32_t preset = qveq_preset_index_by_name(name);
    if (preset < 0) return QV_ERR_NO_SUCH_PRESET;
    eq.preset = preset;
    eq.engaged = preset != kPresetNone;
    if (preset == kPresetNone) {
        for (double &g : eq.gain_db) g = 0.0;
    } else if (preset != kPresetCustom) {
        for (int b = 0; b < kBands; ++b) eq.gain_db[b] = preset_gain_db(preset, b);
    }
    eq.coeffs_current = false;
    clear_history(eq.bands);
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
    if (gain_db < -kMaxGainDb || gain_db > kMaxGainDb) {
        char warning[kClampWarningBytes];
        std::snprintf(warning, sizeof warning, "gain clamp band%d %.3f -> [%.0f,%.0f]",
                      static_cast<int>(band), gain_db, -kMaxGainDb, kMaxGainDb);
        qv::qv_warn(warning);
        gain_db = gain_db < 0 ? -kMaxGainDb : kMaxGainDb;
    }
    eq.gain_db[band] = gain_db;
    eq.preset = kPresetCustom;
    eq.engaged = true;
    eq.coeffs_current = false;
    clear_error();
    return QV_OK;
}

double qveq_get_gain(int32_t band) {
    if (!valid_band(band)) {
        set_error(QV_ERR_NO_SUCH_BAND);
        return 0.0;
    }
    return eq.gain_db[band];
}

int32_t qveq_is_bypassed(void) { return eq.engaged ? 0 : 1; }

const char *qveq_last_error(void) { return eq.last_error.get(); }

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
    const Biquad d = design_band(static_cast<int>(band), eq.gain_db[band],
                                 static_cast<double>(eq.sample_rate_hz));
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
    if (!eq.engaged) return 0.0;
    return response_db(eq.gain_db, eq.sample_rate_hz, freq_hz);
}

} // extern "C"
