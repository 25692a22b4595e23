/*
 * eq_kernel.h - the contract between the processing calls and the kernels:
 * how a block is handed over (Kernel) and how long it may be (kBlockFrames).
 *
 * Invariants every kernel keeps:
 *   - It runs the block in place and leaves exactly the output samples and
 *     the history that the plain loop (process_one, eq_scalar.cpp) leaves,
 *     bit for bit, whatever the samples (NaN and infinities included).
 *   - It keeps nothing between calls: what a block needs from the blocks
 *     before is in the band history it is given.
 *   - It never changes the floating-point environment and never allocates.
 */
#ifndef QV_EQ_KERNEL_H
#define QV_EQ_KERNEL_H

#include <cstdint>

#include "eq_state.h"

namespace qv::eq {

// The processing calls hand the kernels at most kBlockFrames frames at a
// time, whatever the channel count: a SIMD kernel keeps a block's results on
// the stack until it knows the block met no non-finite value, and its
// wavefront fills and drains once per block, so blocks are long.
constexpr int32_t kBlockFrames = 1024;

// A kernel: runs `frames` (at most kBlockFrames) frames of `channels`
// interleaved samples of the buffer in place, each times `preamp` (exactly
// 1.0 for none), through `bands`, leaving the history for the next block; one
// function per sample format.
struct Kernel {
    void (*f32)(BandFilter (&bands)[kBands], double preamp, float *buffer, int32_t frames,
                int32_t channels);
    void (*s16)(BandFilter (&bands)[kBands], double preamp, int16_t *buffer, int32_t frames,
                int32_t channels);
};

} // namespace qv::eq

#endif // QV_EQ_KERNEL_H
