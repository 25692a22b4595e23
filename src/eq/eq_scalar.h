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

// The processing calls hand the kernels at most kBlockFrames frames at a
// time, whatever the channel count: a SIMD kernel keeps a block's results on
// the stack until it knows the block met no non-finite value, and its
// wavefront fills and drains once per block, so blocks are long.
constexpr int32_t kBlockFrames = 1024;

// Band outputs of magnitude below kFlush are stored as +0.0.
constexpr double kFlush = 1e-20;

// Runs sample `s` of channel `channel`, times `preamp` (no multiply at 1.0),
// through the eight bands.
float process_one(BandFilter (&bands)[kBands], double preamp, int channel, float s) noexcept;

// Runs channels [c0, c1) of `frames` frames (`channels` samples per frame)
// of the buffer through process_one, in place: the plain loop, and the
// fallback of the SIMD kernels (which leave a group's channels untouched until
// they commit them).
void scalar_channels(BandFilter (&bands)[kBands], double preamp, float *buffer, int32_t frames,
                     int32_t channels, int c0, int c1) noexcept;
void scalar_channels(BandFilter (&bands)[kBands], double preamp, int16_t *buffer, int32_t frames,
                     int32_t channels, int c0, int c1) noexcept;

// How often the SIMD kernels have given samples to scalar_channels, for the
// test hooks (qveq_internal.h): whole blocks whose input held a NaN or
// infinite sample, and channel groups run again because a band output
// overflowed. Only the fallback paths count; the SIMD pass never touches it.
struct FallbackCounts {
    uint64_t non_finite_blocks;
    uint64_t overflowed_groups;
};
extern FallbackCounts g_fallbacks;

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

// The kernel of the plain per-sample loop.
extern const Kernel k_scalar_kernel;

} // namespace qv::eq

#endif // QV_EQ_SCALAR_H
