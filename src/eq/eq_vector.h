/*
 * eq_vector.h - small operations over GCC/Clang vector types of 2 or 4
 * doubles, for the cascade (eq_cascade.h). Architecture-free: no intrinsics,
 * only the compilers' vector extensions, so any target that has the vector
 * width compiles them (x86-64 into SSE2 or AVX2 instructions, aarch64 into
 * NEON ones).
 *
 * Everything here is always inlined into a kernel's entry point, so no vector
 * crosses a call and -Wpsabi's ABI notes do not apply; they are reported
 * where templates are instantiated, at the end of the including file, so the
 * note is turned off for the rest of that file.
 */
#ifndef QV_EQ_VECTOR_H
#define QV_EQ_VECTOR_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "eq_scalar.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#define QV_INLINE inline __attribute__((always_inline))

namespace qv::eq {

typedef double f64x2 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef int64_t i64x2 __attribute__((vector_size(16)));
typedef int64_t i64x4 __attribute__((vector_size(32)));
typedef float f32x2 __attribute__((vector_size(8)));
typedef float f32x4 __attribute__((vector_size(16)));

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

// |y| < 1e-20 becomes +0.0, as in process_one; NaN compares false and stays.
// The flush sits on every recurrence chain, so it is written to compile to
// floating-point operations only (negate, max, compare, and-not): integer
// bit operations on the same registers would add a domain-crossing delay on
// common x86 cores. Its ordered comparisons signal on NaN; a kernel meets NaN
// only when a band overflows, since blocks with non-finite input are run by
// the scalar path (eq_process.cpp).
template <class V> QV_INLINE V flush(V y) {
    const V minus_y = -y;
    const V magnitude = y > minus_y ? y : minus_y;
    return magnitude < splat<V>(kFlush) ? splat<V>(0.0) : y;
}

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

// [prev's last L lanes, cur's first lanes]: every lane moves up by L, and the
// lanes freed at the bottom come from the top of `prev`.
template <int L> QV_INLINE f64x2 shift_in(f64x2 prev, f64x2 cur) {
    static_assert(L == 1, "two lanes shift by one");
    return __builtin_shufflevector(prev, cur, 1, 2);
}
template <int L> QV_INLINE f64x4 shift_in(f64x4 prev, f64x4 cur) {
    if constexpr (L == 1)
        return __builtin_shufflevector(prev, cur, 3, 4, 5, 6);
    else
        return __builtin_shufflevector(prev, cur, 2, 3, 4, 5);
}

// Frame samples of L channels in the top L lanes (the other lanes are
// ignored): what shift_in moves into the bottom lanes of the first vector.
template <class V, int L> QV_INLINE V top_lanes_from(const double *p) {
    if constexpr (L == 1) {
        return splat<V>(*p);
    } else {
        static_assert(L == 2 && VecTraits<V>::kLanes == 4, "two channels in four lanes");
        const f64x2 pair = load<f64x2>(p);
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

// Stores the top L lanes of `v`.
template <int L, class V> QV_INLINE void store_top_lanes(double *p, V v) {
    constexpr int W = VecTraits<V>::kLanes;
    if constexpr (L == W) {
        std::memcpy(p, &v, sizeof v);
    } else if constexpr (L == 1) {
        *p = v[W - 1];
    } else {
        const f64x2 top = __builtin_shufflevector(v, v, 2, 3);
        std::memcpy(p, &top, sizeof top);
    }
}

} // namespace qv::eq

#endif // QV_EQ_VECTOR_H
