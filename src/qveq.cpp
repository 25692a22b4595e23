/*
 * qveq.cpp - the eight-band peaking equalizer: settings, band design, the
 * processing of float32 and int16 buffers, and the curve queries.
 *
 * Invariants the rest of this file relies on:
 *   - g_fs is always within 1..kMaxRate and every g_gain within -24..24.
 *   - g_bypass reads opposite to its name: 1 while the chain is ENGAGED,
 *     0 while it is bypassed. It is 0 exactly when g_preset is 0 (PS_none).
 *   - g_dirty reads opposite to its name: 1 while the coefficients in g_bq
 *     are CURRENT for g_gain and g_fs, 0 while they are stale. Only the
 *     refresh inside an engaged processing call sets it to 1.
 *   - The history (x1, x2, y1, y2) is finite: a non-finite value is never
 *     stored, it clears the history it would have entered instead.
 *   - The queries design the bands afresh and never read or write g_bq or
 *     g_dirty.
 *
 * All arithmetic is IEEE double with every operation rounded on its own; the
 * build forbids contraction (-ffp-contract=off), and the grouping written
 * here is the grouping that defines the output bit for bit.
 */
#include "qveq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <cpuid.h>
#include <immintrin.h>

#include "qv_internal.h"
#include "qveq_internal.h"

