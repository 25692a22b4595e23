/*
 * qveq_internal.h - hooks into the equalizer's processing engine for the
 * differential tests and the benchmarks; never exported from libqv.so.
 *
 * The equalizer runs its buffers through one of several kernels that give the
 * same output bit for bit. The library picks the fastest kernel the processor
 * supports on the first processing call; these hooks let a test or benchmark
 * run each kernel on its own.
 */
#ifndef QVEQ_INTERNAL_H
#define QVEQ_INTERNAL_H

#include <cstdint>

namespace qv {

enum class EqKernel {
    automatic, // the fastest kernel this processor supports
    scalar,    // one sample at a time through the eight bands, as written
    sse2,      // SIMD over bands and channels, 2 lanes (any x86-64)
    avx2,      // SIMD over bands and channels, 4 lanes
    neon,      // SIMD over bands and channels, 2 lanes (any aarch64)
};

// The kernel's name in test and benchmark output.
constexpr const char *eq_kernel_name(EqKernel kernel) noexcept {
    switch (kernel) {
    case EqKernel::automatic:
        return "automatic";
    case EqKernel::scalar:
        return "scalar";
    case EqKernel::sse2:
        return "sse2";
    case EqKernel::avx2:
        return "avx2";
    case EqKernel::neon:
        return "neon";
    }
    return "unknown";
}

// True when this processor can run `kernel`; automatic and scalar always can.
bool eq_kernel_supported(EqKernel kernel) noexcept;

// Makes every later processing call use `kernel`; automatic goes back to the
// processor's choice. Returns false, changing nothing, when the kernel is not
// supported.
bool eq_use_kernel(EqKernel kernel) noexcept;

// The kernel the next processing call will use (never automatic).
EqKernel eq_kernel_in_use() noexcept;

// How often the SIMD kernels have handed samples to the plain per-sample loop
// since load or the last eq_clear_fallbacks(). The output is the same either
// way; a fallback on finite input only costs time.
struct EqFallbacks {
    uint64_t non_finite_blocks; // whole blocks: a sample was NaN or infinite
    uint64_t overflowed_groups; // channel groups run again: a band overflowed
};

EqFallbacks eq_fallbacks() noexcept;
void eq_clear_fallbacks() noexcept;

// When the SIMD kernels run a block's steady steps without the flush first
// (committing them only if no band output came within the flush threshold,
// otherwise running the block again with it): by the history (the default),
// on every block, or never. Every choice gives the same bits; tests use
// `always` to drive the fallback on every block.
enum class EqSpeculation {
    by_history = 0,
    always = 1,
    never = 2,
};

void eq_set_speculation(EqSpeculation speculation) noexcept;

// Channel-group blocks with steady steps since the last reset (counted by
// the SIMD kernels only): committed unflushed (fast), run again flushed after
// an output within the flush threshold (fallback), run flushed from the
// start (exact).
struct EqSpeculationCounts {
    unsigned long long fast, fallback, exact;
};

EqSpeculationCounts eq_speculation_counts() noexcept;
void eq_reset_speculation_counts() noexcept;

// The filter history of every band and channel, [band][channel].
struct EqHistory {
    double x1[8][8], x2[8][8], y1[8][8], y2[8][8];
};

void eq_get_history(EqHistory *history) noexcept;

// Replaces the history; every value must be finite (the equalizer never holds
// another), but may be as large as a double goes, to drive bands into overflow.
void eq_set_history(const EqHistory *history) noexcept;

// The settings record the last processing call ran with (processing thread
// only): each call takes the newest complete record published before its
// start. `serial` counts the records published, so a test can tell which
// settings calls a record includes; the two restart counts tell the history
// clears asked for (a new rate or reset_state, and a preset selection).
struct EqSnapshot {
    uint64_t serial;
    int32_t sample_rate_hz;
    bool engaged;
    int32_t type[8];
    double freq_hz[8], q[8], gain_db[8];
    double preamp_db;
    double transition_ms;
    uint32_t stream_restarts, preset_restarts;
};

void eq_last_snapshot(EqSnapshot *snapshot) noexcept;

// True while a fade runs (it goes on in the next processing call).
bool eq_fading() noexcept;

} // namespace qv

#endif // QVEQ_INTERNAL_H
