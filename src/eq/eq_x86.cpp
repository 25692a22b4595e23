/*
 * eq_x86.cpp - the x86-64 kernels: the cascade of eq_cascade.h compiled once
 * per target (the one body, simd_block<V>, inlined into a plain SSE2 entry
 * point and into one built for AVX2), the processor check, and the SSE2
 * conversions between buffers and blocks.
 *
 * Only this file includes <cpuid.h> and <immintrin.h>; it compiles to nothing
 * where QV_HAVE_X86_KERNELS is 0. The AVX2 entry point is reached only after
 * cpu_has_avx2() (eq_dispatch.cpp).
 */
#include "eq_x86.h"

#if QV_HAVE_X86_KERNELS

#include <cpuid.h>
#include <immintrin.h>

#include "eq_cascade.h"
#include "eq_convert.h"

namespace qv::eq {

void sse2_block(BandFilter (&bands)[kBands], const double *in, float *out, int32_t frames,
                int32_t channels) {
    simd_block<f64x2>(bands, in, out, frames, channels);
}

__attribute__((target("avx2"))) void avx2_block(BandFilter (&bands)[kBands], const double *in,
                                                float *out, int32_t frames, int32_t channels) {
    simd_block<f64x4>(bands, in, out, frames, channels);
}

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

bool widen(double *in, const float *p, int32_t n) noexcept {
    int32_t i = 0;
    const __m128i exponent = _mm_set1_epi32(static_cast<int>(kFloatExponentBits));
    __m128i special = _mm_setzero_si128(); // lanes that met an all-ones exponent
    for (; i + 4 <= n; i += 4) {
        const __m128 f = _mm_loadu_ps(p + i);
        const __m128i e = _mm_and_si128(_mm_castps_si128(f), exponent);
        special = _mm_or_si128(special, _mm_cmpeq_epi32(e, exponent));
        _mm_storeu_pd(in + i, _mm_cvtps_pd(f));
        _mm_storeu_pd(in + i + 2, _mm_cvtps_pd(_mm_movehl_ps(f, f)));
    }
    bool finite = _mm_movemask_epi8(special) == 0;
    for (; i < n; ++i) {
        finite = finite && finite_bits(p[i]);
        in[i] = p[i];
    }
    return finite;
}

bool widen(double *in, const int16_t *p, int32_t n) noexcept {
    int32_t i = 0;
    const __m128 scale = _mm_set1_ps(kS16In);
    for (; i + 8 <= n; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
        const __m128 flo = _mm_mul_ps(_mm_cvtepi32_ps(lo), scale);
        const __m128 fhi = _mm_mul_ps(_mm_cvtepi32_ps(hi), scale);
        _mm_storeu_pd(in + i, _mm_cvtps_pd(flo));
        _mm_storeu_pd(in + i + 2, _mm_cvtps_pd(_mm_movehl_ps(flo, flo)));
        _mm_storeu_pd(in + i + 4, _mm_cvtps_pd(fhi));
        _mm_storeu_pd(in + i + 6, _mm_cvtps_pd(_mm_movehl_ps(fhi, fhi)));
    }
    for (; i < n; ++i) in[i] = static_cast<float>(p[i]) * kS16In;
    return true;
}

// Clamped results times 32767 are within the int16 range, so the saturating
// pack only narrows; the conversion rounds to nearest even like lrintf.
void store_back(int16_t *p, const float *out, int32_t n) noexcept {
    int32_t i = 0;
    const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
    const __m128 scale = _mm_set1_ps(32767.0f);
    for (; i + 8 <= n; i += 8) {
        const __m128 lo = _mm_max_ps(_mm_min_ps(_mm_loadu_ps(out + i), one), minus_one);
        const __m128 hi = _mm_max_ps(_mm_min_ps(_mm_loadu_ps(out + i + 4), one), minus_one);
        const __m128i r = _mm_packs_epi32(_mm_cvtps_epi32(_mm_mul_ps(lo, scale)),
                                          _mm_cvtps_epi32(_mm_mul_ps(hi, scale)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), r);
    }
    for (; i < n; ++i) p[i] = s16_from_float(out[i]);
}

} // namespace qv::eq

#endif // QV_HAVE_X86_KERNELS
