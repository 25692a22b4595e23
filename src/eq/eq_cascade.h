/*
 * eq_cascade.h - the SIMD cascade, written once over the vector types of
 * eq_vector.h and compiled by each processor's kernel file (eq_x86.cpp,
 * eq_neon.cpp) into one entry point per vector width, sample format and
 * preamp (none, or a factor): simd_block<V, Pre>().
 *
 * What defines the output is process_one (eq_scalar.cpp): each sample of
 * channel c, frame by frame, times the preamp's factor if there is one, runs
 * through bands 0 to 7, each band computing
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
 * band), so its time is the sum of forty latencies (the plain loop's rows of
 * make bench). The only chain that must stay serial is each band's
 * recurrence on its own previous output (a1*y1, two subtractions; the flush
 * can be kept off it, see Cascade): the recurrence floor of make bench.
 * The SIMD kernels below run many of those chains side by side: each vector
 * lane holds one (band, channel) pair, and the bands are skewed in a
 * wavefront, so that at step t band i works on frame t - k*i (k = 1 or 2, see
 * Cascade). All lanes of a step are then independent: with one channel a step
 * costs about one recurrence latency, with more the arithmetic of all the
 * lanes sets the pace.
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
 * only then, and writes a group's results to a block of its own, committed
 * into the buffer only then too; otherwise the group's channels are run again
 * by process_one from the history as it was, on the input still in the
 * buffer.
 * (A block whose input holds a non-finite sample is given to the scalar path
 * before any arithmetic, by finite_block below: the kernels' comparisons
 * signal on NaN. What remains for this check is a band output that
 * overflows.)
 *
 * Unflushed steady steps. The flush of process_one changes a band output y
 * only where |y| < 1e-20: to +0.0, from a value of that magnitude or from a
 * zero of either sign (|-0.0| = 0 < 1e-20). Everywhere else it returns y
 * itself, bit for bit, and a NaN or an infinity stays as it is. A block's
 * steady steps may therefore run without the flush (Fast), keeping in `low`
 * the least magnitude of every newest output at the point where the flushing
 * steps would flush it (flush_newest: each output is taken in exactly once,
 * before any later operation reads it). If low >= 1e-20 at the end, no flush
 * in those steps would have changed its operand, so every operation read the
 * operands it reads in the flushing steps, and by induction over the steps
 * every result, the outputs written and the history are the same bits; a
 * zero of either sign in any output fails the test, so no sign of a zero can
 * differ. The fill and drain (edge_step) and the newest outputs left at the
 * end of the steady steps are flushed as always, so only steady-step outputs
 * are in question. Right after a history clear the history is +0.0: those
 * zeros are operands, not outputs of the block, and are the same in both
 * passes; the steady steps start after the fill, and their first newest
 * outputs (made by the fill, flushed, possibly +0.0) are taken into `low` as
 * well, so a block whose fill flushed to zero falls back. If low < 1e-20 (or
 * the minimum's comparison met a NaN, which only an overflow makes; the
 * history check below catches that), the block is run again with the flush
 * from the history it started from, still in `bands` (a block commits only
 * at its end), on its input still in the buffer: the flushing steps' bits.
 * The minimum is one and plus one min per band-vector, where the flush is an
 * and, a comparison and two and-nots. Which blocks try the unflushed steps
 * first only decides the time, never a bit (speculate, eq_fast_path.h).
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
#include "eq_fast_path.h"
#include "eq_state.h"
#include "eq_vector.h"

namespace qv::eq {

// A processor's kernel file may run the steady steps of a P > 1 pass itself
// (eq_x86_ring.h does for two channels on four lanes, with its registers
// allocated by hand) by specializing this: run<Fast>(cascade, in, stride,
// out, t0, t1, low) takes the history (and with Pre the preamp) from the
// cascade's members at step t0, runs steady steps from t0 on (unflushed with
// Fast, taking each newest output's magnitude into the running minimum
// `low`, as flush_newest<true> does), puts the history back and returns the
// next step, from which the cascade's own steady steps carry on.
template <class V, int L, class Sample, bool Pre> struct SteadySteps {
    static constexpr bool kAvailable = false;
};

// The history's least magnitude for a block to run its steady steps
// unflushed first (Cascade::speculate).
constexpr double kSpeculateAbove = 1e-12;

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
// The pass reads band 0's input straight from the buffer for every frame
// (times the preamp's factor in every lane when Pre) and writes band 7's output, rounded to float,
// into a block of L floats per frame. At step t band b works on frame t - k*b; steps run from 0 to
// frames - 1 + the lag k*7. In the first and last lag steps some bands have
// no frame: in those steps (edge steps) every lane still runs, with the
// history in the members, and a band's lanes take the block's first history
// when the band starts and keep their history when it has run its last
// frame. The steps in between run every lane (steady state) with the history
// in local variables that the compiler keeps in registers as far as they go.
//
// The recurrence chain of a band is y1 -> a1*y1 -> two subtractions -> y. The
// flush of y is kept off it: the product is formed from y as computed and
// cleared to +0.0 where |y| < 1e-20, where process_one subtracts
// a1 * (+0.0) = +-0.0. Which zero is subtracted changes the result only when
// the result is zero, and then only its sign, which the flush of the result
// removes: the outputs are the same bit for bit. The product thus starts as
// soon as y is known and the comparison runs beside it; the flushed y is
// formed beside it too, for the other uses (the older output, the next band's
// input).
// Aligned to its vectors' size even where the translation unit's own target
// aligns 32-byte vectors to 16 only (eq_x86.cpp is built for SSE2; its AVX2
// ring reads the coefficients with aligned loads, eq_x86_ring.h).
template <class V, int L, class Sample, bool Pre> struct alignas(sizeof(V)) Cascade {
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
    V preamp; // the input's factor in every lane; read only when Pre
    V low;    // after a pass with unflushed steady steps: the least |y| they used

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

    // Band arithmetic of vector g before the flush: the new outputs from input
    // v, previous inputs p1, p2, the product a1*y1 and the older output q2,
    // grouped as in process_one.
    QV_INLINE V unflushed(int g, V v, V p1, V p2, V a1_y1, V q2) const {
        return (((b0[g] * v + b1[g] * p1) + b2[g] * p2) - a1_y1) - a2[g] * q2;
    }

    // Flushes vector g's newest output y in place and returns the product
    // a1*y1 of its next step: a1 * y, cleared where y was flushed (see above).
    // Unflushed (Fast), y stays as computed and its magnitude goes into the
    // running minimum `low` instead (see the top of this file).
    template <bool Fast> QV_INLINE V flush_newest(int g, V &y, V &low) const {
        if constexpr (Fast) {
            low = min_lanes(magnitude(y), low);
            return a1[g] * y;
        }
        const V y_unflushed = y;
        const Mask m = tiny(y);
        y = clear<V>(m, y);
        return clear<V>(m, a1[g] * y_unflushed);
    }

    QV_INLINE V read(Source src, int32_t n) const {
        const V x = lanes_from<V, L>(src.p + static_cast<std::ptrdiff_t>(n) * src.stride);
        if constexpr (Pre)
            return x * preamp;
        else
            return x;
    }

    // Frame n's output, the top L lanes of the last vector.
    static QV_INLINE void write(Sink sink, int32_t n, V v) {
        store_top_lanes<L>(sink.out + static_cast<std::ptrdiff_t>(n) * L, v);
    }

    // The lanes of band b (in vector b % G).
    QV_INLINE Mask band_lanes(int b) const { return lag[b % G] == splat<V>(K * b); }

    // Band b starts at step k*b: until then its lanes have run on no frame of
    // the block, and they take the block's first history again (still in
    // `bands`, which the block commits only at its end).
    QV_INLINE void restart_band(const BandFilter (&bands)[kBands], int c0, int b) {
        const int g = b % G;
        const Mask m = band_lanes(b);
        x1[g] = select<V>(m, lanes(bands, g, &BandFilter::x1, c0), x1[g]);
        x2[g] = select<V>(m, lanes(bands, g, &BandFilter::x2, c0), x2[g]);
        y1[g] = select<V>(m, lanes(bands, g, &BandFilter::y1, c0), y1[g]);
        y2[g] = select<V>(m, lanes(bands, g, &BandFilter::y2, c0), y2[g]);
    }

    // The history each band had after its last frame of the block.
    struct Kept {
        V x1[G], x2[G], y1[G], y2[G];
    };

    // Band b has run its last frame at step frames-1 + k*b: its lanes' history
    // is kept, as the lanes run on.
    QV_INLINE void keep_band(int b, Kept &kept) const {
        const int g = b % G;
        const Mask m = band_lanes(b);
        kept.x1[g] = select<V>(m, x1[g], kept.x1[g]);
        kept.x2[g] = select<V>(m, x2[g], kept.x2[g]);
        kept.y1[g] = select<V>(m, y1[g], kept.y1[g]);
        kept.y2[g] = select<V>(m, y2[g], kept.y2[g]);
    }

    // A step of the fill or the drain, on the history in the members. Every
    // lane runs, whether its band has a frame at this step or not; a lane
    // without one computes on finite values that no band with a frame reads
    // (a band's input is its neighbour's output for the same frame), and its
    // history is set right when its band starts (restart_band) and kept when
    // it ends (keep_band). Every input is taken from the history before the
    // step: the neighbour's output of k steps before is its y1 or y2.
    QV_INLINE void edge_step(const BandFilter (&bands)[kBands], int c0, Source src, Sink sink,
                             int32_t t, Kept &kept) {
        if (t > 0 && t % K == 0 && t / K < kBands) restart_band(bands, c0, t / K);
        const V x = t < frames ? read(src, t) : splat<V>(0.0);
        V v[G];
        for (int g = 0; g < G; ++g) {
            const V from = K == 1 ? y1[(g + G - 1) % G] : y2[(g + G - 1) % G];
            if (g > 0)
                v[g] = from;
            else if constexpr (P == 1)
                v[g] = x;
            else
                v[g] = shift_in<L>(x, from);
        }
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            const V y = flush<V>(unflushed(g, v[g], x1[g], x2[g], a1[g] * y1[g], y2[g]));
            x2[g] = x1[g];
            x1[g] = v[g];
            y2[g] = y1[g];
            y1[g] = y;
        }
        if (t >= kLag) write(sink, t - kLag, y1[G - 1]);
        const int32_t after_last = t - (frames - 1);
        if (after_last >= 0 && after_last % K == 0 && after_last / K < kBands)
            keep_band(after_last / K, kept);
    }

    // P = 1 steady state. out[g + 1][s] holds band g's output of a step
    // (out[0][s] the input frame of the step after), s being the step's
    // number less t0, modulo 3: band g's last three outputs are band g+1's
    // input and previous inputs and, with the newest, band g's own history.
    // The newest outputs are kept as computed and flushed in the next step,
    // at the turn of the band after, which reads them first. A step's new
    // output replaces the oldest, once the band after has read it (bands run
    // from the last down). R is the step's slot.
    template <int R, bool Fast>
    QV_INLINE void bands_step(Source src, Sink sink, int32_t t, V (&out)[G + 1][3], V &low) const {
        constexpr int now = R, prev = (R + 2) % 3, prev2 = (R + 1) % 3;
        // Band g reads band g-1's newest output flushed, and its own newest
        // as a1*y1: band g-1's flush and product are formed at band g's turn.
        V a1_y1 = flush_newest<Fast>(G - 1, out[G][prev], low);
        write(sink, t - 1 - kLag, out[G][prev]);
        out[0][prev] = read(src, t);
        for (int g = G - 1; g >= 0; --g) {
            const V a1_y1_below = g > 0 ? flush_newest<Fast>(g - 1, out[g][prev], low) : V{};
            out[g + 1][now] =
                unflushed(g, out[g][prev], out[g][prev2], out[g][now], a1_y1, out[g + 1][prev2]);
            a1_y1 = a1_y1_below;
        }
    }

    // Three steps, one turn of the outputs through the same variables.
    template <bool Fast>
    QV_INLINE void bands_three_steps(Source src, Sink sink, int32_t t, V (&out)[G + 1][3],
                                     V &low) const {
        bands_step<0, Fast>(src, sink, t, out, low);
        bands_step<1, Fast>(src, sink, t + 1, out, low);
        bands_step<2, Fast>(src, sink, t + 2, out, low);
    }

    // Steady steps from t0 on, three at a time so that the outputs rotate
    // through the same variables; returns the next step. Every band must have
    // run the two steps before t0 in this block: t0 >= lag + 2. With two
    // lanes the loop body is two turns, with four lanes one: the faster for
    // each with GCC 12 (the SSE2 and the AVX2 rows of 4 and 8 channels,
    // docs/performance.md).
    template <bool Fast>
    QV_INLINE int32_t steady_bands(Source src, Sink sink, int32_t t0, int32_t t1) {
        V out[G + 1][3];
        V least = splat<V>(HUGE_VAL);
        out[0][0] = read(src, t0 - 2);
        out[0][1] = read(src, t0 - 1);
        for (int g = 0; g < G; ++g) {
            out[g + 1][2] = y1[g];
            out[g + 1][1] = y2[g];
            out[g + 1][0] = g + 1 < G ? x2[g + 1] : y2[g];
        }
        int32_t t = t0;
        if constexpr (W == 2)
            for (; t + 6 <= t1; t += 6) {
                bands_three_steps<Fast>(src, sink, t, out, least);
                bands_three_steps<Fast>(src, sink, t + 3, out, least);
            }
        for (; t + 3 <= t1; t += 3) bands_three_steps<Fast>(src, sink, t, out, least);
        low = least;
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
    // and older input, newest output as computed (flushed at the vector's
    // turn in the next step) and older output.
    struct Lanes {
        V &p1, &p2, &q1, &q2;
    };

    // One steady step of the P > 1 pass. The first vector's input is taken
    // from the last vector first; then the vectors run from the last down,
    // so that each reads the vector before it before that one steps.
    template <bool Fast>
    QV_INLINE void lanes_step(Source src, Sink sink, int32_t t, const Lanes (&h)[G], V &low) const {
        const V first = shift_in<L>(read(src, t), h[G - 1].q2);
        for (int g = G - 1; g >= 0; --g) {
            const V v = g == 0 ? first : h[g - 1].q2;
            const V a1_y1 = flush_newest<Fast>(g, h[g].q1, low);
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
    template <bool Fast>
    QV_INLINE int32_t steady_lanes(Source src, Sink sink, int32_t t0, int32_t t1) {
        V least = splat<V>(HUGE_VAL);
        if constexpr (SteadySteps<V, L, Sample, Pre>::kAvailable)
            t0 = SteadySteps<V, L, Sample, Pre>::template run<Fast>(*this, src.p, src.stride,
                                                                    sink.out, t0, t1, least);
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
                lanes_step<Fast>(src, sink, t,
                                 {{p[0][0], p[1][0], q1[0], q2[0]},
                                  {p[0][1], p[1][1], q1[1], q2[1]},
                                  {p[0][2], p[1][2], q1[2], q2[2]},
                                  {p[0][3], p[1][3], q1[3], q2[3]}},
                                 least);
                lanes_step<Fast>(src, sink, t + 1,
                                 {{p[1][0], p[0][0], q1[0], q2[0]},
                                  {p[1][1], p[0][1], q1[1], q2[1]},
                                  {p[1][2], p[0][2], q1[2], q2[2]},
                                  {p[1][3], p[0][3], q1[3], q2[3]}},
                                 least);
            } else {
                lanes_step<Fast>(
                    src, sink, t,
                    {{p[0][0], p[1][0], q1[0], q2[0]}, {p[0][1], p[1][1], q1[1], q2[1]}}, least);
                lanes_step<Fast>(
                    src, sink, t + 1,
                    {{p[1][0], p[0][0], q1[0], q2[0]}, {p[1][1], p[0][1], q1[1], q2[1]}}, least);
            }
        }
        low = least;
        for (int g = 0; g < G; ++g) {
            x1[g] = p[0][g];
            x2[g] = p[1][g];
            y1[g] = flush<V>(q1[g]);
            y2[g] = q2[g];
        }
        write(sink, t - 1 - kLag, y1[G - 1]);
        return t;
    }

    // The pass over all frames of the block. The steady steps stop before
    // the first band's last frame, so that every band ends in an edge step.
    static constexpr int32_t kSteadyFrom = kLag + 2;

    template <bool Fast>
    QV_INLINE void pass(const BandFilter (&bands)[kBands], int c0, Source src, Sink sink) {
        Kept kept{}; // every lane is set by its band's keep_band; zeroed so none is read unset
        int32_t t = 0;
        if (frames - 1 > kSteadyFrom) {
            for (; t < kSteadyFrom; ++t) edge_step(bands, c0, src, sink, t, kept);
            if constexpr (P == 1)
                t = steady_bands<Fast>(src, sink, t, frames - 1);
            else
                t = steady_lanes<Fast>(src, sink, t, frames - 1);
        }
        // The last few steady steps, if any, and the drain.
        for (; t < frames + kLag; ++t) edge_step(bands, c0, src, sink, t, kept);
        for (int g = 0; g < G; ++g) {
            x1[g] = kept.x1[g];
            x2[g] = kept.x2[g];
            y1[g] = kept.y1[g];
            y2[g] = kept.y2[g];
        }
    }

    // Runs the block's frames of channels c0 .. c0+L-1 into `out` (L floats
    // per frame) and commits the history; returns false, committing nothing,
    // after a non-finite value.
    //
    // With steady steps to run, the block runs them unflushed first when the
    // policy says so (speculate): it commits that pass if every |y| the steps
    // used was at least the flush threshold, and otherwise runs the block
    // again, flushed, from the history it started from (the top of this file
    // says why either way gives process_one's bits).
    static QV_INLINE bool run_block(BandFilter (&bands)[kBands], double preamp, const Sample *in,
                                    float *out, int32_t frames, int32_t channels, int c0) {
        const Source src{in + c0, channels};
        const Sink sink{out};
        Cascade s;
        s.frames = frames;
        s.preamp = splat<V>(preamp);
        s.load_state(bands, c0);
        if (frames - 1 > kSteadyFrom) {
            if constexpr (kSpeculates) {
                if (s.speculate()) {
                    s.template pass<true>(bands, c0, src, sink);
                    if (!s.history_finite()) return false;
                    if (all_at_least(s.low, kFlush)) {
                        count(g_speculation_counts.fast);
                        s.store_state(bands, c0);
                        return true;
                    }
                    count(g_speculation_counts.fallback);
                    s.load_state(bands, c0);
                } else {
                    count(g_speculation_counts.exact);
                }
            } else {
                count(g_speculation_counts.exact);
            }
        }
        s.template pass<false>(bands, c0, src, sink);
        if (!s.history_finite()) return false;
        s.store_state(bands, c0);
        return true;
    }

    // Whether this shape has the unflushed steady steps at all: not the
    // two-lane one-channel ring with int16 input, where they measured slower
    // than the flushed steps alone (the SSE2 s16 1-channel row,
    // docs/performance.md).
    static constexpr bool kSpeculates = !(W == 2 && L == 1 && std::is_same_v<Sample, int16_t>);

    // Whether to run the steady steps unflushed first. By the history
    // (automatic): only when every newest and older output of the group's
    // bands is at least kSpeculateAbove in magnitude. A flush within the
    // block is then unlikely; a history at zero or near the flush (silence,
    // the tail of a decay, the block after a fallback, a cleared history)
    // runs the flushed steps directly and does not pay for two passes (the
    // silence and decay rows of make bench).
    QV_INLINE bool speculate() const {
        const int policy = g_speculation.load(std::memory_order_relaxed);
        if (policy != kSpeculateByHistory) return policy == kSpeculateAlways;
        V least = splat<V>(HUGE_VAL);
        for (int g = 0; g < G; ++g)
            least = min_lanes(magnitude(y1[g]), min_lanes(magnitude(y2[g]), least));
        return all_at_least(least, kSpeculateAbove);
    }
};

// Copies a group's outputs (L floats per frame) into channels c0 .. c0+L-1.
// Results are converted several at a time: eight where the kernel's vectors
// are 256 bits wide (W = 4), four otherwise (with 128-bit vectors eight at a
// time is split in halves, slower: the SSE2 s16 rows). A group
// that is all the channels has its results in the order the buffer wants
// them. In any other group, int16 results (and float results of one
// channel) are converted a batch at a time and then spread over the batch's
// frames; float results of several channels are copied frame by frame.
template <int W, int L, class Sample>
QV_INLINE void commit_group(Sample *buffer, const float *out, int32_t frames, int32_t channels,
                            int c0) {
    constexpr int kBatch = W == 4 ? 8 : 4;
    if (channels == L) {
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(frames) * L;
        std::ptrdiff_t i = 0;
        for (; i + kBatch <= n; i += kBatch)
            store_frame<kBatch>(buffer + i, frame_floats<kBatch>(out + i));
        for (; i < n; ++i) store_frame<1>(buffer + i, out[i]);
        return;
    }
    constexpr int kSpread = std::is_same_v<Sample, int16_t> ? kBatch : L == 1 ? 4 : 0;
    int32_t f = 0;
    if constexpr (kSpread > 0 && kSpread % L == 0) {
        constexpr int kFrames = kSpread / L;
        for (; f + kFrames <= frames; f += kFrames) {
            Sample s[kSpread];
            store_frame<kSpread>(s,
                                 frame_floats<kSpread>(out + static_cast<std::ptrdiff_t>(f) * L));
            for (int k = 0; k < kFrames; ++k)
                std::memcpy(buffer + static_cast<std::ptrdiff_t>(f + k) * channels + c0, s + k * L,
                            sizeof(Sample) * L);
        }
    }
    for (; f < frames; ++f)
        store_frame<L>(buffer + static_cast<std::ptrdiff_t>(f) * channels + c0,
                       frame_floats<L>(out + static_cast<std::ptrdiff_t>(f) * L));
}

template <class V, int L, bool Pre, class Sample>
QV_INLINE void run_group(BandFilter (&bands)[kBands], double preamp, Sample *buffer, float *out,
                         int32_t frames, int32_t channels, int c0) {
    if (Cascade<V, L, Sample, Pre>::run_block(bands, preamp, buffer, out, frames, channels, c0)) {
        commit_group<VecTraits<V>::kLanes, L>(buffer, out, frames, channels, c0);
    } else {
        ++g_fallbacks.overflowed_groups;
        scalar_channels(bands, preamp, buffer, frames, channels, c0, c0 + L);
    }
}

// A block (at most kBlockFrames frames) of finite samples in vectors of V:
// channels in groups of W, then 2, then 1. No heap. Stack: the group's
// results (kBlockFrames * W floats), the state of each group size, the
// history kept at its bands' ends, the slots of the AVX2 two-channel ring
// (eq_x86_ring.h) and spilled vectors (the figures per kernel are in
// docs/performance.md, from GCC's -fstack-usage).
// Pre is false exactly when the preamp's factor is 1.0: then no multiply
// runs, as in process_one.
template <class V, bool Pre, class Sample>
QV_INLINE void simd_block(BandFilter (&bands)[kBands], double preamp, Sample *buffer,
                          int32_t frames, int32_t channels) {
    constexpr int W = VecTraits<V>::kLanes;
    float out[kBlockFrames * W];
    int c = 0;
    for (; c + W <= channels; c += W)
        run_group<V, W, Pre>(bands, preamp, buffer, out, frames, channels, c);
    if constexpr (W > 2)
        for (; c + 2 <= channels; c += 2)
            run_group<V, 2, Pre>(bands, preamp, buffer, out, frames, channels, c);
    for (; c < channels; ++c) run_group<V, 1, Pre>(bands, preamp, buffer, out, frames, channels, c);
}

// A kernel's block function: simd_block<V, Pre> for one target.
template <class Sample>
using BlockFunction = void (*)(BandFilter (&)[kBands], double, Sample *, int32_t, int32_t);

// A kernel's entry point: a block with a NaN or infinite sample goes to the
// plain loop before any arithmetic (see the top of this file), any other to
// the kernel's simd_block: Plain without a preamp, Scaled with one. The check
// is compiled into the entry point, so that it is vectorized for the kernel's
// target; the block functions are functions of their own (noinline), since
// GCC 12 allocates the registers of the SSE2 pass differently, and worse,
// when the check shares its function (the SSE2 rows).
template <class Sample, BlockFunction<Sample> Plain, BlockFunction<Sample> Scaled>
QV_INLINE void finite_block(BandFilter (&bands)[kBands], double preamp, Sample *buffer,
                            int32_t frames, int32_t channels) {
    if (!all_finite(buffer,
                    static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels))) {
        ++g_fallbacks.non_finite_blocks;
        scalar_channels(bands, preamp, buffer, frames, channels, 0, channels);
    } else if (preamp == 1.0) {
        Plain(bands, preamp, buffer, frames, channels);
    } else {
        Scaled(bands, preamp, buffer, frames, channels);
    }
}

} // namespace qv::eq

#endif // QV_EQ_CASCADE_H
