/*
 * eq_convert.cpp - the plain conversions between buffers and blocks (see
 * eq_convert.h; the SSE2 versions are in eq_x86.cpp).
 */
#include "eq_convert.h"

#include <cstddef>
#include <cstring>

#include "eq_platform.h"

namespace qv::eq {

void store_back(float *p, const float *out, int32_t n) noexcept {
    std::memcpy(p, out, sizeof(float) * static_cast<std::size_t>(n));
}

#if !QV_HAVE_X86_KERNELS

bool widen(double *in, const float *p, int32_t n) noexcept {
    bool finite = true;
    for (int32_t i = 0; i < n; ++i) {
        finite = finite && finite_bits(p[i]);
        in[i] = p[i];
    }
    return finite;
}

bool widen(double *in, const int16_t *p, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) in[i] = static_cast<float>(p[i]) * kS16In;
    return true;
}

void store_back(int16_t *p, const float *out, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) p[i] = s16_from_float(out[i]);
}

#endif // !QV_HAVE_X86_KERNELS

} // namespace qv::eq
