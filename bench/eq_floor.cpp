// Microbenchmarks of the equalizer's floor (see eq_floor.h).
#include "eq_floor.h"

#if defined(__x86_64__)

namespace {

// Constants shared by both loops, as the kernels hold them: the coefficients
// of a stable band (so that the values stay bounded), the flush threshold and
// the mask that clears the sign.
struct alignas(32) FloorConstants {
    // The assembly addresses these arrays by fixed byte offsets, 32 bytes apart: b0 at 0, b1 at
    // 32, b2 at 64, a1 at 96, a2 at 128, threshold at 160, magnitude at 192. Reordering or
    // resizing a member therefore means changing every offset below. The aligned loads and the SSE
    // memory operands fault on a misaligned address, hence the alignas. The SSE2 code reads just
    // the first two elements of each array.
    double b0[4], b1[4], b2[4], a1[4], a2[4];
    // Compared with a strict less-than, so a magnitude of exactly the threshold is kept.
    double threshold[4];
    // Every bit set but the top one: ANDed with a double it leaves the magnitude, so one
    // comparison covers both signs.
    uint64_t magnitude[4];
};

// With a1 = -0.5 and a2 = 0.25 the poles solve z*z - 0.5*z + 0.25 = 0 and have magnitude
// sqrt(0.25) = 0.5, inside the unit circle. Every lane holds the same value, so 2 and 4 lanes do
// the same arithmetic.
constexpr FloorConstants kConstants = {{0.5, 0.5, 0.5, 0.5},
                                       {-0.25, -0.25, -0.25, -0.25},
                                       {0.125, 0.125, 0.125, 0.125},
                                       {-0.5, -0.5, -0.5, -0.5},
                                       {0.25, 0.25, 0.25, 0.25},
                                       {1e-20, 1e-20, 1e-20, 1e-20},
                                       {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX}};

} // namespace

// Registers: y in 0; a1*y1 in 1; |y1| and its mask in 2; the sum before the
// recurrence (b0*v + ...) in 3, the older output's product in 4.
void floor_recurrence(FloorIsa isa, int64_t steps) {
    const FloorConstants *k = &kConstants;
    // The instruction set is taken on the caller's word: on a processor without AVX2 the first
    // branch raises an illegal instruction. The benchmark registers the AVX2 runs only after
    // eq_kernel_supported agrees.
    if (isa == FloorIsa::avx2) {
        // Each step needs the y of the step before, so the loop runs at the latency of multiply,
        // clear, subtract, subtract. The sum and the older product stay constant, which keeps
        // other work off that chain. From y = 0 the values go 1, 1.5, 1.75 and on towards 2, since
        // each step gives 0.5 + 0.5*y + 0.5. Ten steps per pass make the loop's own overhead
        // small, but the count rounds up to a multiple of ten (25 runs 30), and zero still runs
        // ten. vzeroupper spares later SSE code a transition penalty.
        __asm__ volatile("vmovapd 96(%[k]), %%ymm5\n\t"  // a1
                         "vmovapd 160(%[k]), %%ymm6\n\t" // threshold
                         "vmovapd 192(%[k]), %%ymm7\n\t" // magnitude mask
                         "vmovapd 0(%[k]), %%ymm3\n\t"   // the sum: 0.5
                         "vmovapd 96(%[k]), %%ymm4\n\t"  // the older product
                         "vxorpd %%ymm0, %%ymm0, %%ymm0\n\t"
                         "1:\n\t"
                         ".rept 10\n\t"
                         "vmulpd %%ymm5, %%ymm0, %%ymm1\n\t"
                         "vandpd %%ymm7, %%ymm0, %%ymm2\n\t"
                         "vcmpltpd %%ymm6, %%ymm2, %%ymm2\n\t"
                         "vandnpd %%ymm1, %%ymm2, %%ymm1\n\t"
                         "vsubpd %%ymm1, %%ymm3, %%ymm0\n\t"
                         "vsubpd %%ymm4, %%ymm0, %%ymm0\n\t"
                         ".endr\n\t"
                         "sub $10, %[n]\n\t"
                         "jg 1b\n\t"
                         "vzeroupper"
                         : [n] "+r"(steps)
                         : [k] "r"(k)
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc",
                           "memory");
    } else {
        // The same chain in two-operand form, where each instruction overwrites its destination.
        // The copies keep y for both the product and the magnitude, and keep the constant sum for
        // the next step. andnpd leaves the cleared product in the mask's register, so register 2
        // is subtracted here, not register 1. No upper halves are touched, so no vzeroupper is
        // needed.
        __asm__ volatile("movapd 96(%[k]), %%xmm5\n\t"
                         "movapd 160(%[k]), %%xmm6\n\t"
                         "movapd 192(%[k]), %%xmm7\n\t"
                         "movapd 0(%[k]), %%xmm3\n\t"
                         "movapd 96(%[k]), %%xmm4\n\t"
                         "xorpd %%xmm0, %%xmm0\n\t"
                         "1:\n\t"
                         ".rept 10\n\t"
                         "movapd %%xmm0, %%xmm1\n\t"
                         "mulpd %%xmm5, %%xmm1\n\t"
                         "movapd %%xmm0, %%xmm2\n\t"
                         "andpd %%xmm7, %%xmm2\n\t"
                         "cmpltpd %%xmm6, %%xmm2\n\t"
                         "andnpd %%xmm1, %%xmm2\n\t"
                         "movapd %%xmm3, %%xmm0\n\t"
                         "subpd %%xmm2, %%xmm0\n\t"
                         "subpd %%xmm4, %%xmm0\n\t"
                         ".endr\n\t"
                         "sub $10, %[n]\n\t"
                         "jg 1b"
                         : [n] "+r"(steps)
                         : [k] "r"(k)
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc",
                           "memory");
    }
}

