/*
 * eq_x86_ring.h - the steady steps of the AVX2 two-channel ring in inline
 * assembly, with registers allocated by hand: the specialization of
 * SteadySteps<f64x4, 2, Sample, Pre> (eq_cascade.h) that eq_x86.cpp includes
 * where QV_HAVE_KERNEL_ASM (eq_platform.h). Without it the cascade's generic
 * steady_lanes runs those steps, with the same bits.
 *
 * Invariants:
 *   - Every value the assembly reads or writes in memory sits at an offset
 *     the static_asserts below state: RingSlots, RingConstants, and the
 *     cascade's coefficients (b0[4] .. a2[4] in a row, 32-byte aligned).
 *   - The assembly computes what Cascade::lanes_step computes, each
 *     operation on the same operands in the same order; it flushes each
 *     newest output exactly as flush_newest does.
 *   - The macros are fenced from clang-format: their layout is the
 *     instruction order.
 *
 * The ring of a two-channel group (eq_cascade.h: P = 2, G = 4, k = 2). Each
 * of the four vectors holds one band of both channels in its bottom lanes and
 * band g+4 in its top lanes; a step is four band-vectors of work. GCC spills
 * most of this loop's history, and the loop then waits on the processor's
 * load and store pipes and on values that go through memory and come back a
 * few instructions later (a store forwarded to a load is slow, and the ring
 * passes through such pairs; docs/performance.md, the f32 and s16 rows for
 * 2 and 3 channels, gives the figures). Here every value has a fixed place:
 *   ymm0-7   vector g's newest output, as computed, and the one before,
 *            flushed (q1, q2), in ymm g and ymm g+4, trading roles each step
 *   ymm8     the coefficient b1 of the vector at work
 *   ymm9-10  vector 0's input of this step and of the step before
 *   ymm11    the mask that clears the sign; ymm12 the flush threshold or,
 *            unflushed (Fast), the running minimum of |q1|
 *   ymm13-15 temporaries
 * and in memory (RingSlots): vectors 0-2's flushed outputs of the last four
 * steps, stored as soon as they are flushed and read two and three steps
 * later, as the next vector's older inputs, vector 0's inputs, and the
 * preamp's factor (with a preamp each new frame is multiplied by it as it is
 * read). The coefficients are memory operands. Each vector computes what
 * lanes_step computes, in the same order of operations. The roles of
 * registers and slots go round every four steps, the loop body.
 */
#ifndef QV_EQ_X86_RING_H
#define QV_EQ_X86_RING_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "eq_cascade.h"
#include "eq_convert.h"

