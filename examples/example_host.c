/*
 * example_host.c - a minimal host of libqv: prints the preset table and the
 * band layout, selects a preset and reads it back. It uses the prefixed
 * names (QV_OK), which no other header on the host can take away.
 */
#include <stdio.h>

#include "qveq.h"

int main(void) {
    int32_t p, b;
    printf("qv %s\n\n", QV_VERSION_STRING);
    printf("%-16s", "preset");
    for (b = 0; b < qveq_band_count(); ++b) printf("%7.0f", qveq_band_center_hz(b));
    printf("   (band centre, Hz; Q %.1f)\n", qveq_band_q(0));
    for (p = 0; p < qveq_preset_count(); ++p) {
        printf("%-16s", qveq_preset_name(p));
        for (b = 0; b < qveq_band_count(); ++b) printf("%7.1f", qveq_preset_gain(p, b));
        printf("\n");
    }

    if (qveq_set_preset("PS_rock") != QV_OK) {
        fprintf(stderr, "qveq_set_preset: %s\n", qveq_last_error());
        return 1;
    }
    printf("\nselected PS_rock: bypassed=%d, gains:", (int)qveq_is_bypassed());
    for (b = 0; b < qveq_band_count(); ++b) printf(" %.1f", qveq_get_gain(b));
    printf("\nresponse at 400 Hz: %.3f dB, at %d Hz: %.3f dB\n", qveq_response_db(400.0),
           (int)qveq_sample_rate() / 4, qveq_response_db(qveq_sample_rate() / 4.0));
    return 0;
}
