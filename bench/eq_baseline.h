/*
 * eq_baseline.h - the equalizer cascade written the plain way, as the yardstick
 * the benchmark measures the library against.
 *
 * Every sample, frame by frame and channel by channel, runs through the eight
 * peaking bands one after the other. It computes what the library computes,
 * bit for bit, from its own copy of the band design and state.
 */
#ifndef EQ_BASELINE_H
#define EQ_BASELINE_H

#include <cstdint>

struct BaselineEq {
    double b0[8], b1[8], b2[8], a1[8], a2[8];      // normalized by a0
    double x1[8][8], x2[8][8], y1[8][8], y2[8][8]; // [band][channel]
};

// Designs the eight bands for `gains_db` at `rate_hz` and clears the history.
void baseline_init(BaselineEq &eq, const double gains_db[8], int rate_hz);

void baseline_process_f32(BaselineEq &eq, float *buffer, int frames, int channels);
void baseline_process_s16(BaselineEq &eq, int16_t *buffer, int frames, int channels);

#endif // EQ_BASELINE_H
