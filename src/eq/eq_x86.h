/*
 * eq_x86.h - the x86-64 kernels and the processor check that chooses
 * between them; declared only when the build compiles them
 * (QV_HAVE_X86_KERNELS, eq_platform.h).
 */
#ifndef QV_EQ_X86_H
#define QV_EQ_X86_H

#include <cstdint>

#include "eq_platform.h"
#include "eq_kernel.h"
#include "eq_state.h"

#if QV_HAVE_X86_KERNELS

namespace qv::eq {

// The cascade in vectors of two doubles (SSE2, any x86-64 processor).
extern const Kernel k_sse2_kernel;

// The cascade in vectors of four doubles; only where cpu_has_avx2().
extern const Kernel k_avx2_kernel;

// True when the processor and the operating system run AVX2 code.
bool cpu_has_avx2() noexcept;

} // namespace qv::eq

#endif // QV_HAVE_X86_KERNELS

#endif // QV_EQ_X86_H
