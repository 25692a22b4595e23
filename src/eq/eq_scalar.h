/*
 * eq_scalar.h - the scalar definition of the equalizer's output, and the
 * block kernel built on it.
 *
 * process_one() defines the output: every other kernel must give the same
 * numbers bit for bit (see eq_cascade.h for why they can).
 */
#ifndef QV_EQ_SCALAR_H
#define QV_EQ_SCALAR_H

#include <cstdint>

#include "eq_state.h"

namespace qv::eq {

// A block is at most kBlockSamples samples: its input, widened to double, sits
// on the stack (16 KiB) so that a block can be run again after a non-finite
// value. The SIMD kernels' wavefront fills and drains once per block, so
// blocks are long.
constexpr int32_t kBlockSamples = 2048;

// Band outputs of magnitude below kFlush are stored as +0.0.
constexpr double kFlush = 1e-20;

// Runs sample `s` of channel `channel` through the eight bands.
float process_one(BandFilter (&bands)[kBands], int channel, float s) noexcept;

// Runs channels [c0, c1) of a block of `frames` frames (`channels` samples
// per frame) through process_one: the fallback of the SIMD kernels.
void scalar_channels(BandFilter (&bands)[kBands], const double *in, float *out, int32_t frames,
                     int32_t channels, int c0, int c1) noexcept;

// A block kernel: runs `frames` frames of `channels` interleaved samples from
// `in` into `out` through `bands`, leaving the history for the next block.
using BlockKernel = void (*)(BandFilter (&bands)[kBands], const double *in, float *out,
                             int32_t frames, int32_t channels);

// The block kernel of the plain per-sample loop.
void scalar_block(BandFilter (&bands)[kBands], const double *in, float *out, int32_t frames,
                  int32_t channels);

} // namespace qv::eq

#endif // QV_EQ_SCALAR_H
