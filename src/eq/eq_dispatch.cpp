/*
 * eq_dispatch.cpp - the kernel dispatch and the engine's test hooks
 * (qveq_internal.h).
 *
 * Invariant: g_block_kernel is the resolver or a kernel this build compiled
 * and this processor runs. It starts at the resolver (constant
 * initialisation: nothing runs at load), which on the first processing call
 * picks the fastest kernel and replaces itself.
 */
#include "eq_dispatch.h"

#include <cstring>

#include "eq_neon.h"
#include "eq_platform.h"
#include "eq_scalar.h"
#include "eq_x86.h"
#include "qveq_internal.h"

namespace qv::eq {

namespace {

void resolve_block_kernel(BandFilter (&bands)[kBands], const double *in, float *out, int32_t frames,
                          int32_t channels);

BlockKernel g_block_kernel = resolve_block_kernel;

bool kernel_available(EqKernel kernel) noexcept {
    switch (kernel) {
    case EqKernel::automatic:
    case EqKernel::scalar:
        return true;
    case EqKernel::sse2:
        return QV_HAVE_X86_KERNELS;
    case EqKernel::avx2:
#if QV_HAVE_X86_KERNELS
        return cpu_has_avx2();
#else
        return false;
#endif
    case EqKernel::neon:
        return QV_HAVE_NEON_KERNEL;
    }
    return false;
}

// The function of an available kernel; automatic is the fastest available.
BlockKernel kernel_function(EqKernel kernel) noexcept {
    switch (kernel) {
    case EqKernel::scalar:
        return scalar_block;
#if QV_HAVE_X86_KERNELS
    case EqKernel::sse2:
        return sse2_block;
    case EqKernel::avx2:
        return avx2_block;
#endif
#if QV_HAVE_NEON_KERNEL
    case EqKernel::neon:
        return neon_block;
#endif
    default: // automatic; kernel_available() refuses kernels this build lacks
        break;
    }
#if QV_HAVE_X86_KERNELS
    return cpu_has_avx2() ? avx2_block : sse2_block;
#elif QV_HAVE_NEON_KERNEL
    return neon_block;
#else
    return scalar_block;
#endif
}

EqKernel kernel_of(BlockKernel function) noexcept {
#if QV_HAVE_X86_KERNELS
    if (function == sse2_block) return EqKernel::sse2;
    if (function == avx2_block) return EqKernel::avx2;
#endif
#if QV_HAVE_NEON_KERNEL
    if (function == neon_block) return EqKernel::neon;
#endif
    (void)function;
    return EqKernel::scalar;
}

void resolve_block_kernel(BandFilter (&bands)[kBands], const double *in, float *out, int32_t frames,
                          int32_t channels) {
    g_block_kernel = kernel_function(EqKernel::automatic);
    g_block_kernel(bands, in, out, frames, channels);
}

} // namespace

void run_block(BandFilter (&bands)[kBands], const double *in, float *out, int32_t frames,
               int32_t channels) {
    g_block_kernel(bands, in, out, frames, channels);
}

} // namespace qv::eq

namespace qv {

using eq::g_equalizer;
using eq::kBands;

bool eq_kernel_supported(EqKernel kernel) noexcept { return eq::kernel_available(kernel); }

bool eq_use_kernel(EqKernel kernel) noexcept {
    if (!eq::kernel_available(kernel)) return false;
    eq::g_block_kernel = eq::kernel_function(kernel);
    return true;
}

// A query: before the first processing call it tells what the resolver will
// pick, and leaves the resolver in place.
EqKernel eq_kernel_in_use() noexcept {
    const eq::BlockKernel next = eq::g_block_kernel == eq::resolve_block_kernel
                                     ? eq::kernel_function(EqKernel::automatic)
                                     : eq::g_block_kernel;
    return eq::kernel_of(next);
}

void eq_get_history(EqHistory *history) noexcept {
    for (int b = 0; b < kBands; ++b) {
        const eq::BandFilter &band = g_equalizer.bands[b];
        std::memcpy(history->x1[b], band.x1, sizeof band.x1);
        std::memcpy(history->x2[b], band.x2, sizeof band.x2);
        std::memcpy(history->y1[b], band.y1, sizeof band.y1);
        std::memcpy(history->y2[b], band.y2, sizeof band.y2);
    }
}

void eq_set_history(const EqHistory *history) noexcept {
    for (int b = 0; b < kBands; ++b) {
        eq::BandFilter &band = g_equalizer.bands[b];
        std::memcpy(band.x1, history->x1[b], sizeof band.x1);
        std::memcpy(band.x2, history->x2[b], sizeof band.x2);
        std::memcpy(band.y1, history->y1[b], sizeof band.y1);
        std::memcpy(band.y2, history->y2[b], sizeof band.y2);
    }
}

} // namespace qv
