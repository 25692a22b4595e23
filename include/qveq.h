/*
 * qveq.h - the qv eight-band equalizer.
 *
 * One equalizer per process. It equalizes interleaved PCM buffers (1 to 8
 * channels, float32 or int16) in place through an optional preamp and a
 * cascade of eight biquads. The default layout, at load and after every
 * preset selection, is eight peaking bands at 400, 620, 960, 1500, 2400,
 * 3700, 6200 and 9600 Hz, Q 0.8; qveq_set_band() gives a band another type,
 * frequency and Q. The filter history carries over from call to call, so
 * successive buffers form one continuous stream.
 *
 * At load: 44100 Hz, preset "PS_none" (bypassed), the default layout, all
 * gains 0 dB, preamp 0 dB.
 *
 * Settings calls only mark the coefficients stale; the next processing call
 * with frames redesigns all bands once. Getters leave the last-error text as
 * it was; setters, processing, qveq_coeffs() and qveq_response_db_array()
 * empty it on success.
 *
 * Threads. One thread at a time may process (qveq_process_f32/_s16); any
 * number of other threads may change settings and query at the same time.
 * A processing call takes no lock, allocates nothing, makes no system call
 * and runs in time bounded by its frames. It runs with one complete set of
 * settings, as they stood at some moment between the previous processing
 * call's end and its own start, and it carries out the history clears that
 * settings asked for (a preset, a new rate, qveq_reset_state()) before its
 * first sample. Settings calls and queries wait only for each other (a short
 * spin lock), never for processing; queries read one consistent set of
 * settings. The last-error text is per thread, like errno: a thread reads
 * what its own last call left. A thread-local text is first touched when
 * that thread's call fails, or when it succeeds while some thread's text is
 * set; where the platform's thread-local storage is allocated lazily (glibc
 * for a library loaded by dlopen(), Android's emulated TLS) that first touch
 * allocates, once per thread, so a real-time host makes one qveq call (for
 * instance qveq_last_error()) on its audio thread before it starts.
 *
 * Nothing allocates. This header compiles as C99 and as C++.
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

/** Returns band `band`'s frequency in Hz (in the default layout its centre:
 *  400 ... 9600), or 0.0 with "ERR_NO_SUCH_BAND" for an index outside 0..7. */
QV_API double qveq_band_center_hz(int32_t band);

/** Returns band `band`'s Q (0.8 in the default layout), or 0.0 with
 *  "ERR_NO_SUCH_BAND". */
QV_API double qveq_band_q(int32_t band);

/* Band types, the filters of the Audio EQ Cookbook (R. Bristow-Johnson) with
 * w0 = 2 pi f / rate, alpha = sin(w0) / (2 Q) and, for peaking and shelves,
 * A = 10^(gain / 40); shelves use 2 sqrt(A) alpha. Every operation is IEEE
 * double, rounded on its own (README: "What is exact, and where").
 * Low and high pass ignore the gain.
 *
 * A band whose frequency is at or above half the sample rate, or within
 * 1e-6 radians of w0 = pi, acts as its limit there: peaking, high shelf and
 * low pass pass the signal through, a low shelf applies its gain (A^2) flat,
 * a high pass gives silence. A band within 1e-6 radians of 0 Hz (below
 * 1/6283185 of the rate: 0.06 Hz at 384 kHz) acts as its limit at 0 Hz:
 * peaking, low shelf and high pass pass the signal through, a high shelf
 * applies its gain flat, a low pass gives silence. Every band designed so
 * has its poles inside the unit circle. */
#define QVEQ_BAND_PEAKING 0
#define QVEQ_BAND_LOW_SHELF 1
#define QVEQ_BAND_HIGH_SHELF 2
#define QVEQ_BAND_LOW_PASS 3
#define QVEQ_BAND_HIGH_PASS 4

/** Returns band `band`'s type, one of QVEQ_BAND_* (QVEQ_BAND_PEAKING in the
 *  default layout), or -1 with "ERR_NO_SUCH_BAND". */
QV_API int32_t qveq_band_type(int32_t band);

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

/** Selects a preset by name and clears the filter history. Every preset
 *  restores the default layout (peaking bands, 400 ... 9600 Hz, Q 0.8), sets
 *  the preamp to 0 dB and turns the automatic preamp off. "PS_none" bypasses
 *  the chain and zeroes the gains; "PS_custom" engages it with the current
 *  gains; every other preset loads its gains and engages the chain.
 *  Returns 0, or ERR_NO_SUCH_PRESET for NULL (text "ERR_INVALID_ARG") and for
 *  an unknown name (text "ERR_NO_SUCH_PRESET"); nothing changes then. */
