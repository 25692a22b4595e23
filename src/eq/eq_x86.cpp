/*
 * eq_x86.cpp - the x86-64 kernels: the cascade of eq_cascade.h compiled once
 * per target (the one body, simd_block<V>, in plain SSE2 functions and in
 * ones built for AVX2, one per sample format, each reached through an entry
 * point that checks the block's samples first, finite_block), with the steady
 * steps of the AVX2 two-channel ring in assembly (eq_x86_ring.h, unless the
 * build turns the assembly off), and the processor check.
 *
 * Only this file includes <cpuid.h>; it compiles to nothing
 * where QV_HAVE_X86_KERNELS is 0. The AVX2 entry point is reached only after
 * cpu_has_avx2() (eq_dispatch.cpp).
 */
#include "eq_x86.h"

#if QV_HAVE_X86_KERNELS

#include <cpuid.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "eq_cascade.h"
#if QV_HAVE_KERNEL_ASM
#include "eq_x86_ring.h"
#endif

namespace qv::eq {

namespace {

template <class Sample, bool Pre>
__attribute__((noinline)) void sse2_block(BandFilter (&bands)[kBands], double preamp,
                                          Sample *buffer, int32_t frames, int32_t channels) {
    simd_block<f64x2, Pre>(bands, preamp, buffer, frames, channels);
}

template <class Sample, bool Pre>
__attribute__((target("avx2"), noinline)) void avx2_block(BandFilter (&bands)[kBands],
                                                          double preamp, Sample *buffer,
                                                          int32_t frames, int32_t channels) {
    simd_block<f64x4, Pre>(bands, preamp, buffer, frames, channels);
}

void sse2_f32(BandFilter (&bands)[kBands], double preamp, float *buffer, int32_t frames,
              int32_t channels) {
    finite_block<float, sse2_block<float, false>, sse2_block<float, true>>(bands, preamp, buffer,
                                                                           frames, channels);
}

void sse2_s16(BandFilter (&bands)[kBands], double preamp, int16_t *buffer, int32_t frames,
              int32_t channels) {
    finite_block<int16_t, sse2_block<int16_t, false>, sse2_block<int16_t, true>>(
        bands, preamp, buffer, frames, channels);
}

__attribute__((target("avx2"))) void avx2_f32(BandFilter (&bands)[kBands], double preamp,
                                              float *buffer, int32_t frames, int32_t channels) {
    finite_block<float, avx2_block<float, false>, avx2_block<float, true>>(bands, preamp, buffer,
                                                                           frames, channels);
}

__attribute__((target("avx2"))) void avx2_s16(BandFilter (&bands)[kBands], double preamp,
                                              int16_t *buffer, int32_t frames, int32_t channels) {
    finite_block<int16_t, avx2_block<int16_t, false>, avx2_block<int16_t, true>>(
        bands, preamp, buffer, frames, channels);
}

} // namespace

const Kernel k_sse2_kernel = {sse2_f32, sse2_s16};
const Kernel k_avx2_kernel = {avx2_f32, avx2_s16};

// AVX2 needs the instructions (CPUID leaf 7) and an operating system that
// saves the YMM registers (OSXSAVE, and XCR0 bits 1 and 2). Asked directly
// rather than through __builtin_cpu_supports, whose runtime support runs a
// constructor at load.
bool cpu_has_avx2() noexcept {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 6u) != 6u) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

} // namespace qv::eq

#endif // QV_HAVE_X86_KERNELS
