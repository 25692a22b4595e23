/*
 * eq_convert.h - the sample formats at the caller's buffer: how a sample
 * enters the bands and how a result leaves them, and the finiteness check that
 * sends a block with a NaN or infinite sample to the scalar path.
 *
 * The int16 rules are those of the plain loop: in, float(s) * 2^-15 in single
 * precision; out, clamp to [-1, 1], times 32767 in single precision, rounded
 * to an integer by lrintf, in the caller's rounding mode (to nearest even
 * unless the caller sets another; the library never changes it). The SIMD
 * kernels apply the same rules to several samples at once, rounding with the
 * processor's conversion that follows the mode (frame_floats, store_frame and
 * round_to_ints, eq_vector.h).
 */
#ifndef QV_EQ_CONVERT_H
#define QV_EQ_CONVERT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qv::eq {

constexpr float kS16In = 0.000030517578125f; // 2^-15

// A float is infinite or NaN exactly when its exponent bits are all set.
constexpr uint32_t kFloatExponentBits = 0x7f800000u;

// One result as an int16 sample.
inline int16_t s16_from_float(float r) noexcept {
    if (r > 1.0f) r = 1.0f;
    if (r < -1.0f) r = -1.0f;
    return static_cast<int16_t>(std::lrintf(r * 32767.0f));
}

// A buffer sample as the float that enters band 0 (widened to double there).
inline float sample_in(float s) noexcept { return s; }
inline float sample_in(int16_t s) noexcept { return static_cast<float>(s) * kS16In; }

// A result into the buffer.
inline void sample_out(float *p, float r) noexcept { *p = r; }
inline void sample_out(int16_t *p, float r) noexcept { *p = s16_from_float(r); }

// True when the n samples at p are all finite (always for int16), told with
// integer operations only, so that a NaN raises no floating-point exception
// flag. The exponent bits plus one in their lowest place carry into the sign
// bit exactly when they are all set. One pass with no early exit, always
// inlined, so that each kernel's compiler vectorizes it for the kernel's own
// target (eight samples an operation with AVX2).
inline __attribute__((always_inline)) bool all_finite(const float *p, std::size_t n) noexcept {
    constexpr uint32_t kExponentLow = 0x00800000u;
    uint32_t carried = 0;
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, p + i, sizeof bits);
        carried |= (bits & kFloatExponentBits) + kExponentLow;
    }
    return (carried & 0x80000000u) == 0;
}
inline bool all_finite(const int16_t *, std::size_t) noexcept { return true; }

} // namespace qv::eq

#endif // QV_EQ_CONVERT_H
