/*
 * eq_baseline.h - the equalizer cascade written the plain way, as the yardstick
 * the benchmark measures the library against.
 *
 * Every sample, frame by frame and channel by channel, runs through the eight
 * peaking bands one after the other: the shared equalizer model
 * (testsupport/eq_model.h), which computes what the library computes, bit for
 * bit, from its own band design and state.
 */
#ifndef EQ_BASELINE_H
#define EQ_BASELINE_H

#include <cstdint>

#include "eq_model.h"

struct BaselineEq {
    eqmodel::Cascade cascade;
};

// Designs the eight bands for `gains_db` at `rate_hz` and clears the history.
void baseline_init(BaselineEq &eq, const double gains_db[8], int rate_hz);

// Clears the history, as qveq_reset_state does.
void baseline_reset(BaselineEq &eq);

void baseline_process_f32(BaselineEq &eq, float *buffer, int frames, int channels);
void baseline_process_s16(BaselineEq &eq, int16_t *buffer, int frames, int channels);

#endif // EQ_BASELINE_H
