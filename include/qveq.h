/*
 * qveq.h - the qv eight-band peaking equalizer.
 *
 * One equalizer per process. It equalizes interleaved PCM buffers (1 to 8
 * channels, float32 or int16) in place through a cascade of eight peaking
 * biquads at 400, 620, 960, 1500, 2400, 3700, 6200 and 9600 Hz, Q 0.8. The
 * filter history carries over from call to call, so successive buffers form
 * one continuous stream.
 *
 * At load: 44100 Hz, preset "PS_none" (bypassed), all gains 0 dB.
 *
 * Settings calls only mark the coefficients stale; the next processing call
 * with frames redesigns all bands once. Getters leave the last-error text as
 * it was; setters, processing and qveq_coeffs() empty it on success.
 *
 * Nothing allocates and nothing is locked: make calls one at a time.
 * This header compiles as C99 and as C++.
 */
#ifndef QVEQ_H
#define QVEQ_H

#include <stdint.h>

#include "qv_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Presets and bands
 * ------------------------------------------------------------------------- */

/** Returns the number of presets: 16. */
QV_API int32_t qveq_preset_count(void);

/** Returns the name of preset `preset` (0..15), e.g. "PS_rock", or NULL with
 *  "ERR_NO_SUCH_PRESET" for any other index. */
QV_API const char *qveq_preset_name(int32_t preset);

/** Returns the gain in dB that preset `preset` gives band `band`. Returns 0.0
 *  with "ERR_NO_SUCH_PRESET" for a bad preset (tested first), or with
 *  "ERR_NO_SUCH_BAND" for a bad band. */
QV_API double qveq_preset_gain(int32_t preset, int32_t band);

/** Returns the index of the preset named exactly `name` (case-sensitive), or
 *  -1 with "ERR_INVALID_ARG" for NULL, "ERR_NO_SUCH_PRESET" otherwise. */
QV_API int32_t qveq_preset_index_by_name(const char *name);

/** Returns the number of bands: 8. */
QV_API int32_t qveq_band_count(void);

/** Returns band `band`'s centre frequency in Hz, or 0.0 with
 *  "ERR_NO_SUCH_BAND" for an index outside 0..7. */
QV_API double qveq_band_center_hz(int32_t band);

/** Returns band `band`'s Q (0.8), or 0.0 with "ERR_NO_SUCH_BAND". */
QV_API double qveq_band_q(int32_t band);

/* ---------------------------------------------------------------------------
 * Settings
 * ------------------------------------------------------------------------- */

/** Sets the sample rate, 1..384000 Hz. A new rate clears the filter history.
 *  Returns 0, or ERR_BAD_SAMPLE_RATE (nothing changes). */
QV_API qv_status qveq_set_sample_rate(int32_t rate_hz);

/** Returns the sample rate in Hz. */
QV_API int32_t qveq_sample_rate(void);

/** Clears the filter history of every band and channel; nothing else (the
 *  last-error text stays as it was). Never fails. */
QV_API void qveq_reset_state(void);

/** Selects a preset by name and clears the filter history. "PS_none" bypasses
 *  the chain and zeroes the gains; "PS_custom" engages it with the current
 *  gains; every other preset loads its gains and engages the chain.
 *  Returns 0, or ERR_NO_SUCH_PRESET for NULL (text "ERR_INVALID_ARG") and for
 *  an unknown name (text "ERR_NO_SUCH_PRESET"); nothing changes then. */
QV_API qv_status qveq_set_preset(const char *name);

/** Sets band `band`'s gain in dB, selects "PS_custom" and engages the chain;
 *  the history is kept. A finite gain outside -24..24 is clamped and a warning
 *  logged. Returns 0, ERR_NO_SUCH_BAND (tested first), or ERR_INVALID_ARG for
 *  a NaN or infinite gain; nothing changes on failure. */
QV_API qv_status qveq_set_gain(int32_t band, double gain_db);

/** Returns band `band`'s gain in dB, or 0.0 with "ERR_NO_SUCH_BAND". */
QV_API double qveq_get_gain(int32_t band);

/** Returns 1 while the chain is bypassed (buffers pass untouched), 0 while it
 *  is engaged. */
QV_API int32_t qveq_is_bypassed(void);

/** Returns the equalizer's last-error text, or "OK" when it is empty. */
QV_API const char *qveq_last_error(void);

/* ---------------------------------------------------------------------------
 * Processing: `frames` frames of `channels` interleaved samples, in place.
 * Returns 0, or ERR_INVALID_ARG for a NULL buffer, negative frames or channels
 * outside 1..8 (nothing changes then). A bypassed chain or zero frames leaves
 * the buffer untouched, whatever it holds: the rules below apply only while
 * the chain is engaged. There a NaN or infinite input sample comes out as 0
 * and restarts its channel's history.
 *
 * Given the coefficients, every output bit is defined (IEEE double, each
 * operation rounded on its own, the same on every kernel). Every rounding,
 * that of an int16 result to an integer included, is done in the caller's
 * rounding mode (to nearest even unless the caller sets another; the library
 * never changes it), and in each of the four modes every kernel gives the same
 * bits. The coefficients are designed by the first processing call with
 * frames after a settings change, in that call's rounding mode, and kept until
 * the next change. They come from the platform's pow() and sincos(), so they,
 * and the outputs, can differ in the last bits from one math library (or
 * glibc code path) to another.
 * ------------------------------------------------------------------------- */

/** Equalizes float samples. Outputs are not clamped. */
QV_API qv_status qveq_process_f32(float *buffer, int32_t frames, int32_t channels);

/** Equalizes int16 samples (scaled in by 2^-15, out by 32767 and rounded to
 *  an integer as lrintf() rounds, saturating at -32767..32767 while engaged;
 *  a bypassed -32768 stays). */
QV_API qv_status qveq_process_s16(int16_t *buffer, int32_t frames, int32_t channels);

/* ---------------------------------------------------------------------------
 * Curve queries: designed afresh from the current settings, whatever the
 * state of the processing cache.
 * ------------------------------------------------------------------------- */

/** Writes band `band`'s unnormalized biquad coefficients at its current gain
 *  and the current rate. Returns 0, ERR_NO_SUCH_BAND for band >= 8 (tested
 *  first), or ERR_INVALID_ARG if any pointer is NULL; nothing is written on
 *  failure. */
QV_API qv_status qveq_coeffs(uint32_t band, double *b0, double *b1, double *b2, double *a0,
                             double *a1, double *a2);

/** Returns the cascade's magnitude response in dB at `freq_hz`, floored at
 *  -200. Returns 0.0 while bypassed and for a NaN, infinite or negative
 *  frequency. Never fails; leaves the last-error text alone. */
QV_API double qveq_response_db(double freq_hz);

#ifdef __cplusplus
}
#endif

#endif /* QVEQ_H */
