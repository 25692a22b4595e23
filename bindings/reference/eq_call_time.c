/*
 * eq_call_time.c - the time of one qveq_process_f32 and qveq_process_s16
 * call from C on stereo buffers of 0 (the cost of a call alone), 256 and
 * 1024 frames: the baseline the bindings' own timings are set against
 * (scripts/bench-bindings.sh).
 *
 * Prints one line per case: "c f32 256 <nanoseconds per call>", the best of
 * five rounds of many calls each, PS_rock at 48000 Hz. The buffers hold
 * silence, which stays exact zeros call after call, so that every call does
 * the same work (a signal equalized in place again and again drifts towards
 * subnormal or huge values, whose cost differs) in every language's timing.
 */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "qv_common.h"
#include "qveq.h"

enum { kMaxFrames = 1024, kChannels = 2, kRounds = 5 };

static float g_f32[kMaxFrames * kChannels];
static int16_t g_s16[kMaxFrames * kChannels];

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static double best_ns_per_call(int s16, int32_t frames, int32_t calls) {
    double best = 1e300;
    int r;
    int32_t c;
    for (r = 0; r < kRounds; ++r) {
        const double start = now_ns();
        for (c = 0; c < calls; ++c) {
            if (s16)
                qveq_process_s16(g_s16, frames, kChannels);
            else
                qveq_process_f32(g_f32, frames, kChannels);
        }
        const double per_call = (now_ns() - start) / calls;
        if (per_call < best) best = per_call;
    }
    return best;
}

int main(void) {
    const int32_t sizes[3] = {0, 256, 1024};
    int i;
    int s16;
    if (qveq_set_sample_rate(48000) != QV_OK || qveq_set_preset("PS_rock") != QV_OK) return 1;
    for (s16 = 0; s16 < 2; ++s16)
        for (i = 0; i < 3; ++i)
            printf("c %s %d %.1f\n", s16 ? "s16" : "f32", (int)sizes[i],
                   best_ns_per_call(s16, sizes[i], 2000000 / (sizes[i] + 64)));
    return 0;
}