QV_API qv_status qveq_set_preset(const char *name);

/** Sets band `band`'s gain in dB (its type, frequency and Q stay), selects
 *  "PS_custom" and engages the chain; the history is kept. A finite gain
 *  outside -24..24 is clamped and a warning logged. Returns 0,
 *  ERR_NO_SUCH_BAND (tested first), or ERR_INVALID_ARG for a NaN or infinite
 *  gain; nothing changes on failure. */
QV_API qv_status qveq_set_gain(int32_t band, double gain_db);

/** Sets band `band` to a filter of type `type` (QVEQ_BAND_*) at `freq_hz`
 *  with `q` and `gain_db`, selects "PS_custom" and engages the chain; the
 *  history is kept. A peaking band at its default frequency with Q 0.8 is the
 *  default layout's band, bit for bit. The gain is clamped to -24..24 with a
 *  warning, as by qveq_set_gain(), and stored (pass filters ignore it).
 *  Returns 0, ERR_NO_SUCH_BAND for a band outside 0..7 (tested first), or
 *  ERR_INVALID_ARG for an unknown type, a frequency that is not finite and
 *  > 0, a Q that is not within 0.1..40 (NaN included) or a NaN or infinite
 *  gain; nothing changes on failure (no warning either). */
QV_API qv_status qveq_set_band(int32_t band, int32_t type, double freq_hz, double q,
                               double gain_db);

/** Returns band `band`'s gain in dB, or 0.0 with "ERR_NO_SUCH_BAND". */
QV_API double qveq_get_gain(int32_t band);

/** Returns 1 while the chain is bypassed (buffers pass untouched), 0 while it
 *  is engaged. */
QV_API int32_t qveq_is_bypassed(void);

/** Returns the calling thread's last-error text of the equalizer, or "OK"
 *  when it is empty. The text lives as long as the thread. */
QV_API const char *qveq_last_error(void);

/* ---------------------------------------------------------------------------
 * Transitions: with a transition time above 0, a change of what the chain
 * does (a gain, a preset, a band, the preamp, engaging or bypassing) is
 * crossfaded over round(ms * rate / 1000) frames, from the old chain's output
 * to the new one's (bypassed: the dry signal, a NaN or infinite sample
 * counting as 0). The old chain runs on its own history during the fade; the
 * new one starts from a copy of it (from silence after the dry signal). At
 * fade frame k of L the new chain's weight is (k + 1) / (L + 1), the old
 * one's 1 minus that; the output is defined frame by frame, the same in any
 * call sizes. A change during a fade is faded in when that fade ends. A
 * preset no longer clears the history while fades are on (its fade starts
 * from the old history instead); a new rate and qveq_reset_state() start a
 * new stream at once, without a fade. At 0 ms (at load) every change is made
 * at once, as described above.
 * ------------------------------------------------------------------------- */

/** Sets the transition time, 0..1000 ms. Returns 0, or ERR_INVALID_ARG for
 *  a value outside that range or NaN (nothing changes then). */
QV_API qv_status qveq_set_transition_ms(double ms);

/** Returns the transition time in ms (0.0 at load). */
QV_API double qveq_transition_ms(void);

/* ---------------------------------------------------------------------------
 * Headroom: a preamp scales every sample by 10^(dB/20), one double multiply,
 * before band 0, while the chain is engaged. At 0 dB (at load and after
 * every preset selection) no multiply runs. A preamp change keeps the
 * history and leaves the preset and the engaged state alone.
 * ------------------------------------------------------------------------- */

/** Sets the preamp in dB and turns the automatic preamp off. A finite value
 *  outside -96..24 is clamped and a warning logged. Returns 0, or
 *  ERR_INVALID_ARG for NaN (nothing changes then); an infinite value is
 *  clamped. */
QV_API qv_status qveq_set_preamp_db(double db);

/** Returns the preamp in dB (0.0 at load). */
QV_API double qveq_preamp_db(void);

/** Returns the highest response of the eight bands, in dB, without the
 *  preamp, over 20 Hz to min(20 kHz, half the rate) (at half the rate when
 *  that is 20 Hz or less): 4001 points on a log axis, 401 more around the
 *  highest, and each band's frequency in that range. 0.0 for a flat layout,
 *  bypassed or not. Never fails; leaves the last-error text alone. */
QV_API double qveq_peak_gain_db(void);

/** While `on` is not 0, the preamp follows -max(0, qveq_peak_gain_db()),
 *  clamped to -96 (with a warning), at once and after every change of a
 *  band or the rate; qveq_set_preamp_db() and qveq_set_preset() turn it off.
 *  0 turns it off and leaves the preamp where it is. Never fails; empties
 *  the last-error text. */