namespace qv::eq {

namespace {

struct alignas(32) RingSlots {
    f64x4 q1[4], q2[4]; // offsets 0, 128: the registers before and after
    f64x4 out[3][4];    // offset 256 + g*128 + i*32: vector g's outputs
    f64x4 in0[4];       // offset 640: vector 0's inputs
    f64x4 preamp;       // offset 768: the input's factor, read with a preamp only
    f64x4 low;          // offset 800: the running minimum of |q1|, unflushed only
};

struct alignas(32) RingConstants {
    uint64_t magnitude[4];
    double threshold[4];
    double s16_scale[2];
};

constexpr RingConstants kRingConstants = {
    {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX},
    {kFlush, kFlush, kFlush, kFlush},
    {static_cast<double>(kS16In), static_cast<double>(kS16In)}};

// The offsets the assembly reads (QV_RING_LOAD, QV_RING_STORE, QV_OUT,
// QV_IN0, QV_RING_PREAMP; the constants' 0, 32 and 64). A member added,
// moved or resized fails here, not in the AVX2 tests alone.
static_assert(sizeof(f64x4) == 32 && alignof(RingSlots) == 32, "vmovapd on every slot");
static_assert(std::is_standard_layout_v<RingSlots> && std::is_standard_layout_v<RingConstants>,
              "offsetof is defined");
static_assert(offsetof(RingSlots, q1) == 0 && offsetof(RingSlots, q2) == 128,
              "QV_RING_LOAD, QV_RING_STORE: q1 at 0, q2 at 128");
static_assert(offsetof(RingSlots, out) == 256 && sizeof(RingSlots::out[0]) == 128,
              "QV_OUT(g, i): 256 + g*128 + i*32");
static_assert(offsetof(RingSlots, in0) == 640 && sizeof(RingSlots::in0) == 128,
              "QV_IN0(i): 640 + i*32; QV_RING_LOAD reads in0[3] at 736");
static_assert(offsetof(RingSlots, preamp) == 768 && offsetof(RingSlots, low) == 800 &&
                  sizeof(RingSlots) == 832,
              "QV_RING_PREAMP: 768; QV_RING_LOW_IN, QV_RING_LOW_OUT: 800");
static_assert(offsetof(RingConstants, magnitude) == 0 && offsetof(RingConstants, threshold) == 32 &&
                  offsetof(RingConstants, s16_scale) == 64 && alignof(RingConstants) == 32,
              "QV_RING_LOAD reads 0 and 32, QV_RING_READ_S16 64");

// clang-format off
// Coefficients of vector g, from the cascade's b0[0] (b0[4], b1[4], b2[4],
// a1[4], a2[4] in a row, 32 bytes each), and the slots.
#define QV_B0(g) #g "*32(%[k])"
#define QV_B1(g) "128+" #g "*32(%[k])"
#define QV_B2(g) "256+" #g "*32(%[k])"
#define QV_A1(g) "384+" #g "*32(%[k])"
#define QV_A2(g) "512+" #g "*32(%[k])"
#define QV_OUT(g, i) "256+" #g "*128+" #i "*32(%[slots])"
#define QV_IN0(i) "640+" #i "*32(%[slots])"
#define QV_Y(r) "%%ymm" #r
#define QV_X(r) "%%xmm" #r

// Flushes vector g's newest output (register Q1) in place; ymm14 gets
// a1 * q1, cleared where q1 was flushed, and ymm8 holds b1.
#define QV_RING_FLUSH(g, Q1)                                                                       \
    "vmovapd " QV_B1(g) ", %%ymm8\n\t"                                                             \
    "vandpd %%ymm11, " QV_Y(Q1) ", %%ymm13\n\t"                                                    \
    "vcmpltpd %%ymm12, %%ymm13, %%ymm13\n\t"                                                       \
    "vmulpd " QV_A1(g) ", " QV_Y(Q1) ", %%ymm14\n\t"                                               \
    "vandnpd %%ymm14, %%ymm13, %%ymm14\n\t"                                                        \
    "vandnpd " QV_Y(Q1) ", %%ymm13, " QV_Y(Q1) "\n\t"

// Unflushed (Fast): q1 stays as computed, its magnitude goes into the running
// minimum in ymm12, ymm14 gets a1 * q1 and ymm8 b1 (flush_newest<true>).
#define QV_RING_NO_FLUSH(g, Q1)                                                                    \
    "vmovapd " QV_B1(g) ", %%ymm8\n\t"                                                             \
    "vandpd %%ymm11, " QV_Y(Q1) ", %%ymm13\n\t"                                                    \
    "vminpd %%ymm12, %%ymm13, %%ymm12\n\t"                                                         \
    "vmulpd " QV_A1(g) ", " QV_Y(Q1) ", %%ymm14\n\t"

// The new output of vector g into register Y (which held q2, Q2):
// ((((b0*v + b1*p1) + b2*p2) - a1*q1) - a2*q2, with v in register V, p1 as
// P1 (a register or memory) and p2 in memory.
#define QV_RING_SUM(g, V, P1, P2, Q2)                                                              \
    "vmulpd " QV_B0(g) ", " V ", %%ymm13\n\t"                                                      \
    "vmulpd " P1 ", %%ymm8, %%ymm15\n\t"                                                           \
    "vaddpd %%ymm15, %%ymm13, %%ymm13\n\t"                                                         \
    "vmovapd " P2 ", %%ymm15\n\t"                                                                  \
    "vmulpd " QV_B2(g) ", %%ymm15, %%ymm15\n\t"                                                    \
    "vaddpd %%ymm15, %%ymm13, %%ymm13\n\t"                                                         \
    "vsubpd %%ymm14, %%ymm13, %%ymm13\n\t"                                                         \
    "vmulpd " QV_A2(g) ", " QV_Y(Q2) ", %%ymm15\n\t"                                               \
    "vsubpd %%ymm15, %%ymm13, " QV_Y(Q2) "\n\t"

// Vector g in 1..2 with q1, q2 in Q1, Q2; vector g-1 with q2 in N2, its
// outputs of three and four steps before in slots I3, I4; this step's flushed
// output goes to slot I1.
#define QV_RING_MIDDLE(FL, g, Q1, Q2, gm1, N2, I1, I3, I4)                                        \
    FL(g, Q1)                                                                           \
    "vmovapd " QV_Y(Q1) ", " QV_OUT(g, I1) "\n\t"                                                  \
    QV_RING_SUM(g, QV_Y(N2), QV_OUT(gm1, I3), QV_OUT(gm1, I4), Q2)

// The new frame's two samples as doubles in xmm13; with a preamp,
// QV_RING_PREAMP then multiplies them by its factor.
#define QV_RING_READ_F32 "vcvtps2pd (%[in]), %%xmm13\n\t"
#define QV_RING_READ_S16                                                                           \
    "vmovd (%[in]), %%xmm13\n\t"                                                                   \
    "vpmovsxwd %%xmm13, %%xmm13\n\t"                                                               \
    "vcvtdq2pd %%xmm13, %%xmm13\n\t"                                                               \
    "vmulpd 64(%[c]), %%xmm13, %%xmm13\n\t"
#define QV_RING_PREAMP "vmulpd 768(%[slots]), %%xmm13, %%xmm13\n\t"

// Step s of four: vector g's q1, q2 in Ag, Bg; vector 0's input goes to
// register V0 and slot s, its input of the step before is in V0P, of two
// steps before in slot (s+2)%4; outputs go to slot (s+3)%4 and are read back
// from slots (s+1)%4 (three steps old) and s (four).
#define QV_RING_STEP(READ, FL, s, s1, s2, s3, A0, B0, A1, B1, A2, B2, A3, B3, V0, V0P)                \
    READ "vinsertf128 $1, " QV_X(B3) ", %%ymm13, " QV_Y(V0) "\n\t"                                 \
         "vmovapd " QV_Y(V0) ", " QV_IN0(s) "\n\t"                                                 \
         "add %[stride], %[in]\n\t" FL(3, A3)                                           \
         "vextractf128 $1, " QV_Y(A3) ", %%xmm13\n\t"                                              \
         "vcvtpd2ps %%xmm13, %%xmm13\n\t"                                                          \
         "vmovlps %%xmm13, (%[out])\n\t"                                                           \
         "add $8, %[out]\n\t" QV_RING_SUM(3, QV_Y(B2), QV_OUT(2, s1), QV_OUT(2, s), B3)           \
             QV_RING_MIDDLE(FL, 2, A2, B2, 1, B1, s3, s1, s) QV_RING_MIDDLE(FL, 1, A1, B1, 0, B0, s3, s1, s) \
                 FL(0, A0) "vmovapd " QV_Y(A0) ", " QV_OUT(0, s3) "\n\t" QV_RING_SUM(   \
                     0, QV_Y(V0), QV_Y(V0P), QV_IN0(s2), B0)

#define QV_RING_FOUR_STEPS(READ, FL)                                                               \
    QV_RING_STEP(READ, FL, 0, 1, 2, 3, 0, 4, 1, 5, 2, 6, 3, 7, 9, 10)                                  \
    QV_RING_STEP(READ, FL, 1, 2, 3, 0, 4, 0, 5, 1, 6, 2, 7, 3, 10, 9)                                  \
    QV_RING_STEP(READ, FL, 2, 3, 0, 1, 0, 4, 1, 5, 2, 6, 3, 7, 9, 10)                                  \
    QV_RING_STEP(READ, FL, 3, 0, 1, 2, 4, 0, 5, 1, 6, 2, 7, 3, 10, 9)

#define QV_RING_LOAD                                                                               \
    "vmovapd 0(%[slots]), %%ymm0\n\t"                                                              \
    "vmovapd 32(%[slots]), %%ymm1\n\t"                                                             \
    "vmovapd 64(%[slots]), %%ymm2\n\t"                                                             \
    "vmovapd 96(%[slots]), %%ymm3\n\t"                                                             \
    "vmovapd 128(%[slots]), %%ymm4\n\t"                                                            \
    "vmovapd 160(%[slots]), %%ymm5\n\t"                                                            \
    "vmovapd 192(%[slots]), %%ymm6\n\t"                                                            \
    "vmovapd 224(%[slots]), %%ymm7\n\t"                                                            \
    "vmovapd 736(%[slots]), %%ymm10\n\t" /* vector 0's input of the step before */                \
    "vmovapd 0(%[c]), %%ymm11\n\t"
#define QV_RING_STORE                                                                              \
    "vmovapd %%ymm0, 0(%[slots])\n\t"                                                              \
    "vmovapd %%ymm1, 32(%[slots])\n\t"                                                             \
    "vmovapd %%ymm2, 64(%[slots])\n\t"                                                             \
    "vmovapd %%ymm3, 96(%[slots])\n\t"                                                             \
    "vmovapd %%ymm4, 128(%[slots])\n\t"                                                            \
    "vmovapd %%ymm5, 160(%[slots])\n\t"                                                            \
    "vmovapd %%ymm6, 192(%[slots])\n\t"                                                            \
    "vmovapd %%ymm7, 224(%[slots])\n\t"

// ymm12: the flush threshold from the constants, or the running minimum
// from and back to its slot.
#define QV_RING_THRESHOLD "vmovapd 32(%[c]), %%ymm12\n\t"
#define QV_RING_LOW_IN "vmovapd 800(%[slots]), %%ymm12\n\t"
#define QV_RING_LOW_OUT "vmovapd %%ymm12, 800(%[slots])\n\t"

#define QV_RING_ASM(READ, FL, IN, OUT)                                                             \
    __asm__ volatile(QV_RING_LOAD IN "1:\n\t" QV_RING_FOUR_STEPS(READ, FL) "sub $1, %[n]\n\t"     \
                     "jnz 1b\n\t" QV_RING_STORE OUT                                                \
                     : [in] "+r"(in), [out] "+r"(out), [n] "+r"(n)                                 \
                     : [slots] "r"(&slots), [k] "r"(k), [c] "r"(&kRingConstants),                  \
                       [stride] "r"(stride_bytes)                                                  \
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",     \
                       "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc",         \
                       "memory")

// clang-format on

// `groups` times four steady steps; `in` and `out` move on past them.
// With Fast, unflushed, the running minimum in slots.low.
template <class Sample, bool Pre, bool Fast>
QV_INLINE void ring_four_steps(RingSlots &slots, const f64x4 *k, const Sample *&in,
                               std::ptrdiff_t stride, float *&out, int32_t groups) {
    const std::ptrdiff_t stride_bytes = stride * static_cast<std::ptrdiff_t>(sizeof(Sample));
    int64_t n = groups;
    // clang-format off
#define QV_RING_READS(FL, IN, OUT)                                                                 \
    if constexpr (std::is_same_v<Sample, float> && Pre)                                            \
        QV_RING_ASM(QV_RING_READ_F32 QV_RING_PREAMP, FL, IN, OUT);                                 \
    else if constexpr (std::is_same_v<Sample, float>)                                              \
        QV_RING_ASM(QV_RING_READ_F32, FL, IN, OUT);                                                \
    else if constexpr (Pre)                                                                        \
        QV_RING_ASM(QV_RING_READ_S16 QV_RING_PREAMP, FL, IN, OUT);                                 \
    else                                                                                           \
        QV_RING_ASM(QV_RING_READ_S16, FL, IN, OUT);
    if constexpr (Fast) {
        QV_RING_READS(QV_RING_NO_FLUSH, QV_RING_LOW_IN, QV_RING_LOW_OUT)
    } else {
        QV_RING_READS(QV_RING_FLUSH, QV_RING_THRESHOLD, "")
    }
#undef QV_RING_READS
    // clang-format on
}

} // namespace

template <class Sample, bool Pre> struct SteadySteps<f64x4, 2, Sample, Pre> {
    static constexpr bool kAvailable = true;
    using C = Cascade<f64x4, 2, Sample, Pre>;

    template <bool Fast>
    static QV_INLINE int32_t run(C &s, const Sample *in, int32_t stride, float *out, int32_t t0,
                                 int32_t t1, f64x4 &low) {
        static_assert(C::G == 4 && C::kLag == 14, "the layout the registers are allocated for");
        static_assert(std::is_standard_layout_v<C>, "offsetof is defined");
        static_assert(alignof(C) >= 32 && offsetof(C, b0) % 32 == 0,
                      "vmovapd reads b1 from the cascade: 32-byte aligned");
        static_assert(offsetof(C, b1) - offsetof(C, b0) == 128 &&
                          offsetof(C, b2) - offsetof(C, b0) == 256 &&
                          offsetof(C, a1) - offsetof(C, b0) == 384 &&
                          offsetof(C, a2) - offsetof(C, b0) == 512,
                      "QV_B0 .. QV_A2: four vectors of each coefficient in a row from b0");
        const int32_t groups = (t1 - t0) / 4;
        if (groups <= 0) return t0;
        RingSlots slots;
        for (int g = 0; g < 4; ++g) {
            slots.q1[g] = s.y1[g];
            slots.q2[g] = s.y2[g];
        }
        for (int g = 0; g < 3; ++g) {
            slots.out[g][0] = s.x2[g + 1]; // four steps before t0
            slots.out[g][1] = s.x1[g + 1]; // three
            slots.out[g][2] = s.y2[g];     // two
        }
        slots.in0[3] = s.x1[0]; // one step before t0
        slots.in0[2] = s.x2[0]; // two
        const Sample *p = in + static_cast<std::ptrdiff_t>(t0) * stride;
        float *o = out + static_cast<std::ptrdiff_t>(t0 - 1 - C::kLag) * 2;
        slots.preamp = s.preamp;
        slots.low = low;
        ring_four_steps<Sample, Pre, Fast>(slots, s.b0, p, stride, o, groups);
        low = slots.low;
        for (int g = 0; g < 4; ++g) {
            s.y1[g] = flush(slots.q1[g]);
            s.y2[g] = slots.q2[g];
        }
        for (int g = 0; g < 3; ++g) {
            s.x1[g + 1] = slots.out[g][1];
            s.x2[g + 1] = slots.out[g][0];
        }
        s.x1[0] = slots.in0[3];
        s.x2[0] = slots.in0[2];
        return t0 + groups * 4;
    }
};

} // namespace qv::eq

#endif // QV_EQ_X86_RING_H
