/*
 * qv_common.h - status codes and the shared warning log of the qv library.
 *
 * Every qv call that can fail returns a status code, qv_status (or, where the
 * result is a profile index, the negated code), and leaves a message in its
 * module's last-error text: see qveq_last_error() and qvtp_last_error().
 * Every public name is prefixed (qv_, qveq_, qvtp_, QV_); the short status
 * names (StatusCode, OK, ERR_...) are offered as well, see below. Notices about
 * input that was corrected or rejected while the call carried on (a clamped
 * gain, an invalid field text) go to one process-wide warning log, read here.
 *
 * All storage is static: nothing here allocates, and every returned text
 * points into the library. The warning log takes concurrent appenders and
 * readers: appending and clearing take a short lock, reading none. An entry
 * is complete when it is counted and stays as it is until the log is
 * cleared; a thread that reads while another clears copies its texts first.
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
 * Version: the release of these headers, which is also the library's
 * (libqv.so.QV_VERSION_MAJOR, file libqv.so.MAJOR.MINOR.PATCH). The build
 * reads its project version from these three lines.
 * ------------------------------------------------------------------------- */

#define QV_VERSION_MAJOR 0
#define QV_VERSION_MINOR 1
#define QV_VERSION_PATCH 0

/** One comparable number, MAJOR * 10000 + MINOR * 100 + PATCH (0.1.0 is 100). */
#define QV_VERSION_NUMBER (QV_VERSION_MAJOR * 10000 + QV_VERSION_MINOR * 100 + QV_VERSION_PATCH)

/** The version as text, "MAJOR.MINOR.PATCH" (e.g. "0.1.0"). */
#define QV_VERSION_STRING                                                                          \
    QV_VERSION_TEXT_(QV_VERSION_MAJOR)                                                             \
    "." QV_VERSION_TEXT_(QV_VERSION_MINOR) "." QV_VERSION_TEXT_(QV_VERSION_PATCH)
#define QV_VERSION_TEXT_(n) QV_VERSION_QUOTE_(n)
#define QV_VERSION_QUOTE_(n) #n

/* ---------------------------------------------------------------------------
 * Status codes
 * ------------------------------------------------------------------------- */

/** Result of a qv operation: 0 on success, 1..8 for a failure. A failure
 *  writes its own name (QV_ERR_OOM writes "ERR_OOM") as the module's
 *  last-error text, with three refinements: ERR_FIELD_INVALID writes
 *  "ERR_FIELD_INVALID:<field>", qveq_load_parametric() adds its reason
 *  ("ERR_INVALID_ARG:no filter"), and a call that fails because of another
 *  failure returns its own code but leaves the other's text (the one case:
 *  qveq_set_preset(NULL) returns ERR_NO_SUCH_PRESET with text
 *  "ERR_INVALID_ARG"). */
typedef int32_t qv_status;

/* The short names, StatusCode and OK, ERR_NO_SUCH_PRESET ... ERR_OOM, stand
 * for qv_status and QV_OK ... QV_ERR_OOM (same type, same values, one enum).
 * A short name that the host has already defined as a macro is left to the
 * host: curses.h defines OK as 0, so a host that includes it first gets
 * curses' OK, and QV_OK is always there. A host that declares one of these
 * names in its own code defines QV_NO_SHORT_NAMES before including any qv
 * header and uses the QV_ names only. */
#ifndef QV_NO_SHORT_NAMES
typedef qv_status StatusCode;
#endif

enum {
    QV_OK = 0,                  /* success */
    QV_ERR_NO_SUCH_PRESET = 1,  /* preset index outside 0..15 or unknown name */
    QV_ERR_NO_SUCH_BAND = 2,    /* band index outside 0..7 */
    QV_ERR_NO_SUCH_PROFILE = 3, /* profile index outside 0..63 or slot free */
    QV_ERR_FIELD_INVALID = 4,   /* field text not valid for its type */
    QV_ERR_UNKNOWN_FIELD = 5,   /* field name NULL or not in the schema */
    QV_ERR_BAD_SAMPLE_RATE = 6, /* sample rate outside 1..384000 Hz */
    QV_ERR_INVALID_ARG = 7,     /* NULL pointer, bad count, unusable JSON ... */
    QV_ERR_OOM = 8,             /* no free profile slot, JSON export failed */
#ifndef QV_NO_SHORT_NAMES
#ifndef OK
    OK = QV_OK,
#endif
#ifndef ERR_NO_SUCH_PRESET
    ERR_NO_SUCH_PRESET = QV_ERR_NO_SUCH_PRESET,
#endif
#ifndef ERR_NO_SUCH_BAND
    ERR_NO_SUCH_BAND = QV_ERR_NO_SUCH_BAND,
#endif
#ifndef ERR_NO_SUCH_PROFILE
    ERR_NO_SUCH_PROFILE = QV_ERR_NO_SUCH_PROFILE,
#endif
#ifndef ERR_FIELD_INVALID
    ERR_FIELD_INVALID = QV_ERR_FIELD_INVALID,
#endif
#ifndef ERR_UNKNOWN_FIELD
    ERR_UNKNOWN_FIELD = QV_ERR_UNKNOWN_FIELD,
#endif
#ifndef ERR_BAD_SAMPLE_RATE
    ERR_BAD_SAMPLE_RATE = QV_ERR_BAD_SAMPLE_RATE,
#endif
#ifndef ERR_INVALID_ARG
    ERR_INVALID_ARG = QV_ERR_INVALID_ARG,
#endif
#ifndef ERR_OOM
    ERR_OOM = QV_ERR_OOM,
#endif
#endif /* QV_NO_SHORT_NAMES */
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