namespace {

constexpr int kBands = 8;
constexpr int kPresets = 16;
constexpr int kMaxChannels = 8;
constexpr int32_t kMaxRate = 384000;
constexpr double kMaxGainDb = 24.0;
constexpr double kQ = 0.8;
constexpr double kTwoQ = 1.6;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFlush = 1e-20;
constexpr std::size_t kErrBytes = 256;
constexpr std::size_t kClampWarningBytes = 96;

constexpr double k_centers[kBands] = {400, 620, 960, 1500, 2400, 3700, 6200, 9600};

constexpr const char *k_preset_names[kPresets] = {
    "PS_none",       "PS_custom",  "PS_acoustic",     "PS_bass_boost", "PS_classical", "PS_dance",
    "PS_electronic", "PS_hip_hop", "PS_jazz",         "PS_loudness",   "PS_pop",       "PS_r_b",
    "PS_rock",       "PS_speech",  "PS_treble_boost", "PS_vocal_boost"};

// Gains of bands 0..6 in dB; band 7 is 0 in every preset and not stored.
constexpr signed char k_preset_gains[kPresets][kBands - 1] = {
    {0, 0, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0, 0},    {4, 3, 0, 1, 2, 3, 2},
    {5, 3, 2, 1, 0, 0, 0},    {4, 2, 0, -1, 0, 2, 3},   {6, 5, 0, 2, 4, 4, 3},
    {3, 1, -2, -1, 0, 0, 3},  {4, 1, 0, -1, 0, 0, 2},   {2, 1, 1, 0, 1, 1, 2},
    {5, 0, -1, 0, -1, -2, 5}, {-1, -1, 3, 3, 2, 0, -1}, {6, 3, -2, -1, 2, 3, 3},
    {4, 2, 0, 0, 0, 2, 3},    {-1, 0, 1, 3, 4, 4, 2},   {0, 0, 0, 1, 2, 3, 5},
    {0, 0, 2, 5, 2, 0, 0}};

constexpr int kPresetNone = 0;
constexpr int kPresetCustom = 1;

struct BandFilter {
    double b0, b1, b2, a1, a2; // normalized by a0
    double x1[kMaxChannels], x2[kMaxChannels];
    double y1[kMaxChannels], y2[kMaxChannels];
};

int32_t g_fs = 44100;
int32_t g_preset = kPresetNone;
unsigned char g_bypass = 0; // 1 = engaged (see the invariants above)
double g_gain[kBands] = {};
unsigned char g_dirty = 0; // 1 = coefficients current (see above)
BandFilter g_bq[kBands] = {};
char g_err[kErrBytes] = {};

void set_error(const char *text) { qv::copy_text(g_err, kErrBytes, text); }
void clear_error() { g_err[0] = '\0'; }

bool valid_band(int32_t band) { return band >= 0 && band < kBands; }
bool valid_preset(int32_t preset) { return preset >= 0 && preset < kPresets; }

void zero_history() {
    for (BandFilter &bq : g_bq) {
        std::memset(bq.x1, 0, sizeof bq.x1);
        std::memset(bq.x2, 0, sizeof bq.x2);
        std::memset(bq.y1, 0, sizeof bq.y1);
        std::memset(bq.y2, 0, sizeof bq.y2);
    }
}

void clear_channel_history(BandFilter &bq, int c) {
    bq.x1[c] = 0.0;
    bq.x2[c] = 0.0;
    bq.y1[c] = 0.0;
    bq.y2[c] = 0.0;
}

// ---------------------------------------------------------------------------
// Band design
// ---------------------------------------------------------------------------

struct Biquad {
    double b0, b1, b2, a0, a1, a2; // unnormalized
};

// The peaking-EQ biquad of band `band` at `gain_db` and `fs` Hz. A band whose
// centre is at or above half the sample rate cannot be realised (its poles
// would leave the unit circle or alias), so it is designed as a pass-through.
Biquad design_band(int band, double gain_db, double fs) {
    const double f0 = k_centers[band];
    if (2.0 * f0 >= fs) return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    const double A = std::pow(10.0, gain_db / 40.0);
    const double w0 = (f0 * kTwoPi) / fs;
    double sn, cs;
    ::sincos(w0, &sn, &cs);
    const double alpha = sn / kTwoQ;
    const double k = cs * -2.0;
    return {alpha * A + 1.0, k, 1.0 - alpha * A, alpha / A + 1.0, k, 1.0 - alpha / A};
}

void refresh_coefficients() {
    const double fs = static_cast<double>(g_fs);
    for (int i = 0; i < kBands; ++i) {
        const Biquad d = design_band(i, g_gain[i], fs);
        BandFilter &bq = g_bq[i];
        bq.b0 = d.b0 / d.a0;
        bq.b1 = d.b1 / d.a0;
        bq.b2 = d.b2 / d.a0;
        bq.a1 = d.a1 / d.a0;
        bq.a2 = d.a2 / d.a0;
    }
    g_dirty = 1;
}

// ---------------------------------------------------------------------------
// Processing engine
//
// What defines the output is process_one: each sample of channel c, frame by
// frame, runs through bands 0 to 7, and band i computes
//     y = (((b0*v + b1*x1) + b2*x2) - a1*y1) - a2*y2
// from its input v and its channel's history, flushes |y| < 1e-20 to +0.0 and
// shifts the history. Band i's output for frame n depends only on its own
// inputs for frames n, n-1, n-2 (band i-1's outputs) and its own outputs for
// frames n-1 and n-2. Any schedule in which every band meets each channel's
// frames in order, and meets a frame only after band i-1 has produced it,
// therefore performs the same IEEE operations on the same operands and gives
// the same numbers bit for bit: the order between different bands, or between
// different channels, does not matter.
//
// The plain loop is slow because of its order, not its arithmetic: a sample
// crosses the eight bands one after the other (five dependent operations per
// band), about 100 cycles per sample. The only chain that must stay serial is
// each band's recurrence on its own previous output (a1*y1, two subtractions,
// the flush), about a dozen cycles. The SIMD kernels below run many of those
// chains side by side: each vector lane holds one (band, channel) pair, and
// the bands are skewed in a wavefront, so that at step t band i works on frame
// t - k*i (k = 1 or 2, see Cascade). All lanes of a step are then independent:
// with one channel a step costs about one recurrence latency, with more the
// arithmetic of all the lanes sets the pace.
//
// Non-finite values are the one place where process_one's control flow
// depends on the data (a non-finite input clears its channel in all bands; a
// non-finite band output clears that band's channel and passes 0.0 on). The
// kernels do not take those branches; they detect instead that one would have
// been taken: a non-finite input makes band 0's output non-finite, and a
// non-finite output, kept in the history, makes every later output of that
// band and of the bands after it non-finite (a product with a non-finite
// factor is non-finite or NaN, and so is every sum with a non-finite term;
// the flush keeps them). So the history after a block is finite exactly when
// the plain loop would have met no non-finite value, the results being equal
// up to that point. A kernel works on a copy of the history and commits it
// only then; otherwise the block is run again by process_one from the history
// as it was, and the input, kept aside in double precision, is still there.
// ---------------------------------------------------------------------------

// Runs one sample of channel `c` through the eight bands.
float process_one(int c, float s) {
    double v = s;
    if (!std::isfinite(v)) {
        for (BandFilter &bq : g_bq) clear_channel_history(bq, c);
        return 0.0f;
    }
    for (BandFilter &bq : g_bq) {
        double y = (((bq.b0 * v + bq.b1 * bq.x1[c]) + bq.b2 * bq.x2[c]) - bq.a1 * bq.y1[c]) -
                   bq.a2 * bq.y2[c];
        if (!std::isfinite(y)) {
            clear_channel_history(bq, c);
            v = 0.0;
            continue;
        }
        if (y > -kFlush && y < kFlush) y = 0.0;
        bq.y2[c] = bq.y1[c];
        bq.y1[c] = y;
        bq.x2[c] = bq.x1[c];
        bq.x1[c] = v;
        v = y;
    }
    return static_cast<float>(v);
}

// The sample formats at the buffer. A sample enters the bands as a float
// widened to double (int16: float(s) * 2^-15 in single precision) and leaves
// rounded to float (int16: clamped to [-1, 1], times 32767 in single
// precision, rounded to nearest even, the default rounding the library never
// changes). Adding and taking away 1.5 * 2^23 rounds a float of magnitude
// below 2^22 to an integer, to nearest even, with no call and no
// architecture-specific instruction; for these values it equals lrintf.
constexpr float kS16In = 0.000030517578125f; // 2^-15
constexpr float kRoundingBias = 12582912.0f; // 1.5 * 2^23

float sample_in(float s) { return s; }
float sample_in(int16_t s) { return static_cast<float>(s) * kS16In; }

template <class F> F rounded_s16_scale(F r) {
    r = r > 1.0f ? F{} + 1.0f : r;
    r = r < -1.0f ? F{} - 1.0f : r;
    return (r * 32767.0f + kRoundingBias) - kRoundingBias;
}

void sample_out(float *p, float r) { *p = r; }
void sample_out(int16_t *p, float r) { *p = static_cast<int16_t>(rounded_s16_scale(r)); }

// Runs channels [c0, c1) of `frames` frames (`channels` per frame) of the
// buffer through process_one, in place: the plain loop, and the fallback of
// the SIMD kernels, which leave the buffer untouched until a group commits.
template <class Sample>
void scalar_channels(Sample *buffer, int32_t frames, int32_t channels, int c0, int c1) {
    for (int32_t f = 0; f < frames; ++f) {
        Sample *frame = buffer + static_cast<std::size_t>(f) * static_cast<std::size_t>(channels);
        for (int c = c0; c < c1; ++c) sample_out(frame + c, process_one(c, sample_in(frame[c])));
    }
}

template <class Sample> void scalar_buffer(Sample *buffer, int32_t frames, int32_t channels) {
    scalar_channels(buffer, frames, channels, 0, channels);
}

// The SIMD kernels are written once over GCC/Clang vector types of 2 or 4
// doubles and compiled twice: into plain x86-64 functions (SSE2) and into
// functions built for AVX2. Everything below is inlined into those entry
// points, so no vector crosses a call and -Wpsabi's ABI notes do not apply
// (they are reported where templates are instantiated, at the end of the file,
// so the note stays off from here on).
#pragma GCC diagnostic ignored "-Wpsabi"

#define QV_INLINE inline __attribute__((always_inline))

typedef double f64x2 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef int64_t i64x2 __attribute__((vector_size(16)));
typedef int64_t i64x4 __attribute__((vector_size(32)));
typedef float f32x2 __attribute__((vector_size(8)));
typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x2 __attribute__((vector_size(8)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef int16_t i16x2 __attribute__((vector_size(4)));
typedef int16_t i16x4 __attribute__((vector_size(8)));

template <class V> struct VecTraits;
template <> struct VecTraits<f64x2> {
    static constexpr int kLanes = 2;
    using Mask = i64x2;
    using Floats = f32x2;
    using Shorts = i16x2;
};
template <> struct VecTraits<f64x4> {
    static constexpr int kLanes = 4;
    using Mask = i64x4;
    using Floats = f32x4;
    using Shorts = i16x4;
};

// L samples of one frame as a vector of floats (a plain float for L = 1).
template <int L> struct FrameFloats;
template <> struct FrameFloats<1> {
    using F = float;
    using I = int32_t;
    using S = int16_t;
};
template <> struct FrameFloats<2> {
    using F = f32x2;
    using I = i32x2;
    using S = i16x2;
};
template <> struct FrameFloats<4> {
    using F = f32x4;
    using I = i32x4;
    using S = i16x4;
};

template <class V> QV_INLINE V splat(double x) {
    if constexpr (VecTraits<V>::kLanes == 2)
        return V{x, x};
    else
        return V{x, x, x, x};
}

template <class V> QV_INLINE V load(const double *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Casts between vector types of one size keep the bits.
template <class V> QV_INLINE typename VecTraits<V>::Mask bits(V v) {
    return (typename VecTraits<V>::Mask)v;
}

template <class V> QV_INLINE V from_bits(typename VecTraits<V>::Mask m) { return (V)m; }

// Lanes of `a` where `m` is set, of `b` elsewhere.
template <class V> QV_INLINE V select(typename VecTraits<V>::Mask m, V a, V b) { return m ? a : b; }

// Lanes that process_one flushes to +0.0: |y| < 1e-20 (NaN compares false).
// Written with floating-point operations only (negate, max, compare): integer
// bit operations on the same registers would add a domain-crossing delay on
// common x86 cores.
template <class V> QV_INLINE typename VecTraits<V>::Mask tiny(V y) {
    const V minus_y = -y;
    const V magnitude = y > minus_y ? y : minus_y;
    return magnitude < splat<V>(kFlush);
}

// Lanes of `v` where `m` is clear, +0.0 elsewhere.
template <class V> QV_INLINE V clear(typename VecTraits<V>::Mask m, V v) {
    return m ? splat<V>(0.0) : v;
}

template <class V> QV_INLINE V flush(V y) { return clear<V>(tiny(y), y); }

// All lanes finite (neither infinite nor NaN).
template <class V> QV_INLINE typename VecTraits<V>::Mask finite(V v) {
    using Mask = typename VecTraits<V>::Mask;
    return from_bits<V>(bits(v) & (Mask{} + INT64_MAX)) < splat<V>(HUGE_VAL);
}

template <class V> QV_INLINE bool all(typename VecTraits<V>::Mask m) {
    bool ok = true;
    for (int i = 0; i < VecTraits<V>::kLanes; ++i) ok = ok && m[i] != 0;
    return ok;
}

// [prev's last L lanes, cur's first lanes]: every lane moves up by L, and the
// lanes freed at the bottom come from the top of `prev`.
template <int L> QV_INLINE f64x2 shift_in(f64x2 prev, f64x2 cur) {
    static_assert(L == 1, "two lanes shift by one");
    return __builtin_shufflevector(prev, cur, 1, 2);
}
template <int L> QV_INLINE f64x4 shift_in(f64x4 prev, f64x4 cur) {
    if constexpr (L == 1)
        return __builtin_shufflevector(prev, cur, 3, 4, 5, 6);
    else
        return __builtin_shufflevector(prev, cur, 2, 3, 4, 5);
}

// L samples of one frame from the buffer, converted as sample_in does.
template <int L> QV_INLINE typename FrameFloats<L>::F frame_floats(const float *p) {
    typename FrameFloats<L>::F f;
    std::memcpy(&f, p, sizeof f);
    return f;
}
template <int L> QV_INLINE typename FrameFloats<L>::F frame_floats(const int16_t *p) {
    typename FrameFloats<L>::S s;
    std::memcpy(&s, p, sizeof s);
    if constexpr (L == 1)
        return sample_in(s);
    else
        return __builtin_convertvector(s, typename FrameFloats<L>::F) * kS16In;
}

// L samples of one frame into the buffer, converted as sample_out does.
template <int L> QV_INLINE void store_frame(float *p, typename FrameFloats<L>::F f) {
    std::memcpy(p, &f, sizeof f);
}
template <int L> QV_INLINE void store_frame(int16_t *p, typename FrameFloats<L>::F f) {
    if constexpr (L == 1) {
        sample_out(p, f);
    } else {
        using FF = FrameFloats<L>;
        const typename FF::I i = __builtin_convertvector(rounded_s16_scale(f), typename FF::I);
        const typename FF::S s = __builtin_convertvector(i, typename FF::S);
        std::memcpy(p, &s, sizeof s);
    }
}

// Frame samples of L channels, widened to double: all W lanes when L = W,
// otherwise the top L lanes (the others are ignored), which shift_in moves
// into the bottom lanes of the first vector.
template <class V, int L, class Sample> QV_INLINE V lanes_from(const Sample *p) {
    constexpr int W = VecTraits<V>::kLanes;
    const typename FrameFloats<L>::F f = frame_floats<L>(p);
    if constexpr (L == W) {
        return __builtin_convertvector(f, V);
    } else if constexpr (L == 1) {
        return splat<V>(f);
    } else {
        static_assert(L == 2 && W == 4, "two channels in four lanes");
        const f64x2 pair = __builtin_convertvector(f, f64x2);
        return __builtin_shufflevector(pair, pair, 0, 1, 0, 1);
    }
}

// Stores the top L lanes of `v`, rounded to float.
template <int L, class V> QV_INLINE void store_top_lanes(float *p, V v) {
    constexpr int W = VecTraits<V>::kLanes;
    if constexpr (L == W) {
        const typename VecTraits<V>::Floats f =
            __builtin_convertvector(v, typename VecTraits<V>::Floats);
        std::memcpy(p, &f, sizeof f);
    } else if constexpr (L == 1) {
        *p = static_cast<float>(v[W - 1]);
    } else {
        const f32x2 f = __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), f32x2);
        std::memcpy(p, &f, sizeof f);
    }
}

// A group's outputs wait in a float block until the group is known to have
// met no non-finite value; then they are committed into the buffer. Blocks
// are counted in frames, the same for every channel count, so that the fill
// and drain of the wavefront (up to 2 * 14 steps) stay a small part of each.
constexpr int32_t kBlockFrames = 1024;

// The eight bands of L consecutive channels (c0 .. c0 + L - 1) of a block, in
// G vectors of W lanes, P = W/L bands per vector and G = 8/P vectors:
//
//   P = 1 (L = W): vector g holds band g of the L channels, and band g's
//          input at step t is band g-1's output of step t-1 (k = 1). The
//          eight vectors run in one pass: a step is eight vectors of work,
//          about twice the longest chain through it (band g-1's output to
//          band g's, or a band's recurrence), so neither the chain nor the
//          step waits on the other.
//   P > 1 (L < W): lane j of vector g holds band (j/L)*G + g of channel
//          c0 + j%L, so that the bands go round the vectors: band b's input
//          sits in the same lanes of the vector before, except from the last
//          vector back to the first, where shift_in moves every lane up by L
//          (onto the band after) and lets the new frame in at the bottom. The
//          first vector thus waits on the last, which waits on the one before
//          and so on round the ring; with k = 1 each step of the ring would
//          cost a whole band's arithmetic (five operations in a row, the
//          flush and a shuffle), more than the recurrence chain. With k = 2
//          band b's input is band b-1's output of two steps before, and only
//          the recurrence chain links one step to the next.
//
// The pass reads band 0's input straight from the buffer for every frame and
// writes band 7's output, rounded to float, into a block of L floats per
// frame. At step t band b works on frame t - k*b; steps run from 0 to
// frames - 1 + the lag k*7. In the first and last lag steps some bands have
// no frame: those steps are masked, lanes without a frame keep their history,
// and the history lives in the members. The steps in between run every lane
// (steady state) with the history in local variables that the compiler keeps
// in registers as far as they go.
//
// The recurrence chain of a band is y1 -> a1*y1 -> two subtractions -> y. The
// flush of y is kept off it: a1 * flush(y) is a1*y, or a1*(+0.0) where
// |y| < 1e-20, the same product bit for bit, so the product starts as soon as
// y is known and the comparison runs beside it; the flushed y is formed beside
// it too, for the other uses (the older output, the next band's input).
template <class V, int L, class Sample> struct Cascade {
    using Mask = typename VecTraits<V>::Mask;
    static constexpr int W = VecTraits<V>::kLanes;
    static constexpr int P = W / L;
    static constexpr int G = kBands / P;
    static constexpr int K = P == 1 ? 1 : 2;
    static constexpr int32_t kLag = K * (kBands - 1);
    static_assert(G == 2 || G == 4 || G == 8, "2 or 4 lanes");

    int32_t frames;
    V b0[G], b1[G], b2[G], a1[G], a2[G];
    V x1[G], x2[G], y1[G], y2[G];
    V lag[G]; // per lane, k * band

    // Where the pass reads band 0's input (L samples per frame, `stride`
    // apart) and writes band 7's output (L floats per frame, contiguous).
    struct Source {
        const Sample *p;
        int32_t stride;
    };
    struct Sink {
        float *out;
    };

    static int band_of(int g, int j) { return P == 1 ? g : (j / L) * G + g; }

    // Vector g's lanes of one BandFilter field, e.g. lanes(g, &BandFilter::b0).
    // With P = 1 a vector is one band: a coefficient is the same in every
    // lane and the history of the L channels lies side by side.
    template <class Field> static QV_INLINE V lanes(int g, Field field, int c0) {
        constexpr bool kCoefficient = std::is_same_v<Field, double BandFilter::*>;
        if constexpr (P == 1) {
            const BandFilter &bq = g_bq[g];
            if constexpr (kCoefficient)
                return splat<V>(bq.*field);
            else
                return load<V>(&(bq.*field)[c0]);
        }
        double v[W];
        for (int j = 0; j < W; ++j) {
            const BandFilter &bq = g_bq[band_of(g, j)];
            if constexpr (kCoefficient)
                v[j] = bq.*field;
            else
                v[j] = (bq.*field)[c0 + j % L];
        }
        return load<V>(v);
    }

    QV_INLINE void load_state(int c0) {
        for (int g = 0; g < G; ++g) {
            b0[g] = lanes(g, &BandFilter::b0, c0);
            b1[g] = lanes(g, &BandFilter::b1, c0);
            b2[g] = lanes(g, &BandFilter::b2, c0);
            a1[g] = lanes(g, &BandFilter::a1, c0);
            a2[g] = lanes(g, &BandFilter::a2, c0);
            x1[g] = lanes(g, &BandFilter::x1, c0);
            x2[g] = lanes(g, &BandFilter::x2, c0);
            y1[g] = lanes(g, &BandFilter::y1, c0);
            y2[g] = lanes(g, &BandFilter::y2, c0);
            double d[W];
            for (int j = 0; j < W; ++j) d[j] = K * band_of(g, j);
            lag[g] = load<V>(d);
        }
    }

    QV_INLINE bool history_finite() const {
        Mask ok = finite(x1[0]);
        for (int g = 0; g < G; ++g)
            ok &= finite(x1[g]) & finite(x2[g]) & finite(y1[g]) & finite(y2[g]);
        return all<V>(ok);
    }

    QV_INLINE void store_state(int c0) const {
        for (int g = 0; g < G; ++g) {
            if constexpr (P == 1) {
                BandFilter &bq = g_bq[g];
                std::memcpy(&bq.x1[c0], &x1[g], sizeof(V));
                std::memcpy(&bq.x2[c0], &x2[g], sizeof(V));
                std::memcpy(&bq.y1[c0], &y1[g], sizeof(V));
                std::memcpy(&bq.y2[c0], &y2[g], sizeof(V));
            } else {
                for (int j = 0; j < W; ++j) {
                    BandFilter &bq = g_bq[band_of(g, j)];
                    const int c = c0 + j % L;
                    bq.x1[c] = x1[g][j];
                    bq.x2[c] = x2[g][j];
                    bq.y1[c] = y1[g][j];
                    bq.y2[c] = y2[g][j];
                }
            }
        }
    }

    // Band arithmetic of vector g before the flush: the new outputs from input
    // v, previous inputs p1, p2, the product a1*y1 and the older output q2,
    // grouped as in process_one.
    QV_INLINE V unflushed(int g, V v, V p1, V p2, V a1_y1, V q2) const {
        return (((b0[g] * v + b1[g] * p1) + b2[g] * p2) - a1_y1) - a2[g] * q2;
    }

    // Flushes vector g's newest output y in place and returns a1 * (flushed y).
    QV_INLINE V flush_newest(int g, V &y) const {
        const V y_unflushed = y;
        const Mask m = tiny(y);
        y = clear<V>(m, y);
        return clear<V>(m, a1[g] * y_unflushed);
    }

    static QV_INLINE V read(Source src, int32_t n) {
        return lanes_from<V, L>(src.p + static_cast<std::ptrdiff_t>(n) * src.stride);
    }

    // Frame n's output, the top L lanes of the last vector.
    static QV_INLINE void write(Sink sink, int32_t n, V v) {
        store_top_lanes<L>(sink.out + static_cast<std::ptrdiff_t>(n) * L, v);
    }

    // Lanes of vector g whose band has a frame at step t.
    QV_INLINE Mask active(int g, int32_t t) const {
        const V frame = splat<V>(t) - lag[g];
        return (frame >= splat<V>(0.0)) & (frame < splat<V>(frames));
    }

    // A masked step on the history in the members. Every input is taken from
    // the history before the step. With k = 2 a band reads its neighbour's
    // output of two steps before from y2, which holds it only if the
    // neighbour also ran the step before; a neighbour that has just run its
    // last frame kept that output in y1.
    QV_INLINE void masked_step(Source src, Sink sink, int32_t t) {
        const V x = t < frames ? read(src, t) : splat<V>(0.0);
        V from[G], v[G];
        for (int g = 0; g < G; ++g)
            from[g] = K == 1 ? y1[g] : select<V>(active(g, t - 1), y2[g], y1[g]);
        for (int g = 0; g < G; ++g) {
            if (g > 0)
                v[g] = from[g - 1];
            else if constexpr (P == 1)
                v[g] = x;
            else
                v[g] = shift_in<L>(x, from[G - 1]);
        }
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            const Mask on = active(g, t);
            const V y = flush<V>(unflushed(g, v[g], x1[g], x2[g], a1[g] * y1[g], y2[g]));
            x2[g] = select<V>(on, x1[g], x2[g]);
            x1[g] = select<V>(on, v[g], x1[g]);
            y2[g] = select<V>(on, y1[g], y2[g]);
            y1[g] = select<V>(on, y, y1[g]);
        }
        if (t >= kLag) write(sink, t - kLag, y1[G - 1]);
    }

    // P = 1 steady state. out[g + 1][s] holds band g's output of a step
    // (out[0][s] the input frame of the step after), s being the step's
    // number less t0, modulo 3: band g's last three outputs are band g+1's
    // input and previous inputs and, with the newest, band g's own history.
    // The newest outputs are kept as computed and flushed at the start of the
    // next step. A step's new output replaces the oldest, once the band after
    // has read it (bands run from the last down). R is the step's slot.
    template <int R>
    QV_INLINE void bands_step(Source src, Sink sink, int32_t t, V (&out)[G + 1][3]) const {
        constexpr int now = R, prev = (R + 2) % 3, prev2 = (R + 1) % 3;
        // Band g reads band g-1's newest output flushed, and its own newest
        // as a1*y1: band g-1's flush and product are formed at band g's turn.
        V a1_y1 = flush_newest(G - 1, out[G][prev]);
        write(sink, t - 1 - kLag, out[G][prev]);
        out[0][prev] = read(src, t);
        for (int g = G - 1; g >= 0; --g) {
            const V a1_y1_below = g > 0 ? flush_newest(g - 1, out[g][prev]) : V{};
            out[g + 1][now] = unflushed(g, out[g][prev], out[g][prev2], out[g][now], a1_y1,
                                        out[g + 1][prev2]);
            a1_y1 = a1_y1_below;
        }
    }

    // Steady steps from t0 on, three at a time so that the outputs rotate
    // through the same variables; returns the next step. Every band must have
    // run the two steps before t0 in this block: t0 >= lag + 2.
    QV_INLINE int32_t steady_bands(Source src, Sink sink, int32_t t0, int32_t t1) {
        V out[G + 1][3];
        out[0][0] = read(src, t0 - 2);
        out[0][1] = read(src, t0 - 1);
        for (int g = 0; g < G; ++g) {
            out[g + 1][2] = y1[g];
            out[g + 1][1] = y2[g];
            out[g + 1][0] = g + 1 < G ? x2[g + 1] : y2[g];
        }
        int32_t t = t0;
        for (; t + 3 <= t1; t += 3) {
            bands_step<0>(src, sink, t, out);
            bands_step<1>(src, sink, t + 1, out);
            bands_step<2>(src, sink, t + 2, out);
        }
        for (int g = 0; g < G; ++g) {
            y1[g] = flush<V>(out[g + 1][2]);
            y2[g] = out[g + 1][1];
            x1[g] = g == 0 ? out[0][1] : out[g][1];
            x2[g] = g == 0 ? out[0][0] : out[g][0];
        }
        write(sink, t - 1 - kLag, y1[G - 1]);
        return t;
    }

    // The history of one vector in the steady state of a P > 1 pass: newest
    // and older input, newest output as computed (flushed at the start of the
    // next step) and older output.
    struct Lanes {
        V &p1, &p2, &q1, &q2;
    };

    // One steady step of the P > 1 pass. The first vector's input is taken
    // from the last vector first; then the vectors run from the last down,
    // so that each reads the vector before it before that one steps.
    QV_INLINE void lanes_step(Source src, Sink sink, int32_t t, const Lanes (&h)[G]) const {
        const V first = shift_in<L>(read(src, t), h[G - 1].q2);
        for (int g = G - 1; g >= 0; --g) {
            const V v = g == 0 ? first : h[g - 1].q2;
            const V a1_y1 = flush_newest(g, h[g].q1);
            if (g == G - 1) write(sink, t - 1 - kLag, h[g].q1);
            const V y = unflushed(g, v, h[g].p1, h[g].p2, a1_y1, h[g].q2);
            h[g].q2 = h[g].q1;
            h[g].q1 = y;
            h[g].p2 = v;
        }
    }

    // Steady steps of the P > 1 pass from t0 on, two at a time so that the
    // inputs alternate between the same variables; returns the next step.
    // Every band must have run the step before t0 in this block: t0 > lag.
    QV_INLINE int32_t steady_lanes(Source src, Sink sink, int32_t t0, int32_t t1) {
        V p[2][G], q1[G], q2[G];
        for (int g = 0; g < G; ++g) {
            p[0][g] = x1[g];
            p[1][g] = x2[g];
            q1[g] = y1[g];
            q2[g] = y2[g];
        }
        int32_t t = t0;
        for (; t + 2 <= t1; t += 2) {
            if constexpr (G == 4) {
                lanes_step(src, sink, t,
                           {{p[0][0], p[1][0], q1[0], q2[0]},
                            {p[0][1], p[1][1], q1[1], q2[1]},
                            {p[0][2], p[1][2], q1[2], q2[2]},
                            {p[0][3], p[1][3], q1[3], q2[3]}});
                lanes_step(src, sink, t + 1,
                           {{p[1][0], p[0][0], q1[0], q2[0]},
                            {p[1][1], p[0][1], q1[1], q2[1]},
                            {p[1][2], p[0][2], q1[2], q2[2]},
                            {p[1][3], p[0][3], q1[3], q2[3]}});
            } else {
                lanes_step(src, sink, t,
                           {{p[0][0], p[1][0], q1[0], q2[0]}, {p[0][1], p[1][1], q1[1], q2[1]}});
                lanes_step(src, sink, t + 1,
                           {{p[1][0], p[0][0], q1[0], q2[0]}, {p[1][1], p[0][1], q1[1], q2[1]}});
            }
        }
        for (int g = 0; g < G; ++g) {
            x1[g] = p[0][g];
            x2[g] = p[1][g];
            y1[g] = flush<V>(q1[g]);
            y2[g] = q2[g];
        }
        write(sink, t - 1 - kLag, y1[G - 1]);
        return t;
    }

    // The pass over all frames of the block.
    QV_INLINE void pass(Source src, Sink sink) {
        constexpr int32_t kSteadyFrom = kLag + 2;
        int32_t t = 0;
        if (frames > kSteadyFrom) {
            for (; t < kSteadyFrom; ++t) masked_step(src, sink, t);
            if constexpr (P == 1)
                t = steady_bands(src, sink, t, frames);
            else
                t = steady_lanes(src, sink, t, frames);
        }
        // The last few steady steps, if any, and the drain.
        for (; t < frames + kLag; ++t) masked_step(src, sink, t);
    }

    // Runs the block's frames of channels c0 .. c0+L-1 into `out` (L floats
    // per frame) and commits the history; returns false, committing nothing,
    // after a non-finite value.
    static QV_INLINE bool run_block(const Sample *in, float *out, int32_t frames, int32_t channels,
                                    int c0) {
        Cascade s;
        s.frames = frames;
        s.load_state(c0);
        s.pass(Source{in + c0, channels}, Sink{out});
        if (!s.history_finite()) return false;
        s.store_state(c0);
        return true;
    }
};

// Copies a group's outputs (L floats per frame) into channels c0 .. c0+L-1.
template <int L, class Sample>
QV_INLINE void commit_group(Sample *buffer, const float *out, int32_t frames, int32_t channels,
                            int c0) {
    for (int32_t f = 0; f < frames; ++f)
        store_frame<L>(buffer + static_cast<std::ptrdiff_t>(f) * channels + c0,
                       frame_floats<L>(out + static_cast<std::ptrdiff_t>(f) * L));
}

template <class V, int L, class Sample>
QV_INLINE void run_group(Sample *buffer, float *out, int32_t frames, int32_t channels, int c0) {
    if (Cascade<V, L, Sample>::run_block(buffer, out, frames, channels, c0))
        commit_group<L>(buffer, out, frames, channels, c0);
    else
        scalar_channels(buffer, frames, channels, c0, c0 + L);
}

// A whole buffer in vectors of V, block by block: channels in groups of W,
// then 2, then 1. Stack: the group's output block (kBlockFrames * W floats,
// 16 KiB for AVX2, 8 KiB for SSE2) and the Cascade (under 1 KiB).
template <class V, class Sample>
QV_INLINE void simd_buffer(Sample *buffer, int32_t frames, int32_t channels) {
    constexpr int W = VecTraits<V>::kLanes;
    float out[kBlockFrames * W];
    for (int32_t done = 0; done < frames; done += kBlockFrames) {
        const int32_t n = std::min(kBlockFrames, frames - done);
        Sample *p = buffer + static_cast<std::ptrdiff_t>(done) * channels;
        int c = 0;
        for (; c + W <= channels; c += W) run_group<V, W>(p, out, n, channels, c);
        if constexpr (W > 2)
            for (; c + 2 <= channels; c += 2) run_group<V, 2>(p, out, n, channels, c);
        for (; c < channels; ++c) run_group<V, 1>(p, out, n, channels, c);
    }
}

void sse2_f32(float *buffer, int32_t frames, int32_t channels) {
    simd_buffer<f64x2>(buffer, frames, channels);
}
void sse2_s16(int16_t *buffer, int32_t frames, int32_t channels) {
    simd_buffer<f64x2>(buffer, frames, channels);
}
__attribute__((target("avx2"))) void avx2_f32(float *buffer, int32_t frames, int32_t channels) {
    simd_buffer<f64x4>(buffer, frames, channels);
}
__attribute__((target("avx2"))) void avx2_s16(int16_t *buffer, int32_t frames,
                                              int32_t channels) {
    simd_buffer<f64x4>(buffer, frames, channels);
}

// Kernel dispatch. g_kernel starts at the resolver (constant initialisation:
// nothing runs at load), which on the first processing call picks the fastest
// kernel the processor supports and replaces itself.
struct Kernel {
    void (*f32)(float *buffer, int32_t frames, int32_t channels);
    void (*s16)(int16_t *buffer, int32_t frames, int32_t channels);
};

void resolve_f32(float *buffer, int32_t frames, int32_t channels);
void resolve_s16(int16_t *buffer, int32_t frames, int32_t channels);

constexpr Kernel k_resolver = {resolve_f32, resolve_s16};
constexpr Kernel k_scalar = {scalar_buffer<float>, scalar_buffer<int16_t>};
constexpr Kernel k_sse2 = {sse2_f32, sse2_s16};
constexpr Kernel k_avx2 = {avx2_f32, avx2_s16};

const Kernel *g_kernel = &k_resolver;

// AVX2 needs the instructions (CPUID leaf 7) and an operating system that
// saves the YMM registers (OSXSAVE, and XCR0 bits 1 and 2). Asked directly
// rather than through __builtin_cpu_supports, whose runtime support runs a
// constructor at load.
bool cpu_has_avx2() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 6u) != 6u) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

