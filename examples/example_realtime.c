/*
 * example_realtime.c - a callback-style host of libqv: an audio thread
 * equalizes a stereo stream in 256-frame buffers, as an audio callback would,
 * while a UI thread picks presets and moves a gain. The callback takes no
 * lock: the equalizer hands each processing call a complete set of settings,
 * and with a 10 ms transition every change is crossfaded, so it is heard
 * without a click. Prints what each thread did, and the largest step between
 * two output samples (a click shows as a large one).
 */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qveq.h"

enum { kRate = 48000, kFrames = 256, kChannels = 2, kBuffers = 400 };

static volatile int g_done = 0;

static void sleep_ms(long ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

/* The audio callback: no lock, no allocation, no system call in qv. */
static void audio_callback(float *buffer, int32_t frames) {
    if (qveq_process_f32(buffer, frames, kChannels) != QV_OK)
        buffer[0] = 0.0f; /* cannot happen with these arguments */
}

static void *audio_thread(void *arg) {
    static float buffer[kFrames * kChannels];
    double *largest_step = (double *)arg;
    float last = 0.0f;
    long n = 0;
    int b, f;
    /* The first qveq call of a thread may set up its thread-local storage:
     * make it before the stream starts. */
    (void)qveq_last_error();
    for (b = 0; b < kBuffers; ++b) {
        for (f = 0; f < kFrames; ++f, ++n) {
            const float s = (float)(0.25 * sin(6.283185307179586 * 440.0 * (double)n / kRate));
            buffer[f * kChannels] = buffer[f * kChannels + 1] = s;
        }
        audio_callback(buffer, kFrames);
        for (f = 0; f < kFrames; ++f) {
            const double step = fabs((double)buffer[f * kChannels] - last);
            if (step > *largest_step) *largest_step = step;
            last = buffer[f * kChannels];
        }
        sleep_ms(1); /* the device's pace, roughly */
    }
    g_done = 1;
    return NULL;
}

static void *ui_thread(void *arg) {
    static const char *const presets[] = {"PS_rock", "PS_pop", "PS_none", "PS_jazz"};
    int *changes = (int *)arg;
    int i = 0;
    while (!g_done) {
        if (qveq_set_preset(presets[i % 4]) != QV_OK)
            fprintf(stderr, "qveq_set_preset: %s\n", qveq_last_error());
        if (i % 3 == 2) qveq_set_gain(2, 6.0);
        ++i;
        ++*changes;
        sleep_ms(40);
    }
    return NULL;
}

int main(void) {
    pthread_t audio, ui;
    double largest_step = 0.0;
    int changes = 0;
    if (qveq_set_sample_rate(kRate) != QV_OK || qveq_set_transition_ms(10.0) != QV_OK) {
        fprintf(stderr, "qv: %s\n", qveq_last_error());
        return 1;
    }
    pthread_create(&audio, NULL, audio_thread, &largest_step);
    pthread_create(&ui, NULL, ui_thread, &changes);
    pthread_join(audio, NULL);
    pthread_join(ui, NULL);
    printf("qv %s: %d buffers of %d frames processed while the UI thread made %d changes\n",
           QV_VERSION_STRING, kBuffers, kFrames, changes);
    printf("largest step between two output samples: %.4f\n", largest_step);
    return 0;
}
