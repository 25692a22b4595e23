/* The public headers in a host that has names of its own: compiled as C99 and
 * as C++ (header_names_test.cpp), each way twice.
 *
 *   - QV_TEST_CURSES: <curses.h> comes first and defines OK (and ERR) as
 *     macros. The headers must compile, curses keeps its OK, and every other
 *     short name and every QV_ name is the library's.
 *   - QV_TEST_OWN_NAMES: the host declares OK, ERR_OOM and StatusCode itself
 *     and opts out of the short names with QV_NO_SHORT_NAMES. */
#if defined(QV_TEST_CURSES)
#include <curses.h>
#elif defined(QV_TEST_OWN_NAMES)
enum host_result { OK = 42, ERR_OOM = 43 };
typedef const char *StatusCode;
#define QV_NO_SHORT_NAMES
#else
#error "define QV_TEST_CURSES or QV_TEST_OWN_NAMES"
#endif

#include <stdio.h>
#include <string.h>

#include "qv_common.h"
#include "qveq.h"
#include "qvtp.h"

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

#define CHECK(cond) check((cond) ? 1 : 0, #cond)

int main(void) {
    qv_status st = qveq_set_sample_rate(0);
    CHECK(st == QV_ERR_BAD_SAMPLE_RATE);
    CHECK(strcmp(qveq_last_error(), "ERR_BAD_SAMPLE_RATE") == 0);
    CHECK(qveq_set_sample_rate(48000) == QV_OK);
    CHECK(qvtp_profile_destroy(-1) == QV_ERR_NO_SUCH_PROFILE);
    CHECK(QV_OK == 0 && QV_ERR_NO_SUCH_PRESET == 1 && QV_ERR_NO_SUCH_BAND == 2);
    CHECK(QV_ERR_NO_SUCH_PROFILE == 3 && QV_ERR_FIELD_INVALID == 4 && QV_ERR_UNKNOWN_FIELD == 5);
    CHECK(QV_ERR_BAD_SAMPLE_RATE == 6 && QV_ERR_INVALID_ARG == 7 && QV_ERR_OOM == 8);
#if defined(QV_TEST_CURSES)
    /* curses' own OK and ERR, the library's other short names. */
    CHECK(OK == 0 && ERR == -1);
    {
        StatusCode short_st = qveq_set_sample_rate(0);
        CHECK(short_st == ERR_BAD_SAMPLE_RATE);
    }
    CHECK(ERR_NO_SUCH_PRESET == QV_ERR_NO_SUCH_PRESET && ERR_NO_SUCH_BAND == QV_ERR_NO_SUCH_BAND);
    CHECK(ERR_NO_SUCH_PROFILE == QV_ERR_NO_SUCH_PROFILE &&
          ERR_FIELD_INVALID == QV_ERR_FIELD_INVALID);
    CHECK(ERR_UNKNOWN_FIELD == QV_ERR_UNKNOWN_FIELD && ERR_INVALID_ARG == QV_ERR_INVALID_ARG);
    CHECK(ERR_OOM == QV_ERR_OOM);
#else
    /* The host's own names are untouched. */
    CHECK(OK == 42 && ERR_OOM == 43);
    {
        StatusCode host_text = "host";
        CHECK(strcmp(host_text, "host") == 0);
    }
#endif
    return failures == 0 ? 0 : 1;
}