const Kernel *kernel_for(qv::EqKernel kernel) {
    switch (kernel) {
    case qv::EqKernel::scalar:
        return &k_scalar;
    case qv::EqKernel::sse2:
        return &k_sse2;
    case qv::EqKernel::avx2:
        return &k_avx2;
    case qv::EqKernel::automatic:
        break;
    }
    return cpu_has_avx2() ? &k_avx2 : &k_sse2;
}

void resolve_f32(float *buffer, int32_t frames, int32_t channels) {
    g_kernel = kernel_for(qv::EqKernel::automatic);
    g_kernel->f32(buffer, frames, channels);
}
void resolve_s16(int16_t *buffer, int32_t frames, int32_t channels) {
    g_kernel = kernel_for(qv::EqKernel::automatic);
    g_kernel->s16(buffer, frames, channels);
}

void run_kernel(float *buffer, int32_t frames, int32_t channels) {
    g_kernel->f32(buffer, frames, channels);
}
void run_kernel(int16_t *buffer, int32_t frames, int32_t channels) {
    g_kernel->s16(buffer, frames, channels);
}

// The checks and bookkeeping both sample formats share. Returns true when the
// buffer must be walked (coefficients then current), false when the call is
// finished with `*status` set.
bool begin_processing(const void *buffer, int32_t frames, int32_t channels, StatusCode *status) {
    if (buffer == nullptr || frames < 0 || channels < 1 || channels > kMaxChannels) {
        set_error("ERR_INVALID_ARG");
        *status = ERR_INVALID_ARG;
        return false;
    }
    clear_error();
    *status = OK;
    if (frames == 0 || g_bypass == 0) return false;
    if (g_dirty == 0) refresh_coefficients();
    return true;
}

