/*
 * eq_scalar.h - the scalar definition of the equalizer's output, and the
 * block kernel built on it.
 *
 * process_one() defines the output: every other kernel must give the same
 * numbers bit for bit (see eq_cascade.h for why they can). The kernel
 * contract itself is in eq_kernel.h.
 */
#ifndef QV_EQ_SCALAR_H
#define QV_EQ_SCALAR_H

#include <cstdint>

#include "eq_kernel.h"
#include "eq_state.h"

namespace qv::eq {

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

// The kernel of the plain per-sample loop.
extern const Kernel k_scalar_kernel;

} // namespace qv::eq

#endif // QV_EQ_SCALAR_H
