/*
 * eq_neon.h - the aarch64 kernel; declared only when the build compiles it
 * (QV_HAVE_NEON_KERNEL, eq_platform.h).
 */
#ifndef QV_EQ_NEON_H
#define QV_EQ_NEON_H

#include <cstdint>

#include "eq_platform.h"
#include "eq_kernel.h"
#include "eq_state.h"

#if QV_HAVE_NEON_KERNEL

namespace qv::eq {

// The cascade in vectors of two doubles (Advanced SIMD, any aarch64 core).
extern const Kernel k_neon_kernel;

} // namespace qv::eq

#endif // QV_HAVE_NEON_KERNEL

#endif // QV_EQ_NEON_H