// One band-vector step, band b in register Y (its output, flushed), reading
// band b-1's output in register V (bands run from the last down, so V still
// holds the previous step's). The three inputs and the older output come
// from V and Y (the dependency pattern is what matters; the values stay
// bounded). Temporaries 13-15; the threshold and magnitude mask from memory.
#define QV_AVX_BAND(V, Y)                                                                          \
    "vmulpd 0(%[k]), %%ymm" #V ", %%ymm13\n\t"                                                     \
    "vmulpd 32(%[k]), %%ymm" #V ", %%ymm14\n\t"                                                    \
    "vaddpd %%ymm14, %%ymm13, %%ymm13\n\t"                                                         \
    "vmulpd 64(%[k]), %%ymm" #V ", %%ymm14\n\t"                                                    \
    "vaddpd %%ymm14, %%ymm13, %%ymm13\n\t"                                                         \
    "vmulpd 96(%[k]), %%ymm" #Y ", %%ymm14\n\t"                                                    \
    "vandpd 192(%[k]), %%ymm" #Y ", %%ymm15\n\t"                                                   \
    "vcmpltpd 160(%[k]), %%ymm15, %%ymm15\n\t"                                                     \
    "vandnpd %%ymm14, %%ymm15, %%ymm14\n\t"                                                        \
    "vsubpd %%ymm14, %%ymm13, %%ymm13\n\t"                                                         \
    "vmulpd 128(%[k]), %%ymm" #Y ", %%ymm14\n\t"                                                   \
    "vsubpd %%ymm14, %%ymm13, %%ymm13\n\t"                                                         \
    "vandnpd %%ymm13, %%ymm15, %%ymm" #Y "\n\t"

// The same step for two lanes. The mask is needed twice, for the a1 product and for the output,
// but andnpd destroys it, so a copy goes to register 12, a temporary the AVX form does without.
#define QV_SSE_BAND(V, Y)                                                                          \
    "movapd %%xmm" #V ", %%xmm13\n\t"                                                              \
    "mulpd 0(%[k]), %%xmm13\n\t"                                                                   \
    "movapd %%xmm" #V ", %%xmm14\n\t"                                                              \
    "mulpd 32(%[k]), %%xmm14\n\t"                                                                  \
    "addpd %%xmm14, %%xmm13\n\t"                                                                   \
    "movapd %%xmm" #V ", %%xmm14\n\t"                                                              \
    "mulpd 64(%[k]), %%xmm14\n\t"                                                                  \
    "addpd %%xmm14, %%xmm13\n\t"                                                                   \
    "movapd %%xmm" #Y ", %%xmm14\n\t"                                                              \
    "mulpd 96(%[k]), %%xmm14\n\t"                                                                  \
    "movapd %%xmm" #Y ", %%xmm15\n\t"                                                              \
    "andpd 192(%[k]), %%xmm15\n\t"                                                                 \
    "cmpltpd 160(%[k]), %%xmm15\n\t"                                                               \
    "movapd %%xmm15, %%xmm12\n\t"                                                                  \
    "andnpd %%xmm14, %%xmm12\n\t"                                                                  \
    "subpd %%xmm12, %%xmm13\n\t"                                                                   \
    "movapd %%xmm" #Y ", %%xmm14\n\t"                                                              \
    "mulpd 128(%[k]), %%xmm14\n\t"                                                                 \
    "subpd %%xmm14, %%xmm13\n\t"                                                                   \
    "andnpd %%xmm13, %%xmm15\n\t"                                                                  \
    "movapd %%xmm15, %%xmm" #Y "\n\t"

