/*
 * qv_common.h - status codes and the shared warning log of the qv library.
 *
 * Every qv call that can fail returns a StatusCode (or, where the result is a
 * profile index, the negated code) and leaves a message in its module's
 * last-error text: see qveq_last_error() and qvtp_last_error(). Notices about
 * input that was corrected or rejected while the call carried on (a clamped
 * gain, an invalid field text) go to one process-wide warning log, read here.
 *
 * All storage is static: nothing here allocates, and every returned text
 * points into the library. Nothing is locked: make calls one at a time.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef QV_COMMON_H
#define QV_COMMON_H

#include <stdint.h>

#if defined(_WIN32)
#define QV_API
#elif defined(__GNUC__) || defined(__clang__)
#define QV_API __attribute__((visibility("default")))
#else
#define QV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Status codes
 * ------------------------------------------------------------------------- */

/** Result of a qv operation: 0 on success, 1..8 for a failure. The name of
 *  each failure is also the text it writes into the last-error text. */
typedef int32_t StatusCode;

enum {
    OK = 0,                  /* success */
    ERR_NO_SUCH_PRESET = 1,  /* preset index outside 0..15 or unknown name */
    ERR_NO_SUCH_BAND = 2,    /* band index outside 0..7 */
    ERR_NO_SUCH_PROFILE = 3, /* profile index outside 0..63 or slot free */
    ERR_FIELD_INVALID = 4,   /* field text not valid for its type */
    ERR_UNKNOWN_FIELD = 5,   /* field name NULL or not in the schema */
    ERR_BAD_SAMPLE_RATE = 6, /* sample rate outside 1..384000 Hz */
    ERR_INVALID_ARG = 7,     /* NULL pointer, bad count, unusable JSON ... */
    ERR_OOM = 8              /* no free profile slot, JSON export failed */
};

/* ---------------------------------------------------------------------------
 * Warning log: 64 entries of at most 191 bytes, shared by both services.
 * When it is full, further warnings are dropped until it is cleared.
 * ------------------------------------------------------------------------- */

/** Empties the log. Entries are overwritten from index 0 by later warnings. */
QV_API void qv_clear_warnings(void);

/** Returns the number of warnings held, 0..64. */
QV_API int32_t qv_warning_count(void);

/** Returns warning `index` (0 is the oldest), or NULL when `index` is
 *  negative or not below qv_warning_count(). The text belongs to the library
 *  and is overwritten after qv_clear_warnings(). */
QV_API const char *qv_warning(int32_t index);

#ifdef __cplusplus
}
#endif

#endif /* QV_COMMON_H */
