/*
 * eq_cascade.h - the SIMD cascade, written once over the vector types of
 * eq_vector.h and compiled by each processor's kernel file (eq_x86.cpp,
 * eq_neon.cpp) into one entry point per vector width: simd_block<V>().
 *
 * What defines the output is process_one (eq_scalar.cpp): each sample of
 * channel c, frame by frame, runs through bands 0 to 7, each band computing
 * its output from its input and its channel's history. Band i's output for
 * frame n depends only on its own inputs for frames n, n-1, n-2 (band i-1's
 * outputs) and its own outputs for frames n-1 and n-2. Any schedule in which
 * every band meets each channel's frames in order, and meets a frame only
 * after band i-1 has produced it, therefore performs the same IEEE operations
 * on the same operands and gives the same numbers bit for bit: the order
 * between different bands, or between different channels, does not matter.
 *
 * The plain loop is slow because of its order, not its arithmetic: a sample
 * crosses the eight bands one after the other (five dependent operations per
 * band), about 100 cycles per sample. The only chain that must stay serial is
 * each band's recurrence on its own previous output (a1*y1, two subtractions,
 * the flush), about a dozen cycles. The SIMD kernels below run many of those
 * chains side by side: each vector lane holds one (band, channel) pair, and
 * the bands are skewed in a wavefront, so that at step t band i works on frame
 * t - k*i (k = 1 or 2, see Cascade). All lanes of a step are then independent:
 * with one channel a step costs about one recurrence latency, with more the
 * arithmetic of all the lanes sets the pace.
 *
 * Non-finite values are the one place where process_one's control flow
 * depends on the data (a non-finite input clears its channel in all bands; a
 * non-finite band output clears that band's channel and passes 0.0 on). The
 * kernels do not take those branches; they detect instead that one would have
 * been taken: a non-finite input makes band 0's output non-finite, and a
 * non-finite output, kept in the history, makes every later output of that
 * band and of the bands after it non-finite (a product with a non-finite
 * factor is non-finite or NaN, and so is every sum with a non-finite term;
 * the flush keeps them). So the history after a block is finite exactly when
 * the plain loop would have met no non-finite value, the results being equal
 * up to that point. A kernel works on a copy of the history and commits it
 * only then; otherwise the block is run again by process_one from the history
 * as it was, and the input, kept aside in double precision, is still there.
 * (Blocks whose input holds a non-finite sample are given to the scalar path
 * before any kernel sees them, eq_process.cpp; what remains for this check is
 * a band output that overflows.)
 *
 * The cascade reads and commits the band state it is given (coefficients and
 * history); it keeps nothing between calls.
 */
#ifndef QV_EQ_CASCADE_H
#define QV_EQ_CASCADE_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "eq_scalar.h"
#include "eq_state.h"
#include "eq_vector.h"

