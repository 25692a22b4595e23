/* Compiled as C99: the public headers are plain C, a C host can call a
 * function of every module, and the version macros spell the project's
 * version (QV_PROJECT_VERSION, given by the build). */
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
    /* The option pieces, collected into an argument vector as execv takes it. */
    {
        const char *argv[8] = {0};
        int32_t p = qvtp_profile_create("c");
        int32_t argc;
        int32_t i;
        qvtp_profile_set(p, "FormatCreator", "aac");
        qvtp_profile_set(p, "AudioSampleRate", "48000");
        argc = qvtp_profile_ffmpeg_argc(p);
        for (i = 0; i < argc && i < 8; ++i) argv[i] = qvtp_profile_ffmpeg_argv(p, i);
        if (argc != 4 || strcmp(argv[0], "-c:a") != 0 || strcmp(argv[1], "aac") != 0 ||
            strcmp(argv[2], "-ar") != 0 || strcmp(argv[3], "48000") != 0 ||
            qvtp_profile_ffmpeg_argv(p, argc) != NULL ||
            qvtp_profile_ffmpeg_argc(-1) != -ERR_NO_SUCH_PROFILE) {
            fprintf(stderr, "option pieces: %d\n", (int)argc);
            return 1;
        }
        qvtp_profile_destroy(p);
    }
    if (qveq_load_parametric("Preamp: -6 dB\nFilter 1: ON LSC Fc 80 Hz Gain 6 dB Q 0.7\n") != OK ||
        qveq_band_type(0) != QVEQ_BAND_LOW_SHELF ||
        strcmp(qveq_format_parametric(),
               "Preamp: -6 dB\nFilter 1: ON LSC Fc 80 Hz Gain 6 dB Q 0.7\n") != 0) {
        fprintf(stderr, "parametric text: %s\n%s", qveq_last_error(), qveq_format_parametric());
        return 1;
    }
    if (strcmp(QV_VERSION_STRING, QV_PROJECT_VERSION) != 0 ||
        QV_VERSION_NUMBER != QV_VERSION_MAJOR * 10000 + QV_VERSION_MINOR * 100 + QV_VERSION_PATCH) {
        fprintf(stderr, "version macros: %s %d, project %s\n", QV_VERSION_STRING,
                (int)QV_VERSION_NUMBER, QV_PROJECT_VERSION);
        return 1;
    }
    return 0;
}
