/*
 * eq_convert.h - the passes between a caller's buffer and a block of the
 * engine: widening the samples to double, storing the results back.
 *
 * The int16 rules are those of the plain loop: in, float(s) * 2^-15 in single
 * precision; out, clamp to [-1, 1], times 32767 in single precision, rounded
 * to nearest even (the default rounding, which the library never changes).
 *
 * The plain definitions are in eq_convert.cpp; where the x86 kernels are
 * built (QV_HAVE_X86_KERNELS) eq_x86.cpp defines the widening and the int16
 * store with SSE2 instead, to the same results.
 */
#ifndef QV_EQ_CONVERT_H
#define QV_EQ_CONVERT_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qv::eq {

constexpr float kS16In = 0.000030517578125f; // 2^-15

// A float is infinite or NaN exactly when its exponent bits are all set.
constexpr uint32_t kFloatExponentBits = 0x7f800000u;

inline bool finite_bits(float s) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    return (bits & kFloatExponentBits) != kFloatExponentBits;
}

// One result as an int16 sample.
inline int16_t s16_from_float(float r) noexcept {
    if (r > 1.0f) r = 1.0f;
    if (r < -1.0f) r = -1.0f;
    return static_cast<int16_t>(std::lrintf(r * 32767.0f));
}

// Writes the n samples at p, as doubles, to `in`. Returns true when every
// sample is finite (always for int16), telling with integer operations only,
// so that a NaN raises no floating-point exception flag.
bool widen(double *in, const float *p, int32_t n) noexcept;
bool widen(double *in, const int16_t *p, int32_t n) noexcept;

// Stores the n results in `out` back to the buffer at p.
void store_back(float *p, const float *out, int32_t n) noexcept;
void store_back(int16_t *p, const float *out, int32_t n) noexcept;

} // namespace qv::eq

#endif // QV_EQ_CONVERT_H
