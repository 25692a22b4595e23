/* Compiled as C99: the public headers are plain C, and a C host can call a
 * function of every module. */
#include <stdio.h>
#include <string.h>

#include "qv_common.h"
#include "qveq.h"
#include "qvtp.h"

int main(void) {
    StatusCode st = qveq_set_sample_rate(48000);
    int32_t fields = qvtp_profile_field_count();
    int32_t warnings = qv_warning_count();
    if (st != OK || fields != 17 || warnings != 0 || strcmp(qvtp_last_error(), "OK") != 0) {
        fprintf(stderr, "unexpected: %d %d %d %s\n", (int)st, (int)fields, (int)warnings,
                qvtp_last_error());
        return 1;
    }
    return 0;
}