namespace qv::eq {

// The eight bands of L consecutive channels (c0 .. c0 + L - 1) of a block, in
// G vectors of W lanes, P = W/L bands per vector and G = 8/P vectors:
//
//   P = 1 (L = W): vector g holds band g of the L channels, and band g's
//          input at step t is band g-1's output of step t-1 (k = 1). The
//          eight vectors run in two passes of four (below).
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
//          the recurrence chain links one step to the next. All G vectors run
//          in one pass.
//
// A pass runs a few vectors over the whole block with their history in
// registers: it reads the outputs of the band before its first band for every
// frame (the block's input for band 0) and writes those of its last band (to a
// scratch block, or rounded to float into the output). Within a pass, at step
// t band b works on frame t - k*(b - b0), b0 being the pass's first band;
// steps run from 0 to frames - 1 + the pass's lag k*(bands - 1). In the first
// and last lag steps some bands have no frame: those steps are masked, lanes
// without a frame keep their history, and the history lives in the members.
// The steps in between run every lane (steady state).
template <class V, int L> struct Cascade {
    using Mask = typename VecTraits<V>::Mask;
    static constexpr int W = VecTraits<V>::kLanes;
    static constexpr int P = W / L;
    static constexpr int G = kBands / P;
    static constexpr int K = P == 1 ? 1 : 2;
    static constexpr int kPassVectors = P == 1 ? 4 : G;
    static_assert(G == 2 || G == 4 || G == 8, "2 or 4 lanes");

    int32_t frames;
    V b0[G], b1[G], b2[G], a1[G], a2[G];
    V x1[G], x2[G], y1[G], y2[G];
    V lag[G]; // per lane, k * (band - the pass's first band)

    // Where a pass reads its first band's input and writes its last band's
    // output: L values per frame, `stride` apart.
    struct Source {
        const double *p;
        int32_t stride;
    };
    struct Sink {
        double *mid; // the next pass's Source, or null for the output
        float *out;
        int32_t stride;
    };

    static int band_of(int g, int j) { return P == 1 ? g : (j / L) * G + g; }

    // Vector g's lanes of one BandFilter field, e.g. lanes(bands, g, &BandFilter::b0).
    // With P = 1 a vector is one band: a coefficient is the same in every
    // lane and the history of the L channels lies side by side.
    template <class Field>
    static QV_INLINE V lanes(const BandFilter (&bands)[kBands], int g, Field field, int c0) {
        constexpr bool kCoefficient = std::is_same_v<Field, double BandFilter::*>;
        if constexpr (P == 1) {
            const BandFilter &bq = bands[g];
            if constexpr (kCoefficient)
                return splat<V>(bq.*field);
            else
                return load<V>(&(bq.*field)[c0]);
        }
        double v[W];
        for (int j = 0; j < W; ++j) {
            const BandFilter &bq = bands[band_of(g, j)];
            if constexpr (kCoefficient)
                v[j] = bq.*field;
            else
                v[j] = (bq.*field)[c0 + j % L];
        }
        return load<V>(v);
    }

    QV_INLINE void load_state(const BandFilter (&bands)[kBands], int c0) {
        for (int g = 0; g < G; ++g) {
            b0[g] = lanes(bands, g, &BandFilter::b0, c0);
            b1[g] = lanes(bands, g, &BandFilter::b1, c0);
            b2[g] = lanes(bands, g, &BandFilter::b2, c0);
            a1[g] = lanes(bands, g, &BandFilter::a1, c0);
            a2[g] = lanes(bands, g, &BandFilter::a2, c0);
            x1[g] = lanes(bands, g, &BandFilter::x1, c0);
            x2[g] = lanes(bands, g, &BandFilter::x2, c0);
            y1[g] = lanes(bands, g, &BandFilter::y1, c0);
            y2[g] = lanes(bands, g, &BandFilter::y2, c0);
            double d[W];
            for (int j = 0; j < W; ++j) d[j] = K * (band_of(g, j) % (kPassVectors * P));
            lag[g] = load<V>(d);
        }
    }

    QV_INLINE bool history_finite() const {
        Mask ok = finite(x1[0]);
        for (int g = 0; g < G; ++g)
            ok &= finite(x1[g]) & finite(x2[g]) & finite(y1[g]) & finite(y2[g]);
        return all<V>(ok);
    }

    QV_INLINE void store_state(BandFilter (&bands)[kBands], int c0) const {
        for (int g = 0; g < G; ++g) {
            if constexpr (P == 1) {
                BandFilter &bq = bands[g];
                std::memcpy(&bq.x1[c0], &x1[g], sizeof(V));
                std::memcpy(&bq.x2[c0], &x2[g], sizeof(V));
                std::memcpy(&bq.y1[c0], &y1[g], sizeof(V));
                std::memcpy(&bq.y2[c0], &y2[g], sizeof(V));
            } else {
                for (int j = 0; j < W; ++j) {
                    BandFilter &bq = bands[band_of(g, j)];
                    const int c = c0 + j % L;
                    bq.x1[c] = x1[g][j];
                    bq.x2[c] = x2[g][j];
                    bq.y1[c] = y1[g][j];
                    bq.y2[c] = y2[g][j];
                }
            }
        }
    }

    // Band arithmetic of vector g: the new outputs from input v, previous
    // inputs p1, p2 and previous outputs q1, q2, grouped as in process_one.
    QV_INLINE V band(int g, V v, V p1, V p2, V q1, V q2) const {
        return flush<V>((((b0[g] * v + b1[g] * p1) + b2[g] * p2) - a1[g] * q1) - a2[g] * q2);
    }

    // Frame n's input of a pass: all lanes for P = 1; otherwise in the top L
    // lanes, which shift_in moves into the bottom lanes of the first vector.
    static QV_INLINE V read(Source src, int32_t n) {
        if constexpr (P == 1)
            return load<V>(src.p + n * src.stride);
        else
            return top_lanes_from<V, L>(src.p + n * src.stride);
    }

    // Frame n's output of a pass, the top L lanes of its last vector.
    static QV_INLINE void write(Sink sink, int32_t n, V v) {
        if (sink.mid != nullptr)
            store_top_lanes<L>(sink.mid + n * sink.stride, v);
        else
            store_top_lanes<L>(sink.out + n * sink.stride, v);
    }

    // Lanes of vector g whose band has a frame at step t.
    QV_INLINE Mask active(int g, int32_t t) const {
        const V frame = splat<V>(t) - lag[g];
        return (frame >= splat<V>(0.0)) & (frame < splat<V>(frames));
    }

    // A masked step of the pass over vectors [G0, G1), on the history in the
    // members. Every input is taken from the history before the step. With
    // k = 2 a band reads its neighbour's output of two steps before from y2,
    // which holds it only if the neighbour also ran the step before; a
    // neighbour that has just run its last frame kept that output in y1.
    template <int G0, int G1> QV_INLINE void masked_step(Source src, Sink sink, int32_t t) {
        constexpr int32_t kLag = K * ((G1 - G0) * P - 1);
        const V x = t < frames ? read(src, t) : splat<V>(0.0);
        V from[G], v[G];
        for (int g = G0; g < G1; ++g)
            from[g] = P == 1 ? y1[g] : select<V>(active(g, t - 1), y2[g], y1[g]);
        for (int g = G0; g < G1; ++g) {
            if (g > G0)
                v[g] = from[g - 1];
            else if constexpr (P == 1)
                v[g] = x;
            else
                v[g] = shift_in<L>(x, from[G1 - 1]);
        }
#pragma GCC unroll 8
        for (int g = G0; g < G1; ++g) {
            const Mask on = active(g, t);
            const V y = band(g, v[g], x1[g], x2[g], y1[g], y2[g]);
            x2[g] = select<V>(on, x1[g], x2[g]);
            x1[g] = select<V>(on, v[g], x1[g]);
            y2[g] = select<V>(on, y1[g], y2[g]);
            y1[g] = select<V>(on, y, y1[g]);
        }
        if (t >= kLag) write(sink, t - kLag, y1[G1 - 1]);
    }

    // The last outputs of one band in the steady state of a P = 1 pass:
    // newest, middle, oldest.
    struct Outputs {
        V &n, &m, &o;
    };

    // One steady step of a P = 1 pass of four bands, G0 to G0 + 3. In steady
    // state band g's previous inputs are band g-1's outputs of the two steps
    // before its newest one, so each band keeps its last three outputs and no
    // inputs; the first band reads its previous inputs from the source. A
    // band's new output replaces its oldest, once the next band has read it
    // (bands run from the last down).
    template <int G0>
    QV_INLINE void bands_step(Source src, Sink sink, int32_t t, Outputs h0, Outputs h1, Outputs h2,
                              Outputs h3) const {
        h3.o = band(G0 + 3, h2.n, h2.m, h2.o, h3.n, h3.m);
        h2.o = band(G0 + 2, h1.n, h1.m, h1.o, h2.n, h2.m);
        h1.o = band(G0 + 1, h0.n, h0.m, h0.o, h1.n, h1.m);
        h0.o = band(G0, read(src, t), read(src, t - 1), read(src, t - 2), h0.n, h0.m);
        write(sink, t - 3, h3.o);
    }

    // Steady steps of a P = 1 pass from t0 on, three at a time so that the
    // outputs rotate through the same variables (the compiler keeps them in
    // registers; arrays would stay in memory); returns the next step. It
    // takes every band to have run two steps first: t0 >= lag + 2.
    template <int G0>
    QV_INLINE int32_t steady_bands(Source src, Sink sink, int32_t t0, int32_t t1) {
        V n0 = y1[G0], m0 = y2[G0], o0 = x2[G0 + 1]; // o: band g+1's oldest input
        V n1 = y1[G0 + 1], m1 = y2[G0 + 1], o1 = x2[G0 + 2];
        V n2 = y1[G0 + 2], m2 = y2[G0 + 2], o2 = x2[G0 + 3];
        V n3 = y1[G0 + 3], m3 = y2[G0 + 3], o3 = n3; // o3 is only overwritten
        int32_t t = t0;
        for (; t + 3 <= t1; t += 3) {
            bands_step<G0>(src, sink, t, {n0, m0, o0}, {n1, m1, o1}, {n2, m2, o2}, {n3, m3, o3});
            bands_step<G0>(src, sink, t + 1, {o0, n0, m0}, {o1, n1, m1}, {o2, n2, m2},
                           {o3, n3, m3});
            bands_step<G0>(src, sink, t + 2, {m0, o0, n0}, {m1, o1, n1}, {m2, o2, n2},
                           {m3, o3, n3});
        }
        const V n[4] = {n0, n1, n2, n3}, m[4] = {m0, m1, m2, m3}, o[4] = {o0, o1, o2, o3};
        for (int i = 0; i < 4; ++i) {
            y1[G0 + i] = n[i];
            y2[G0 + i] = m[i];
            x1[G0 + i] = i == 0 ? read(src, t - 1) : m[i - 1];
            x2[G0 + i] = i == 0 ? read(src, t - 2) : o[i - 1];
        }
        return t;
    }

    // The history of one vector in the steady state of a P > 1 pass: newest
    // and older input, newest and older output.
    struct Lanes {
        V &p1, &p2, &q1, &q2;
    };

    // One steady step of the P > 1 pass. A new input and output replace the
    // older ones. The first vector's input is taken from the last vector
    // first; then the vectors run from the last down, so that each reads the
    // vector before it before that one steps.
    QV_INLINE void lanes_step(Source src, Sink sink, int32_t t, const Lanes (&h)[G]) const {
        const V first = shift_in<L>(read(src, t), h[G - 1].q2);
        for (int g = G - 1; g >= 0; --g) {
            const V v = g == 0 ? first : h[g - 1].q2;
            h[g].q2 = band(g, v, h[g].p1, h[g].p2, h[g].q1, h[g].q2);
            h[g].p2 = v;
        }
        write(sink, t - K * (kBands - 1), h[G - 1].q2);
    }

    // Steady steps of the P > 1 pass from t0 on, two at a time so that the
    // history alternates between the same variables; returns the next step.
    QV_INLINE int32_t steady_lanes(Source src, Sink sink, int32_t t0, int32_t t1) {
        // Named variables for up to four vectors (G is 2 or 4).
        V a0 = x1[0], b0_ = x2[0], c0 = y1[0], d0 = y2[0];
        V a1_ = x1[1], b1_ = x2[1], c1 = y1[1], d1 = y2[1];
        V a2_ = x1[(2 % G)], b2_ = x2[(2 % G)], c2 = y1[(2 % G)], d2 = y2[(2 % G)];
        V a3 = x1[(3 % G)], b3 = x2[(3 % G)], c3 = y1[(3 % G)], d3 = y2[(3 % G)];
        int32_t t = t0;
        for (; t + 2 <= t1; t += 2) {
            if constexpr (G == 4) {
                lanes_step(
                    src, sink, t,
                    {{a0, b0_, c0, d0}, {a1_, b1_, c1, d1}, {a2_, b2_, c2, d2}, {a3, b3, c3, d3}});
                lanes_step(
                    src, sink, t + 1,
                    {{b0_, a0, d0, c0}, {b1_, a1_, d1, c1}, {b2_, a2_, d2, c2}, {b3, a3, d3, c3}});
            } else {
                lanes_step(src, sink, t, {{a0, b0_, c0, d0}, {a1_, b1_, c1, d1}});
                lanes_step(src, sink, t + 1, {{b0_, a0, d0, c0}, {b1_, a1_, d1, c1}});
            }
        }
        const V p1[4] = {a0, a1_, a2_, a3}, p2[4] = {b0_, b1_, b2_, b3};
        const V q1[4] = {c0, c1, c2, c3}, q2[4] = {d0, d1, d2, d3};
        for (int g = 0; g < G; ++g) {
            x1[g] = p1[g];
            x2[g] = p2[g];
            y1[g] = q1[g];
            y2[g] = q2[g];
        }
        return t;
    }

    // The pass over vectors [G0, G1) for all frames of the block.
    template <int G0, int G1> QV_INLINE void pass(Source src, Sink sink) {
        constexpr int32_t kLag = K * ((G1 - G0) * P - 1);
        constexpr int32_t kSteadyFrom = P == 1 ? kLag + 2 : kLag;
        int32_t t = 0;
        if (frames > kSteadyFrom) {
            for (; t < kSteadyFrom; ++t) masked_step<G0, G1>(src, sink, t);
            if constexpr (P == 1)
                t = steady_bands<G0>(src, sink, t, frames);
            else
                t = steady_lanes(src, sink, t, frames);
        }
        // The last few steady steps, if any, and the drain.
        for (; t < frames + kLag; ++t) masked_step<G0, G1>(src, sink, t);
    }

    // Runs the block's frames of channels c0 .. c0+L-1 and commits the
    // history; returns false, committing nothing, after a non-finite value.
    // `mid` has room for frames * L doubles.
    static QV_INLINE bool run_block(BandFilter (&bands)[kBands], const double *in, float *out,
                                    double *mid, int32_t frames, int32_t channels, int c0) {
        Cascade s;
        s.frames = frames;
        s.load_state(bands, c0);
        const Source input{in + c0, channels};
        const Sink output{nullptr, out + c0, channels};
        if constexpr (P == 1) {
            s.pass<0, 4>(input, Sink{mid, nullptr, L});
            s.pass<4, 8>(Source{mid, L}, output);
        } else {
            s.pass<0, G>(input, output);
        }
        if (!s.history_finite()) return false;
        s.store_state(bands, c0);
        return true;
    }
};

// A whole block in vectors of V: channels in groups of W, then 2, then 1.
template <class V>
QV_INLINE void simd_block(BandFilter (&bands)[kBands], const double *in, float *out, int32_t frames,
                          int32_t channels) {
    constexpr int W = VecTraits<V>::kLanes;
    double mid[kBlockSamples];
    int c = 0;
    while (c < channels) {
        const int left = channels - c;
        const int group = left >= W ? W : left >= 2 ? 2 : 1;
        bool ok;
        if (group == W)
            ok = Cascade<V, W>::run_block(bands, in, out, mid, frames, channels, c);
        else if (group == 2)
            ok = Cascade<V, 2>::run_block(bands, in, out, mid, frames, channels, c);
        else
            ok = Cascade<V, 1>::run_block(bands, in, out, mid, frames, channels, c);
        if (!ok) scalar_channels(bands, in, out, frames, channels, c, c + group);
        c += group;
    }
}

} // namespace qv::eq

#endif // QV_EQ_CASCADE_H
