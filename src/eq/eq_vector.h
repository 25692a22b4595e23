/*
 * eq_vector.h - small operations over GCC/Clang vector types of 2 or 4
 * doubles, for the cascade (eq_cascade.h). Almost architecture-free: the
 * compilers' vector extensions, which any target that has the vector width
 * compiles (x86-64 into SSE2 or AVX2 instructions, aarch64 into NEON ones).
 * Two operations state their x86 instruction for GCC, which would otherwise
 * pick a slower form (clear, widen4), and the rounding of int16 results
 * names each processor's conversion by the rounding mode (round_to_ints),
 * which the vector extensions do not offer.
 *
 * Everything here is always inlined into a kernel's entry point, so no vector
 * crosses a call and GCC's -Wpsabi note (on passing 32-byte vectors) does not
 * apply. GCC prints it at the end of the translation unit, where no
 * diagnostic pragma reaches, so the kernel sources are compiled with
 * -Wno-psabi (QV_EQ_KERNEL_SOURCES in CMakeLists.txt).
 */
#ifndef QV_EQ_VECTOR_H
#define QV_EQ_VECTOR_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "eq_convert.h"
#include "eq_platform.h"
#include "eq_scalar.h"

#define QV_INLINE inline __attribute__((always_inline))

namespace qv::eq {

typedef double f64x2 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef int64_t i64x2 __attribute__((vector_size(16)));
typedef int64_t i64x4 __attribute__((vector_size(32)));
typedef float f32x2 __attribute__((vector_size(8)));
typedef float f32x4 __attribute__((vector_size(16)));
typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x2 __attribute__((vector_size(8)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef int16_t i16x2 __attribute__((vector_size(4)));
typedef int16_t i16x4 __attribute__((vector_size(8)));
typedef int16_t i16x8 __attribute__((vector_size(16)));

template <class V> struct VecTraits;
template <> struct VecTraits<f64x2> {
    static constexpr int kLanes = 2;
    using Mask = i64x2;
    using Floats = f32x2;
};
template <> struct VecTraits<f64x4> {
    static constexpr int kLanes = 4;
    using Mask = i64x4;
    using Floats = f32x4;
};

// L samples of one frame: floats, and the integer types of their conversion
// to int16 (plain scalars for L = 1).
template <int L> struct FrameTypes;
template <> struct FrameTypes<1> {
    using Floats = float;
    using Ints = int32_t;
    using Shorts = int16_t;
};
template <> struct FrameTypes<2> {
    using Floats = f32x2;
    using Ints = i32x2;
    using Shorts = i16x2;
};
template <> struct FrameTypes<4> {
    using Floats = f32x4;
    using Ints = i32x4;
    using Shorts = i16x4;
};
template <> struct FrameTypes<8> { // results only, eight at a time
    using Floats = f32x8;
    using Ints = i32x8;
    using Shorts = i16x8;
};

template <class V> QV_INLINE V splat(double x) {
    if constexpr (VecTraits<V>::kLanes == 2)
        return V{x, x};
    else
        return V{x, x, x, x};
}

template <class V> QV_INLINE V load(const double *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Casts between vector types of one size keep the bits.
template <class V> QV_INLINE typename VecTraits<V>::Mask bits(V v) {
    return (typename VecTraits<V>::Mask)v;
}

template <class V> QV_INLINE V from_bits(typename VecTraits<V>::Mask m) { return (V)m; }

// Lanes of `a` where `m` is set, of `b` elsewhere.
template <class V> QV_INLINE V select(typename VecTraits<V>::Mask m, V a, V b) { return m ? a : b; }

// The lanes that process_one flushes to +0.0: |y| < 1e-20 (NaN compares
// false and stays; -0.0 becomes +0.0 as there). The magnitude is the value
// with its sign bit cleared, then one comparison: two operations deep, and
// one fewer than two comparisons and an and (on x86 the comparison shares two
// vector pipes with the multiplications, the and runs on any of four). Its
// ordered comparison signals on NaN; a kernel meets NaN only when a band
// overflows, since blocks with non-finite input are run by the scalar path
// (eq_process.cpp).
template <class V> QV_INLINE V magnitude(V y) {
    using Mask = typename VecTraits<V>::Mask;
    return from_bits<V>(bits(y) & (Mask{} + INT64_MAX));
}
template <class V> QV_INLINE typename VecTraits<V>::Mask tiny(V y) {
    return magnitude(y) < splat<V>(kFlush);
}

// The smaller of each pair of lanes, `low` where either is NaN: the form of
// x86's minpd, which GCC and Clang emit for it (one operation); elsewhere a
// comparison and a select. Its ordered comparison signals on NaN, as tiny's.
template <class V> QV_INLINE V min_lanes(V x, V low) { return x < low ? x : low; }

// Lanes of `v` where `m` is clear, +0.0 where it is set: an and-not. GCC
// turns it into a variable blend (m ? 0 : v) when it sees that the mask comes
// from a comparison, and on x86 a blend runs on the two vector pipes that the
// multiplications need, the and-not on any of four; so with GCC the x86
// kernels state the instruction. (Clang forms it with an and already, and
// refuses a 256-bit asm operand in a function not itself built for AVX.)
template <class V> QV_INLINE V clear(typename VecTraits<V>::Mask m, V v) {
#if QV_HAVE_KERNEL_ASM && !defined(__clang__)
    V r;
    if constexpr (VecTraits<V>::kLanes == 4) {
        __asm__("vandnpd %2, %1, %0" : "=x"(r) : "x"(m), "xm"(v));
    } else {
        r = from_bits<V>(m);
        __asm__("andnpd %1, %0" : "+x"(r) : "xm"(v));
    }
    return r;
#else
    return from_bits<V>(~m & bits(v));
#endif
}

// |y| < 1e-20 becomes +0.0, as in process_one.
template <class V> QV_INLINE V flush(V y) { return clear<V>(tiny(y), y); }

// The lanes that are finite (neither infinite nor NaN). Equality comparisons
// are quiet (a NaN operand raises no exception flag), unlike the ordered ones
// (<, >): the history may hold a NaN here.
template <class V> QV_INLINE typename VecTraits<V>::Mask finite(V v) {
    return (v == v) & (v != splat<V>(HUGE_VAL)) & (v != splat<V>(-HUGE_VAL));
}

template <class V> QV_INLINE bool all(typename VecTraits<V>::Mask m) {
    bool ok = true;
    for (int i = 0; i < VecTraits<V>::kLanes; ++i) ok = ok && m[i] != 0;
    return ok;
}

// True when every lane of `v` is at least `bound` (and none is NaN).
template <class V> QV_INLINE bool all_at_least(V v, double bound) {
    return all<V>(v >= splat<V>(bound));
}

// The first vector of a ring step: the new frame's L samples in the bottom L
// lanes (`fresh`'s bottom lanes; its others are ignored), and above them the
// bottom lanes of `prev`, every lane moved up by L. Taking the new samples
// from the bottom lanes keeps this to one or two shuffles on the ring's path.
template <int L> QV_INLINE f64x2 shift_in(f64x2 fresh, f64x2 prev) {
    static_assert(L == 1, "two lanes shift by one");
    return __builtin_shufflevector(fresh, prev, 0, 2);
}
template <int L> QV_INLINE f64x4 shift_in(f64x4 fresh, f64x4 prev) {
    if constexpr (L == 1)
        return __builtin_shufflevector(fresh, prev, 0, 4, 5, 6);
    else
        return __builtin_shufflevector(fresh, prev, 0, 1, 4, 5);
}

// L floats of one frame.
template <int L> QV_INLINE typename FrameTypes<L>::Floats frame_floats(const float *p) {
    typename FrameTypes<L>::Floats f;
    std::memcpy(&f, p, sizeof f);
    return f;
}
// L int16 results before the conversion to integers (the clamped results
// times 32767, at most 32767 in magnitude) rounded to integers as lrintf
// rounds them: in the rounding mode of the floating-point environment, which
// is the caller's (to nearest even unless the caller has changed it; the
// library never does). Each processor has an instruction that converts by
// that mode: on x86-64 cvtps2dq and cvtss2si (MXCSR's rounding control, which
// lrintf follows there), on aarch64 frintx (FPCR's rounding mode; the
// conversion of the integer it gives is exact). Adding and taking away
// 1.5 * 2^23 rounds by the mode as well, but toward zero it rounds negative
// values down, and it takes two operations more than the conversion.
template <int L>
QV_INLINE typename FrameTypes<L>::Ints round_to_ints(typename FrameTypes<L>::Floats r) {
    using Ints = typename FrameTypes<L>::Ints;
    if constexpr (L == 8) {
#if QV_HAVE_KERNEL_ASM && !defined(__clang__)
        // Eight results are formed only in the AVX2 kernel (eq_cascade.h,
        // commit_group). Clang refuses a 256-bit asm operand in a function not
        // itself built for AVX, and takes the two halves below.
        Ints i;
        __asm__("vcvtps2dq %1, %0" : "=x"(i) : "xm"(r));
        return i;
#else
        const i32x4 lo = round_to_ints<4>(__builtin_shufflevector(r, r, 0, 1, 2, 3));
        const i32x4 hi = round_to_ints<4>(__builtin_shufflevector(r, r, 4, 5, 6, 7));
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
    }
#if defined(__x86_64__)
    else if constexpr (L == 1) {
        return _mm_cvtss_si32(_mm_set_ss(r));
    } else if constexpr (L == 2) {
        const i32x4 i = (i32x4)_mm_cvtps_epi32((__m128)__builtin_shufflevector(r, r, 0, 1, 0, 1));
        return __builtin_shufflevector(i, i, 0, 1);
    } else {
        return (Ints)_mm_cvtps_epi32((__m128)r);
    }
#elif defined(__aarch64__)
    else if constexpr (L == 1) {
        return static_cast<int32_t>(__builtin_rintf(r));
    } else if constexpr (L == 2) {
        return __builtin_convertvector((f32x2)vrndx_f32((float32x2_t)r), Ints);
    } else {
        return __builtin_convertvector((f32x4)vrndxq_f32((float32x4_t)r), Ints);
    }
#else
#error "round_to_ints: no conversion by the rounding mode for this processor"
#endif
}

// L results of one frame into the buffer (sample_out, eq_convert.h): float
// results as they are, int16 ones clamped to [-1, 1], times 32767 in single
// precision and rounded by round_to_ints.
template <int L> QV_INLINE void store_frame(float *p, typename FrameTypes<L>::Floats f) {
    std::memcpy(p, &f, sizeof f);
}
template <int L> QV_INLINE void store_frame(int16_t *p, typename FrameTypes<L>::Floats f) {
    using T = FrameTypes<L>;
    const typename T::Floats one = typename T::Floats{} + 1.0f;
    typename T::Floats r = f > one ? one : f;
    r = r < -one ? -one : r;
    const typename T::Ints i = round_to_ints<L>(r * 32767.0f);
    if constexpr (L == 1) {
        *p = static_cast<int16_t>(i);
    } else {
        const typename T::Shorts s = __builtin_convertvector(i, typename T::Shorts);
        std::memcpy(p, &s, sizeof s);
    }
}

// Four floats or four int32s as doubles. GCC lowers the generic conversion
// to four lanes as two 128-bit conversions with a trip through the stack; the
// AVX instruction converts all four at once (the AVX2 rows of four and
// eight channels, docs/performance.md).
template <class F> QV_INLINE f64x4 widen4(F f) {
#if QV_HAVE_KERNEL_ASM && !defined(__clang__)
    f64x4 r;
    if constexpr (std::is_same_v<F, f32x4>)
        __asm__("vcvtps2pd %1, %0" : "=x"(r) : "xm"(f));
    else
        __asm__("vcvtdq2pd %1, %0" : "=x"(r) : "xm"(f));
    return r;
#else
    return __builtin_convertvector(f, f64x4);
#endif
}

// L samples of one frame of the buffer, widened to double, as doubles of L
// lanes (a plain double for L = 1). An int16 sample s enters as float(s) *
// 2^-15 in single precision, which is exact, so it equals double(s) * 2^-15
// and is formed that way: one conversion from int32 straight to double.
template <class D, int L> QV_INLINE D frame_doubles(const float *p) {
    if constexpr (L == 1)
        return *p;
    else if constexpr (L == 4)
        return widen4(frame_floats<L>(p));
    else
        return __builtin_convertvector(frame_floats<L>(p), D);
}
template <class D, int L> QV_INLINE D frame_doubles(const int16_t *p) {
    using T = FrameTypes<L>;
    typename T::Shorts s;
    std::memcpy(&s, p, sizeof s);
    if constexpr (L == 1)
        return static_cast<double>(s) * static_cast<double>(kS16In);
    else if constexpr (L == 4)
        return widen4(__builtin_convertvector(s, typename T::Ints)) * static_cast<double>(kS16In);
    else
        return __builtin_convertvector(__builtin_convertvector(s, typename T::Ints), D) *
               static_cast<double>(kS16In);
}

// Frame samples of L channels from the buffer, widened to double: all W
// lanes when L = W, otherwise the bottom L lanes (the others are ignored),
// which shift_in takes into the first vector of a ring step.
template <class V, int L, class Sample> QV_INLINE V lanes_from(const Sample *p) {
    constexpr int W = VecTraits<V>::kLanes;
    if constexpr (L == W) {
        return frame_doubles<V, L>(p);
    } else if constexpr (L == 1) {
        V v{};
        v[0] = frame_doubles<double, 1>(p);
        return v;
    } else {
        static_assert(L == 2 && W == 4, "two channels in four lanes");
        const f64x2 pair = frame_doubles<f64x2, 2>(p);
        return __builtin_shufflevector(pair, pair, 0, 1, 0, 1);
    }
}

// Stores the top L lanes of `v`, rounded to float.
template <int L, class V> QV_INLINE void store_top_lanes(float *p, V v) {
    constexpr int W = VecTraits<V>::kLanes;
    if constexpr (L == W) {
        const typename VecTraits<V>::Floats f =
            __builtin_convertvector(v, typename VecTraits<V>::Floats);
        std::memcpy(p, &f, sizeof f);
    } else if constexpr (L == 1) {
        *p = static_cast<float>(v[W - 1]);
    } else {
        const f32x2 f = __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), f32x2);
        std::memcpy(p, &f, sizeof f);
    }
}

} // namespace qv::eq

#endif // QV_EQ_VECTOR_H
