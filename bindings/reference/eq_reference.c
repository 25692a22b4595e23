/*
 * eq_reference.c - what the C API makes of one fixed input with every
 * preset, for the bindings' tests to compare their outputs with, bit for bit.
 *
 * Writes to standard output, in the machine's byte order:
 *   int32 frames, int32 channels, int32 rate, int32 presets;
 *   the float input (frames * channels), then the int16 input;
 *   for each preset in index order, its float output, then its int16 output.
 * Each output is the input equalized from a cleared history at `rate` in
 * one call of qveq_process_f32 or qveq_process_s16.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "qv_common.h"
#include "qveq.h"

enum { kFrames = 4096, kChannels = 2, kRate = 48000 };

static float g_f32_in[kFrames * kChannels];
static int16_t g_s16_in[kFrames * kChannels];
static float g_f32[kFrames * kChannels];
static int16_t g_s16[kFrames * kChannels];

static int put(const void *data, size_t size, size_t count) {
    return fwrite(data, size, count, stdout) == count;
}

int main(void) {
    /* Noise from a 32-bit LCG, in steps of 2^-23 so every value is exact in
     * float, loud enough (up to 0.9 of full scale) for the int16 outputs to
     * saturate under the boosting presets. */
    uint32_t state = 12345u;
    const int32_t header[4] = {kFrames, kChannels, kRate, qveq_preset_count()};
    int32_t i;
    int32_t p;
    for (i = 0; i < kFrames * kChannels; ++i) {
        state = state * 1664525u + 1013904223u;
        g_f32_in[i] = (float)((int32_t)(state >> 8) - (1 << 23)) / 8388608.0f * 0.9f;
        g_s16_in[i] = (int16_t)((int32_t)(state >> 16) - 32768);
    }
    if (!put(header, sizeof header[0], 4) ||
        !put(g_f32_in, sizeof g_f32_in[0], kFrames * kChannels) ||
        !put(g_s16_in, sizeof g_s16_in[0], kFrames * kChannels))
        return 1;
    if (qveq_set_sample_rate(kRate) != QV_OK) return 1;
    for (p = 0; p < header[3]; ++p) {
        if (qveq_set_preset(qveq_preset_name(p)) != QV_OK) return 1;
        for (i = 0; i < kFrames * kChannels; ++i) {
            g_f32[i] = g_f32_in[i];
            g_s16[i] = g_s16_in[i];
        }
        if (qveq_process_f32(g_f32, kFrames, kChannels) != QV_OK) return 1;
        qveq_reset_state();
        if (qveq_process_s16(g_s16, kFrames, kChannels) != QV_OK) return 1;
        if (!put(g_f32, sizeof g_f32[0], kFrames * kChannels) ||
            !put(g_s16, sizeof g_s16[0], kFrames * kChannels))
            return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
