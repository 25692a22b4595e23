/*
 * eq_fast_path.h - whether the SIMD kernels run a block's steady steps
 * without the flush first (eq_cascade.h), and a count of how that went, for
 * the benchmark's hit rate and the tests (qveq_internal.h).
 *
 * Invariants: the policy and the counts are the only state the kernels read
 * or write outside the band state they are given; both are atomics,
 * constant-initialised, touched with relaxed operations only (once per
 * group and block); neither changes any output bit.
 */
#ifndef QV_EQ_FAST_PATH_H
#define QV_EQ_FAST_PATH_H

#include <atomic>
#include <cstdint>

namespace qv::eq {

// The values of qv::EqSpeculation (qveq_internal.h).
enum Speculation : int {
    kSpeculateByHistory = 0, // unflushed first when the history is far from the flush
    kSpeculateAlways = 1,
    kSpeculateNever = 2,
};

extern std::atomic<int> g_speculation;

// Group-blocks with steady steps: committed from the unflushed steps (fast),
// run again with the flush after their minimum fell below it (fallback), run
// with the flush from the start (exact).
struct SpeculationCounts {
    std::atomic<uint64_t> fast, fallback, exact;
};
extern SpeculationCounts g_speculation_counts;

// A count that may lose an increment when two threads process at once; it
// is statistics only.
inline void count(std::atomic<uint64_t> &n) noexcept {
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

} // namespace qv::eq

#endif // QV_EQ_FAST_PATH_H