template <class Sample>
StatusCode process_buffer(Sample *buffer, int32_t frames, int32_t channels) {
    StatusCode status;
    if (!begin_processing(buffer, frames, channels, &status)) return status;
    run_kernel(buffer, frames, channels);
    return OK;
}

} // namespace

namespace qv {

bool eq_kernel_supported(EqKernel kernel) noexcept {
    return kernel != EqKernel::avx2 || cpu_has_avx2();
}

bool eq_use_kernel(EqKernel kernel) noexcept {
    if (!eq_kernel_supported(kernel)) return false;
    g_kernel = kernel_for(kernel);
    return true;
}

EqKernel eq_kernel_in_use() noexcept {
    const Kernel *k = g_kernel == &k_resolver ? kernel_for(EqKernel::automatic) : g_kernel;
    if (k == &k_scalar) return EqKernel::scalar;
    return k == &k_sse2 ? EqKernel::sse2 : EqKernel::avx2;
}

void eq_get_history(EqHistory *history) noexcept {
    for (int b = 0; b < kBands; ++b) {
        std::memcpy(history->x1[b], g_bq[b].x1, sizeof g_bq[b].x1);
        std::memcpy(history->x2[b], g_bq[b].x2, sizeof g_bq[b].x2);
        std::memcpy(history->y1[b], g_bq[b].y1, sizeof g_bq[b].y1);
        std::memcpy(history->y2[b], g_bq[b].y2, sizeof g_bq[b].y2);
    }
}

void eq_set_history(const EqHistory *history) noexcept {
    for (int b = 0; b < kBands; ++b) {
        std::memcpy(g_bq[b].x1, history->x1[b], sizeof g_bq[b].x1);
        std::memcpy(g_bq[b].x2, history->x2[b], sizeof g_bq[b].x2);
        std::memcpy(g_bq[b].y1, history->y1[b], sizeof g_bq[b].y1);
        std::memcpy(g_bq[b].y2, history->y2[b], sizeof g_bq[b].y2);
    }
}

} // namespace qv

