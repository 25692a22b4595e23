/*
 * eq_dispatch.cpp - the kernel dispatch, the count of the kernels' fallbacks
 * to the plain loop, and the engine's test hooks (qveq_internal.h).
 *
 * Invariant: g_kernel is the resolver or a kernel this build compiled and
 * this processor runs. It starts at the resolver (constant
 * initialisation: nothing runs at load), which on the first processing call
 * picks the fastest kernel and replaces itself.
 */
#include "eq_dispatch.h"

#include <cstring>

#include "eq_kernel.h"
#include "eq_neon.h"
#include "eq_platform.h"
#include "eq_process.h"
#include "eq_scalar.h"
#include "eq_fast_path.h"
#include "eq_x86.h"
#include "qveq_internal.h"

namespace qv::eq {

std::atomic<int> g_speculation{kSpeculateByHistory};
SpeculationCounts g_speculation_counts{};

namespace {

void resolve_f32(BandFilter (&bands)[kBands], double preamp, float *buffer, int32_t frames,
                 int32_t channels);
void resolve_s16(BandFilter (&bands)[kBands], double preamp, int16_t *buffer, int32_t frames,
                 int32_t channels);

constexpr Kernel k_resolver = {resolve_f32, resolve_s16};

const Kernel *g_kernel = &k_resolver;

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

// An available kernel; automatic is the fastest available.
const Kernel *kernel_for(EqKernel kernel) noexcept {
    switch (kernel) {
    case EqKernel::scalar:
        return &k_scalar_kernel;
#if QV_HAVE_X86_KERNELS
    case EqKernel::sse2:
        return &k_sse2_kernel;
    case EqKernel::avx2:
        return &k_avx2_kernel;
#endif
#if QV_HAVE_NEON_KERNEL
    case EqKernel::neon:
        return &k_neon_kernel;
#endif
    default: // automatic; kernel_available() refuses kernels this build lacks
        break;
    }
#if QV_HAVE_X86_KERNELS
    return cpu_has_avx2() ? &k_avx2_kernel : &k_sse2_kernel;
#elif QV_HAVE_NEON_KERNEL
    return &k_neon_kernel;
#else
    return &k_scalar_kernel;
#endif
}

EqKernel kernel_of(const Kernel *kernel) noexcept {
#if QV_HAVE_X86_KERNELS
    if (kernel == &k_sse2_kernel) return EqKernel::sse2;
    if (kernel == &k_avx2_kernel) return EqKernel::avx2;
#endif
#if QV_HAVE_NEON_KERNEL
    if (kernel == &k_neon_kernel) return EqKernel::neon;
#endif
    (void)kernel;
    return EqKernel::scalar;
}

void resolve_f32(BandFilter (&bands)[kBands], double preamp, float *buffer, int32_t frames,
                 int32_t channels) {
    g_kernel = kernel_for(EqKernel::automatic);
    g_kernel->f32(bands, preamp, buffer, frames, channels);
}

void resolve_s16(BandFilter (&bands)[kBands], double preamp, int16_t *buffer, int32_t frames,
                 int32_t channels) {
    g_kernel = kernel_for(EqKernel::automatic);
    g_kernel->s16(bands, preamp, buffer, frames, channels);
}

} // namespace

FallbackCounts g_fallbacks = {0, 0};

void run_kernel(BandFilter (&bands)[kBands], double preamp, float *buffer, int32_t frames,
                int32_t channels) noexcept {
    g_kernel->f32(bands, preamp, buffer, frames, channels);
}

void run_kernel(BandFilter (&bands)[kBands], double preamp, int16_t *buffer, int32_t frames,
                int32_t channels) noexcept {
    g_kernel->s16(bands, preamp, buffer, frames, channels);
}

} // namespace qv::eq

namespace qv {

using eq::g_processor;
using eq::kBands;

bool eq_kernel_supported(EqKernel kernel) noexcept { return eq::kernel_available(kernel); }

bool eq_use_kernel(EqKernel kernel) noexcept {
    if (!eq::kernel_available(kernel)) return false;
    eq::g_kernel = eq::kernel_for(kernel);
    return true;
}

// A query: before the first processing call it tells what the resolver will
// pick, and leaves the resolver in place.
EqKernel eq_kernel_in_use() noexcept {
    const eq::Kernel *next =
        eq::g_kernel == &eq::k_resolver ? eq::kernel_for(EqKernel::automatic) : eq::g_kernel;
    return eq::kernel_of(next);
}

void eq_set_speculation(EqSpeculation speculation) noexcept {
    eq::g_speculation.store(static_cast<int>(speculation), std::memory_order_relaxed);
}

EqSpeculationCounts eq_speculation_counts() noexcept {
    const eq::SpeculationCounts &n = eq::g_speculation_counts;
    return {n.fast.load(std::memory_order_relaxed), n.fallback.load(std::memory_order_relaxed),
            n.exact.load(std::memory_order_relaxed)};
}

void eq_reset_speculation_counts() noexcept {
    eq::g_speculation_counts.fast.store(0, std::memory_order_relaxed);
    eq::g_speculation_counts.fallback.store(0, std::memory_order_relaxed);
    eq::g_speculation_counts.exact.store(0, std::memory_order_relaxed);
}


EqFallbacks eq_fallbacks() noexcept {
    return {eq::g_fallbacks.non_finite_blocks, eq::g_fallbacks.overflowed_groups};
}

void eq_clear_fallbacks() noexcept { eq::g_fallbacks = {0, 0}; }

// The history hooks act as the processing thread does: they first carry out
// the history clears the settings ask for, then read or write the history of
// the chain heard.
void eq_get_history(EqHistory *history) noexcept {
    eq::begin_processing();
    for (int b = 0; b < kBands; ++b) {
        const eq::BandFilter &band = g_processor.chain[g_processor.heard].bands[b];
        std::memcpy(history->x1[b], band.x1, sizeof band.x1);
        std::memcpy(history->x2[b], band.x2, sizeof band.x2);
        std::memcpy(history->y1[b], band.y1, sizeof band.y1);
        std::memcpy(history->y2[b], band.y2, sizeof band.y2);
    }
}

void eq_set_history(const EqHistory *history) noexcept {
    eq::begin_processing();
    for (int b = 0; b < kBands; ++b) {
        eq::BandFilter &band = g_processor.chain[g_processor.heard].bands[b];
        std::memcpy(band.x1, history->x1[b], sizeof band.x1);
        std::memcpy(band.x2, history->x2[b], sizeof band.x2);
        std::memcpy(band.y1, history->y1[b], sizeof band.y1);
        std::memcpy(band.y2, history->y2[b], sizeof band.y2);
    }
}

void eq_last_snapshot(EqSnapshot *snapshot) noexcept {
    const eq::Settings &s = *g_processor.newest;
    snapshot->serial = s.serial;
    snapshot->sample_rate_hz = s.sample_rate_hz;
    snapshot->engaged = s.engaged;
    for (int b = 0; b < kBands; ++b) {
        snapshot->type[b] = s.band[b].type;
        snapshot->freq_hz[b] = s.band[b].freq_hz;
        snapshot->q[b] = s.band[b].q;
        snapshot->gain_db[b] = s.band[b].gain_db;
    }
    snapshot->preamp_db = s.preamp_db;
    snapshot->transition_ms = s.transition_ms;
    snapshot->stream_restarts = s.stream_restarts;
    snapshot->preset_restarts = s.preset_restarts;
}

bool eq_fading() noexcept { return g_processor.fade_left > 0; }

} // namespace qv