// Each pair is (input register, band register). Running from band 7 down, no band waits for
// another within a step, so the processor can overlap all eight; in ascending order each would
// wait for its neighbour, and the loop would measure one long chain instead of throughput. Band 0
// reads register 8, which the loop never writes.
#define QV_EIGHT_BANDS(BAND)                                                                       \
    BAND(6, 7) BAND(5, 6) BAND(4, 5) BAND(3, 4) BAND(2, 3) BAND(1, 2) BAND(0, 1) BAND(8, 0)

// One step is eight band-vectors, so the summary divides the time per step by 8 to get the cost of
// one. The count is tested after the body, so zero or a negative count still runs one step.
void floor_band_vectors(FloorIsa isa, int64_t steps) {
    const FloorConstants *k = &kConstants;
    if (isa == FloorIsa::avx2) {
        // Registers 0 to 7 hold the bands' outputs and start at zero, so that no leftover register
        // contents enter the arithmetic. The constants are read through a plain pointer, which the
        // compiler cannot see as a use of memory; the "memory" clobber covers that. volatile keeps
        // the loop although nothing reads its result.
        __asm__ volatile("vxorpd %%ymm0, %%ymm0, %%ymm0\n\t"
                         "vmovapd %%ymm0, %%ymm1\n\t"
                         "vmovapd %%ymm0, %%ymm2\n\t"
                         "vmovapd %%ymm0, %%ymm3\n\t"
                         "vmovapd %%ymm0, %%ymm4\n\t"
                         "vmovapd %%ymm0, %%ymm5\n\t"
                         "vmovapd %%ymm0, %%ymm6\n\t"
                         "vmovapd %%ymm0, %%ymm7\n\t"
                         "vmovapd 0(%[k]), %%ymm8\n\t" // band 0's input
                         "1:\n\t" QV_EIGHT_BANDS(QV_AVX_BAND) "sub $1, %[n]\n\t"
                                                              "jg 1b\n\t"
                                                              "vzeroupper"
                         : [n] "+r"(steps)
                         : [k] "r"(k)
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm13", "xmm14", "xmm15", "cc", "memory");
    } else {
        // The clobber list names register 12 as well, for the mask copy in QV_SSE_BAND; a new
        // temporary in either macro must be added to its list here or above.
        __asm__ volatile("xorpd %%xmm0, %%xmm0\n\t"
                         "movapd %%xmm0, %%xmm1\n\t"
                         "movapd %%xmm0, %%xmm2\n\t"
                         "movapd %%xmm0, %%xmm3\n\t"
                         "movapd %%xmm0, %%xmm4\n\t"
                         "movapd %%xmm0, %%xmm5\n\t"
                         "movapd %%xmm0, %%xmm6\n\t"
                         "movapd %%xmm0, %%xmm7\n\t"
                         "movapd 0(%[k]), %%xmm8\n\t"
                         "1:\n\t" QV_EIGHT_BANDS(QV_SSE_BAND) "sub $1, %[n]\n\t"
                                                              "jg 1b"
                         : [n] "+r"(steps)
                         : [k] "r"(k)
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm12", "xmm13", "xmm14", "xmm15", "cc", "memory");
    }
}

#else

// Empty bodies keep the header's declarations linkable on other processors. The benchmark
// registers no floor runs there, so their medians are 0 and floor_cycles returns 0 for "not
// measured".
void floor_recurrence(FloorIsa, int64_t) {}
void floor_band_vectors(FloorIsa, int64_t) {}

#endif
