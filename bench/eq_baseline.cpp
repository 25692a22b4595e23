// The plain per-sample equalizer cascade (see eq_baseline.h).
#include "eq_baseline.h"

void baseline_init(BaselineEq &eq, const double gains_db[8], int rate_hz) {
    eq.cascade.design(gains_db, rate_hz);
    eq.cascade.clear_history();
}

void baseline_reset(BaselineEq &eq) { eq.cascade.clear_history(); }

// The buffer is filtered in place, and the history stays in `eq` between calls, so consecutive
// calls continue one stream until baseline_reset or baseline_init clears it.
void baseline_process_f32(BaselineEq &eq, float *buffer, int frames, int channels) {
    eqmodel::run_f32(eq.cascade, buffer, frames, channels);
}

void baseline_process_s16(BaselineEq &eq, int16_t *buffer, int frames, int channels) {
    eqmodel::run_s16(eq.cascade, buffer, frames, channels);
}
