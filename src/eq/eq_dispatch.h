/*
 * eq_dispatch.h - which block kernel runs the processing calls.
 *
 * The first processing call picks the fastest kernel this build and this
 * processor offer; the test hooks of qveq_internal.h can pin another.
 */
#ifndef QV_EQ_DISPATCH_H
#define QV_EQ_DISPATCH_H

#include <cstdint>

#include "eq_state.h"

namespace qv::eq {

// Runs one block (at most kBlockFrames frames) through the kernel in use
// (see Kernel, eq_kernel.h).
void run_kernel(BandFilter (&bands)[kBands], double preamp, float *buffer, int32_t frames,
                int32_t channels) noexcept;
void run_kernel(BandFilter (&bands)[kBands], double preamp, int16_t *buffer, int32_t frames,
                int32_t channels) noexcept;

} // namespace qv::eq

#endif // QV_EQ_DISPATCH_H