extern "C" {

// ---------------------------------------------------------------------------
// Presets and bands
// ---------------------------------------------------------------------------

int32_t qveq_preset_count(void) { return kPresets; }

const char *qveq_preset_name(int32_t preset) {
    if (!valid_preset(preset)) {
        set_error("ERR_NO_SUCH_PRESET");
        return nullptr;
    }
    return k_preset_names[preset];
}

double qveq_preset_gain(int32_t preset, int32_t band) {
    if (!valid_preset(preset)) {
        set_error("ERR_NO_SUCH_PRESET");
        return 0.0;
    }
    if (!valid_band(band)) {
        set_error("ERR_NO_SUCH_BAND");
        return 0.0;
    }
    return band == kBands - 1 ? 0.0 : k_preset_gains[preset][band];
}

int32_t qveq_preset_index_by_name(const char *name) {
    if (name == nullptr) {
        set_error("ERR_INVALID_ARG");
        return -1;
    }
    for (int i = 0; i < kPresets; ++i)
        if (std::strcmp(name, k_preset_names[i]) == 0) return i;
    set_error("ERR_NO_SUCH_PRESET");
    return -1;
}

int32_t qveq_band_count(void) { return kBands; }

double qveq_band_center_hz(int32_t band) {
    if (!valid_band(band)) {
        set_error("ERR_NO_SUCH_BAND");
        return 0.0;
    }
    return k_centers[band];
}

double qveq_band_q(int32_t band) {
    if (!valid_band(band)) {
        set_error("ERR_NO_SUCH_BAND");
        return 0.0;
    }
    return kQ;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

StatusCode qveq_set_sample_rate(int32_t rate_hz) {
    if (rate_hz < 1 || rate_hz > kMaxRate) {
        set_error("ERR_BAD_SAMPLE_RATE");
        return ERR_BAD_SAMPLE_RATE;
    }
    if (rate_hz != g_fs) {
        g_fs = rate_hz;
        g_dirty = 0;
        zero_history();
    }
    clear_error();
    return OK;
}

int32_t qveq_sample_rate(void) { return g_fs; }

void qveq_reset_state(void) { zero_history(); }

StatusCode qveq_set_preset(const char *name) {
    const int32_t preset = qveq_preset_index_by_name(name);
    if (preset < 0) return ERR_NO_SUCH_PRESET;
    g_preset = preset;
    if (preset == kPresetNone) {
        g_bypass = 0;
        for (double &g : g_gain) g = 0.0;
    } else {
        g_bypass = 1;
        if (preset != kPresetCustom)
            for (int b = 0; b < kBands; ++b) g_gain[b] = qveq_preset_gain(preset, b);
    }
    g_dirty = 0;
    zero_history();
    clear_error();
    return OK;
}

StatusCode qveq_set_gain(int32_t band, double gain_db) {
    if (!valid_band(band)) {
        set_error("ERR_NO_SUCH_BAND");
        return ERR_NO_SUCH_BAND;
    }
    if (!std::isfinite(gain_db)) {
        set_error("ERR_INVALID_ARG");
        return ERR_INVALID_ARG;
    }
    if (gain_db < -kMaxGainDb || gain_db > kMaxGainDb) {
        char warning[kClampWarningBytes];
        std::snprintf(warning, sizeof warning, "gain clamp band%d %.3f -> [%.0f,%.0f]",
                      static_cast<int>(band), gain_db, -kMaxGainDb, kMaxGainDb);
        qv::qv_warn(warning);
        gain_db = gain_db < 0 ? -kMaxGainDb : kMaxGainDb;
    }
    g_gain[band] = gain_db;
    g_preset = kPresetCustom;
    g_bypass = 1;
    g_dirty = 0;
    clear_error();
    return OK;
}

double qveq_get_gain(int32_t band) {
    if (!valid_band(band)) {
        set_error("ERR_NO_SUCH_BAND");
        return 0.0;
    }
    return g_gain[band];
}

int32_t qveq_is_bypassed(void) { return g_bypass ? 0 : 1; }

const char *qveq_last_error(void) { return g_err[0] != '\0' ? g_err : "OK"; }

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

StatusCode qveq_process_f32(float *buffer, int32_t frames, int32_t channels) {
    return process_buffer(buffer, frames, channels);
}

StatusCode qveq_process_s16(int16_t *buffer, int32_t frames, int32_t channels) {
    return process_buffer(buffer, frames, channels);
}

// ---------------------------------------------------------------------------
// Curve queries
// ---------------------------------------------------------------------------

StatusCode qveq_coeffs(uint32_t band, double *b0, double *b1, double *b2, double *a0, double *a1,
                       double *a2) {
    if (band >= static_cast<uint32_t>(kBands)) {
        set_error("ERR_NO_SUCH_BAND");
        return ERR_NO_SUCH_BAND;
    }
    if (!b0 || !b1 || !b2 || !a0 || !a1 || !a2) {
        set_error("ERR_INVALID_ARG");
        return ERR_INVALID_ARG;
    }
    const Biquad d = design_band(static_cast<int>(band), g_gain[band], static_cast<double>(g_fs));
    *b0 = d.b0;
    *b1 = d.b1;
    *b2 = d.b2;
    *a0 = d.a0;
    *a1 = d.a1;
    *a2 = d.a2;
    clear_error();
    return OK;
}

double qveq_response_db(double freq_hz) {
    // -0.0 counts as 0 Hz; negative subnormals are negative.
    if (!std::isfinite(freq_hz) || freq_hz < 0.0) return 0.0;
    if (g_bypass == 0) return 0.0;
    const double fs = static_cast<double>(g_fs);
    const double w = (freq_hz * kTwoPi) / fs;
    // Above about 2.9e307 Hz the angle overflows and has no place on the unit
    // circle; such a frequency is answered like an infinite one.
    if (!std::isfinite(w)) return 0.0;
    double sn, cs;
    ::sincos(w, &sn, &cs);
    const double z1r = cs, z1i = -sn;
    const double z2r = cs * cs - sn * sn;
    const double z2i = cs * -sn + cs * -sn;
    double hr = 1.0, hi = 0.0;
    for (int i = 0; i < kBands; ++i) {
        const Biquad d = design_band(i, g_gain[i], fs);
        const double k = d.b1;
        const double dr = (d.a0 + k * z1r) + d.a2 * z2r;
        const double di = k * z1i + d.a2 * z2i;
        const double d2 = dr * dr + di * di;
        if (d2 < 1e-300) continue;
        const double nr = (d.b0 + k * z1r) + d.b2 * z2r;
        const double ni = k * z1i + d.b2 * z2i;
        const double qr = (dr * nr + ni * di) / d2;
        const double qi = (dr * ni - nr * di) / d2;
        const double new_hr = hr * qr - hi * qi;
        const double new_hi = hr * qi + qr * hi;
        hr = new_hr;
        hi = new_hi;
    }
    const double power = hr * hr + hi * hi;
    if (power < 1e-300) return -200.0;
    return std::log10(power) * 10.0;
}

} // extern "C"