QV_API void qveq_set_auto_preamp(int32_t on);

/** Returns 1 while the automatic preamp is on, else 0. */
QV_API int32_t qveq_auto_preamp(void);

/* ---------------------------------------------------------------------------
 * Parametric text: the layout as the "ParametricEQ.txt" files of headphone
 * correction tools write it, one line per filter:
 *
 *     Preamp: -6.2 dB
 *     Filter 1: ON LSC Fc 105 Hz Gain 3.2 dB Q 0.70
 *     Filter 2: ON PK Fc 2400 Hz Gain -3.5 dB Q 1.41
 *
 * Types: PK (peaking), LSC and HSC (shelves), LP and HP (low and high pass),
 * LS and HS (shelves whose Q may be left out), LPQ and HPQ (as LP and HP).
 * PK, LSC and HSC need Fc, Gain and Q; LS and HS need Fc and Gain; LP, HP,
 * LPQ and HPQ need Fc (LPQ and HPQ Q too) and take a Gain, which they
 * ignore. A Q left out is 0.71. Parameters come in any order, once each;
 * units (Hz, dB) may be left out; keywords may be in any letter case;
 * "Filter:" may go without its number, which is only a label. Numbers are
 * plain decimals of at most 64 characters ("105", "-3.2", "1e3"; no "inf",
 * "nan" or hex), with '.' as the decimal point whatever the process's
 * locale; one too large for a double is the largest of its sign. Blank
 * lines, lines starting with '#' and OFF filters are skipped.
 * ------------------------------------------------------------------------- */

/** Loads the layout that `text` describes: its active filters in order on
 *  bands 0, 1, ..., the default layout's bands at 0 dB on the bands after
 *  them, and the preamp, the sum of its Preamp lines (0 dB without one).
 *  Gains and the preamp are clamped with warnings as by qveq_set_band() and
 *  qveq_set_preamp_db(); a line not understood is skipped with a warning
 *  "parametric line N not understood: <its start>". Success turns the
 *  automatic preamp off, selects "PS_custom" and engages the chain; the
 *  history is kept.
 *  Returns 0, or ERR_INVALID_ARG, with nothing changed and no warning, for:
 *  NULL (text "ERR_INVALID_ARG"); no NUL within the first 65536 bytes (the
 *  library reads no further; "ERR_INVALID_ARG:text of 65536 bytes or more");
 *  an active filter whose Fc is not above 0 or whose Q is not within
 *  0.1..40 ("ERR_INVALID_ARG:line 3: Q 50 is outside 0.1..40"); more than 8
 *  active filters ("ERR_INVALID_ARG:9 active filters, at most 8"); no Filter
 *  line at all, ON or OFF ("ERR_INVALID_ARG:no filter"). */
QV_API qv_status qveq_load_parametric(const char *text);

/** Returns the current layout as a parametric text that
 *  qveq_load_parametric() loads back to the same types, frequencies, Q,
 *  gains and preamp, bit for bit: a Preamp line, then one "Filter N: ON"
 *  line per band up to the last that is not the default layout's band at
 *  +0 dB (band 0 at least), every number with the fewest digits that read
 *  back exactly. The text is NUL-terminated, at most 2047 bytes, and stays
 *  as it is until the calling thread's next call (each thread has a text
 *  of its own). Never fails; empties the last-error text. */
QV_API const char *qveq_format_parametric(void);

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

/** Writes band `band`'s unnormalized biquad coefficients at its current
 *  setting and the current rate. Returns 0, ERR_NO_SUCH_BAND for band >= 8 (tested
 *  first), or ERR_INVALID_ARG if any pointer is NULL; nothing is written on
 *  failure. */
QV_API qv_status qveq_coeffs(uint32_t band, double *b0, double *b1, double *b2, double *a0,
                             double *a1, double *a2);

/** Returns the magnitude response in dB at `freq_hz` of what the audio gets:
 *  the cascade and the preamp, floored at -200. Returns 0.0 while bypassed
 *  and for a NaN, infinite or negative frequency. Never fails; leaves the
 *  last-error text alone. */
QV_API double qveq_response_db(double freq_hz);

/** Writes db[i] = qveq_response_db(freq_hz[i]) for i in 0..n-1, bit for bit,
 *  designing the bands once; freq_hz and db may be the same array. Returns 0,
 *  or ERR_INVALID_ARG for a NULL pointer or a negative n (nothing is written
 *  then). */
QV_API qv_status qveq_response_db_array(const double *freq_hz, double *db, int32_t n);

#ifdef __cplusplus
}
#endif

#endif /* QVEQ_H */
