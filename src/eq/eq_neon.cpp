/*
 * eq_neon.cpp - the aarch64 kernel: the cascade of eq_cascade.h over vectors
 * of two doubles, which the compiler turns into Advanced SIMD (NEON)
 * instructions on 2-lane double registers (fmul, fadd, fsub, compares and
 * bit selects). No intrinsics are needed, and none are used: the one body of
 * eq_cascade.h, the same wavefront schedule, flush and non-finite fallback as
 * the x86-64 kernels. The build's -ffp-contract=off keeps every product
 * rounded on its own (no fmla), as the output's definition requires.
 *
 * Compiles to nothing where QV_HAVE_NEON_KERNEL is 0.
 */
#include "eq_neon.h"

#if QV_HAVE_NEON_KERNEL

#include "eq_cascade.h"

namespace qv::eq {

namespace {

template <class Sample, bool Pre>
__attribute__((noinline)) void neon_block(BandFilter (&bands)[kBands], double preamp,
                                          Sample *buffer, int32_t frames, int32_t channels) {
    simd_block<f64x2, Pre>(bands, preamp, buffer, frames, channels);
}

void neon_f32(BandFilter (&bands)[kBands], double preamp, float *buffer, int32_t frames,
              int32_t channels) {
    finite_block<float, neon_block<float, false>, neon_block<float, true>>(bands, preamp, buffer,
                                                                           frames, channels);
}

void neon_s16(BandFilter (&bands)[kBands], double preamp, int16_t *buffer, int32_t frames,
              int32_t channels) {
    finite_block<int16_t, neon_block<int16_t, false>, neon_block<int16_t, true>>(
        bands, preamp, buffer, frames, channels);
}

} // namespace

const Kernel k_neon_kernel = {neon_f32, neon_s16};

} // namespace qv::eq

#endif // QV_HAVE_NEON_KERNEL
