// Differential test of the equalizer's processing kernels: for any stream of
// calls, every SIMD kernel this processor supports must store the same output
// samples and leave the same filter history, bit for bit, as the plain
// per-sample loop (the scalar kernel).
//
// Sessions are scripts of settings changes and processing calls, generated at
// random from fixed seeds and run once per kernel from the same state. They
// cover both formats, 1 to 8 channels, every preset and random gains, sample
// rates from 8000 to 384000 Hz (and, rarely, down to 1 Hz), buffers from 0
// frames up to several blocks (lengths around the block size and around the
// wavefront's fill and drain included), gain and channel-count changes
// mid-stream, NaN and infinite samples anywhere, and histories so large that
// band outputs overflow. Parametric sessions add random band layouts (every
// type, frequencies from near 0 Hz to beyond half the rate, Q 0.1 to 40) and
// preamps, changed mid-stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "eq/eq_platform.h"
#include "eq_kernel_param.h"
#include "qveq.h"
#include "qveq_internal.h"

namespace {

using qv::EqHistory;
using qv::EqKernel;

// The processing calls hand the kernels at most this many frames at a time,
// whatever the channel count; buffer lengths around multiples of it cross
// block boundaries.
constexpr int kBlockFrames = 1024;

struct Op {
    enum Kind {
        set_rate,
        set_preset,
        set_gain,
        set_band,
        set_preamp,
        set_history,
        process_f32,
        process_s16
    };
    Op(Kind k, int a = 0) : kind(k), arg(a) {}
    Kind kind;
    int arg = 0; // rate, preset index, band, or channels
    double gain = 0.0;
    int type = 0;      // set_band
    double freq = 0.0; // set_band
    double q = 0.0;    // set_band
    int frames = 0;
    std::vector<float> f32;
    std::vector<int16_t> s16;
    EqHistory history{};
    bool overflows = false; // a band overflows in this processing call
};

using Script = std::vector<Op>;

// What one operation left behind.
struct Result {
    StatusCode status = OK;
    bool guard_intact = true;
    std::vector<unsigned char> samples;
    EqHistory history{};
    uint64_t overflowed_groups = 0; // the kernel's channel groups that fell back
};

std::string describe(const Op &op) {
    switch (op.kind) {
    case Op::set_rate:
        return "set_sample_rate(" + std::to_string(op.arg) + ")";
    case Op::set_preset:
        return std::string("set_preset(") + qveq_preset_name(op.arg) + ")";
    case Op::set_gain:
        return "set_gain(" + std::to_string(op.arg) + ", " + std::to_string(op.gain) + ")";
    case Op::set_band:
        return "set_band(" + std::to_string(op.arg) + ", " + std::to_string(op.type) + ", " +
               std::to_string(op.freq) + ", " + std::to_string(op.q) + ", " +
               std::to_string(op.gain) + ")";
    case Op::set_preamp:
        return "set_preamp_db(" + std::to_string(op.gain) + ")";
    case Op::set_history:
        return "set_history";
    case Op::process_f32:
    case Op::process_s16:
        return std::string(op.kind == Op::process_f32 ? "process_f32" : "process_s16") +
               "(frames " + std::to_string(op.frames) + ", channels " + std::to_string(op.arg) +
               ")";
    }
    return "?";
}

// Processes a copy of `samples` followed by one guard sample, which keeps a
// buffer of 0 frames a valid pointer and must come back untouched.
template <class T>
Result run_buffer(const std::vector<T> &samples, int frames, int channels,
                  StatusCode (*process)(T *, int32_t, int32_t)) {
    const T guard = static_cast<T>(77);
    std::vector<T> buf = samples;
    buf.push_back(guard);
    Result r;
    r.status = process(buf.data(), frames, channels);
    r.guard_intact = buf.back() == guard;
    r.samples.resize(samples.size() * sizeof(T));
    if (!samples.empty()) std::memcpy(r.samples.data(), buf.data(), r.samples.size());
    return r;
}

Result apply(const Op &op) {
    const uint64_t overflowed_before = qv::eq_fallbacks().overflowed_groups;
    Result r;
    switch (op.kind) {
    case Op::set_rate:
        r.status = qveq_set_sample_rate(op.arg);
        break;
    case Op::set_preset:
        r.status = qveq_set_preset(qveq_preset_name(op.arg));
        break;
    case Op::set_gain:
        r.status = qveq_set_gain(op.arg, op.gain);
        break;
    case Op::set_band:
        r.status = qveq_set_band(op.arg, op.type, op.freq, op.q, op.gain);
        break;
    case Op::set_preamp:
        r.status = qveq_set_preamp_db(op.gain);
        break;
    case Op::set_history:
        qv::eq_set_history(&op.history);
        break;
    case Op::process_f32:
        r = run_buffer(op.f32, op.frames, op.arg, qveq_process_f32);
        break;
    case Op::process_s16:
        r = run_buffer(op.s16, op.frames, op.arg, qveq_process_s16);
        break;
    }
    qv::eq_get_history(&r.history);
    r.overflowed_groups = qv::eq_fallbacks().overflowed_groups - overflowed_before;
    return r;
}

std::vector<Result> run(const Script &script, EqKernel kernel) {
    EXPECT_TRUE(qv::eq_use_kernel(kernel));
    // A common starting point: both sessions then begin by setting a rate and
    // selecting a preset, which clears the history.
    qveq_set_preset("PS_none");
    std::vector<Result> results;
    for (const Op &op : script) results.push_back(apply(op));
    qv::eq_use_kernel(EqKernel::automatic);
    return results;
}

// First sample index at which two output buffers differ, or -1.
long first_difference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b,
                      std::size_t sample_size) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i / sample_size);
    return -1;
}

// Runs `script` on the scalar kernel and on `kernel` and reports the first
// operation whose status, output or history differs.
void expect_same(const Script &script, EqKernel kernel, const std::string &what) {
    const std::vector<Result> want = run(script, EqKernel::scalar);
    const std::vector<Result> got = run(script, kernel);
    for (std::size_t i = 0; i < script.size(); ++i) {
        const Op &op = script[i];
        const std::string where = what + ", operation " + std::to_string(i) + " " + describe(op);
        ASSERT_EQ(got[i].status, want[i].status) << where;
        ASSERT_TRUE(got[i].guard_intact) << where << ": wrote past the buffer";
        ASSERT_EQ(got[i].samples.size(), want[i].samples.size()) << where;
        const long diff =
            first_difference(got[i].samples, want[i].samples,
                             op.kind == Op::process_s16 ? sizeof(int16_t) : sizeof(float));
        ASSERT_EQ(diff, -1) << where << ": first differing sample " << diff << " (frame "
                            << diff / (op.arg > 0 ? op.arg : 1) << ")";
        ASSERT_EQ(std::memcmp(&got[i].history, &want[i].history, sizeof(EqHistory)), 0)
            << where << ": the history differs";
        if (op.overflows) {
            ASSERT_GT(got[i].overflowed_groups, 0u) << where << ": no band overflowed";
        }
    }
}

// ---------------------------------------------------------------------------
// Random sessions
// ---------------------------------------------------------------------------

class ScriptMaker {
  public:
    // A parametric maker also sets random bands and preamps.
    explicit ScriptMaker(uint32_t seed, bool parametric = false)
        : rng_(seed), parametric_(parametric) {}

    Script make() {
        Script s;
        channels_ = pick(1, 8);
        s.push_back(rate_op());
        s.push_back(preset_op());
        if (s.back().arg == 1) // PS_custom keeps the gains: give it some
            for (int b = 0; b < 8; ++b) s.push_back(gain_op(b));
        if (parametric_) {
            for (int b = 0; b < 8; ++b)
                if (chance(0.6)) s.push_back(band_op(b));
            if (chance(0.7)) s.push_back(preamp_op());
        }
        const int calls = pick(1, 10);
        for (int call = 0; call < calls; ++call) {
            if (parametric_ && chance(0.25)) s.push_back(band_op(pick(0, 7)));
            if (parametric_ && chance(0.15)) s.push_back(preamp_op());
            if (chance(0.2)) s.push_back(gain_op(pick(0, 7)));
            if (chance(0.04)) s.push_back(chance(0.5) ? rate_op() : preset_op());
            if (chance(0.06)) {
                s.push_back(huge_history_op());
                s.push_back(overflow_op());
            }
            if (chance(0.1)) channels_ = pick(1, 8);
            s.push_back(chance(0.6) ? f32_op() : s16_op());
        }
        return s;
    }

  private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

    Op rate_op() {
        static const int kRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                     48000, 88200, 96000, 192000, 384000};
        Op op{Op::set_rate};
        op.arg = chance(0.7) ? kRates[pick(0, 10)] : pick(8000, 384000);
        // Rarely, far below audio rates, where bands sit above half the rate
        // and band 0's a1 turns positive (a negative zero can then reach the
        // flush).
        if (chance(0.05)) op.arg = chance(0.5) ? 1000 : pick(1, 2000);
        rate_ = op.arg;
        return op;
    }

    Op preset_op() {
        Op op{Op::set_preset};
        op.arg = pick(1, 15);
        band0_default_ = true;
        return op;
    }

    Op gain_op(int band) {
        Op op{Op::set_gain};
        op.arg = band;
        op.gain = chance(0.2) ? pick(-24, 24) : uniform(-24.0, 24.0);
        return op;
    }

    // Any type, Q over its range, frequencies from far below the audio band to
    // beyond half of any rate (log-uniform), now and then right at a limit.
    Op band_op(int band) {
        Op op{Op::set_band};
        op.arg = band;
        if (band == 0) band0_default_ = false;
        op.type = pick(0, 4);
        op.freq = std::pow(10.0, uniform(-1.0, 5.5));
        if (chance(0.05)) op.freq = chance(0.5) ? 1e-6 : 1e9;
        op.q = std::pow(10.0, uniform(-1.0, std::log10(40.0)));
        if (chance(0.1)) op.q = chance(0.5) ? 0.1 : 40.0;
        op.gain = chance(0.2) ? pick(-24, 24) : uniform(-24.0, 24.0);
        return op;
    }

    Op preamp_op() {
        Op op{Op::set_preamp};
        op.gain = chance(0.2) ? 0.0 : chance(0.1) ? pick(-96, 24) : uniform(-30.0, 12.0);
        return op;
    }

    // Finite history values near the top of the double range: the next
    // outputs of those bands may overflow to infinity. At audio rates band 0
    // of one channel in use certainly does: its a1 is below -1 there, so
    // a1 * DBL_MAX overflows.
    Op huge_history_op() {
        Op op{Op::set_history};
        qv::eq_get_history(&op.history); // zeros: only the shape matters here
        const int n = pick(1, 6);
        for (int i = 0; i < n; ++i) {
            const int b = pick(0, 7), c = pick(0, 7);
            const double big = std::numeric_limits<double>::max() * uniform(0.3, 1.0);
            op.history.y1[b][c] = chance(0.5) ? big : -big;
            op.history.y2[b][c] = chance(0.5) ? big : -big;
            op.history.x1[b][c] = uniform(-1.0, 1.0);
        }
        const int c = pick(0, channels_ - 1);
        op.history.y1[0][c] = std::numeric_limits<double>::max();
        op.history.y2[0][c] = -std::numeric_limits<double>::max();
        return op;
    }

    // The processing call after huge_history_op: finite samples, at least one
    // frame, in the channels of that op, so that band 0 overflows before
    // anything clears it (at audio rates, while band 0 is the preset's
    // peaking band: below, or as another filter, it may pass its input
    // through).
    Op overflow_op() {
        Op op = chance(0.6) ? f32_op(1, false) : s16_op(1);
        op.overflows = rate_ >= 8000 && band0_default_;
        return op;
    }

    int frames() {
        const int block = kBlockFrames;
        switch (pick(0, 3)) {
        case 0:
            return pick(0, 24);
        case 1:
            return pick(0, 200);
        case 2:
            return std::max(0, pick(1, 2) * block + pick(-3, 3));
        default:
            return pick(0, 5000);
        }
    }

    float sample(int style) {
        switch (style) {
        case 0:
            return static_cast<float>(uniform(-1.0, 1.0));
        case 1: // around the flush threshold of band outputs
            return static_cast<float>(uniform(-1.0, 1.0) * std::pow(10.0, uniform(-26.0, -16.0)));
        case 2: // outputs beyond the float range
            return static_cast<float>(uniform(-1.0, 1.0) * std::pow(10.0, uniform(30.0, 38.5)));
        case 3:
            return static_cast<float>(uniform(-1.0, 1.0) * std::pow(10.0, uniform(-45.0, 38.0)));
        default:
            return chance(0.5) ? 0.0f : -0.0f;
        }
    }

    Op f32_op(int min_frames = 0, bool non_finite = true) {
        Op op{Op::process_f32};
        op.arg = channels_;
        op.frames = std::max(min_frames, frames());
        op.f32.resize(static_cast<std::size_t>(op.frames) * channels_);
        const int style = pick(0, 5); // 5: a mix of all
        for (float &x : op.f32) x = sample(style == 5 ? pick(0, 4) : style);
        if (non_finite && !op.f32.empty() && chance(0.35)) add_non_finite(op.f32);
        return op;
    }

    void add_non_finite(std::vector<float> &buf) {
        const float kValues[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
        const int last = static_cast<int>(buf.size()) - 1;
        const int n = pick(1, 4);
        for (int i = 0; i < n; ++i) {
            const int at = chance(0.2) ? 0 : chance(0.2) ? last : pick(0, last);
            const int run = chance(0.8) ? 1 : pick(1, 3 * channels_);
            for (int k = at; k <= last && k < at + run; ++k) buf[k] = kValues[pick(0, 2)];
        }
    }

    Op s16_op(int min_frames = 0) {
        Op op{Op::process_s16};
        op.arg = channels_;
        op.frames = std::max(min_frames, frames());
        op.s16.resize(static_cast<std::size_t>(op.frames) * channels_);
        const bool extremes = chance(0.2);
        for (int16_t &x : op.s16)
            x = static_cast<int16_t>(extremes && chance(0.5) ? (chance(0.5) ? 32767 : -32768)
                                                             : pick(-32768, 32767));
        return op;
    }

    std::mt19937 rng_;
    bool parametric_ = false;
    int channels_ = 1;
    int32_t rate_ = 44100;
    bool band0_default_ = true; // band 0 is the preset's peaking band
};

class EqEngine : public ::testing::TestWithParam<EqKernel> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(eqtest::supported_as_expected(GetParam()));
        if (!qv::eq_kernel_supported(GetParam())) GTEST_SKIP() << "not supported here";
    }
    void TearDown() override { qv::eq_use_kernel(EqKernel::automatic); }
};

TEST_P(EqEngine, RandomSessionsMatchThePlainLoop) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const Script script = ScriptMaker(seed).make();
        expect_same(script, GetParam(), "seed " + std::to_string(seed));
        if (HasFatalFailure()) return;
    }
}

TEST_P(EqEngine, RandomParametricSessionsMatchThePlainLoop) {
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        const Script script = ScriptMaker(seed, true).make();
        expect_same(script, GetParam(), "parametric seed " + std::to_string(seed));
        if (HasFatalFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// Every buffer length
// ---------------------------------------------------------------------------

// One stream per channel count: buffers of every length from 0 to 80 frames
// (shorter and longer than the wavefront's fill and drain, and every remainder
// of a SIMD step), then lengths around one and two blocks, in both formats.
TEST_P(EqEngine, EveryBufferLength) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    for (int channels = 1; channels <= 8; ++channels) {
        Script s;
        s.push_back({Op::set_rate, 48000});
        s.push_back({Op::set_preset, 9}); // PS_loudness
        std::vector<int> lengths;
        for (int n = 0; n <= 80; ++n) lengths.push_back(n);
        const int block = kBlockFrames;
        for (int k = 1; k <= 2; ++k)
            for (int d = -2; d <= 2; ++d) lengths.push_back(k * block + d);
        for (int n : lengths)
            for (Op::Kind kind : {Op::process_f32, Op::process_s16}) {
                Op op{kind, channels};
                op.frames = n;
                const std::size_t count = static_cast<std::size_t>(n) * channels;
                if (kind == Op::process_f32) {
                    op.f32.resize(count);
                    for (float &x : op.f32) x = audio(rng);
                } else {
                    op.s16.resize(count);
                    for (int16_t &x : op.s16) x = static_cast<int16_t>(audio(rng) * 32767.0f);
                }
                s.push_back(op);
            }
        expect_same(s, GetParam(), "channels " + std::to_string(channels));
        if (HasFatalFailure()) return;
    }
}

// A non-finite sample at every position of a short buffer, for every channel
// count: the first and last frames, inside the fill and the drain, and in
// every channel.
TEST_P(EqEngine, NonFiniteSampleAtEveryPosition) {
    const float kValues[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    for (int channels = 1; channels <= 8; ++channels) {
        Script s;
        s.push_back({Op::set_rate, 44100});
        s.push_back({Op::set_preset, 12}); // PS_rock
        const int frames = 40;
        for (int at = 0; at < frames * channels; ++at) {
            Op op{Op::process_f32, channels};
            op.frames = frames;
            op.f32.assign(static_cast<std::size_t>(frames) * channels, 0.0f);
            for (std::size_t i = 0; i < op.f32.size(); ++i)
                op.f32[i] = std::sin(0.37f * static_cast<float>(i + at));
            op.f32[at] = kValues[at % 3];
            s.push_back(op);
        }
        expect_same(s, GetParam(), "channels " + std::to_string(channels));
        if (HasFatalFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// Unflushed steady steps and their fallback
// ---------------------------------------------------------------------------

// Random sessions again with every block's steady steps run unflushed first,
// so that every block whose band outputs come within the flush threshold
// takes the fallback (the sessions' tiny and huge samples do often).
TEST_P(EqEngine, RandomSessionsWithEveryBlockSpeculated) {
    qv::eq_set_speculation(qv::EqSpeculation::always);
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        const Script script = ScriptMaker(seed).make();
        expect_same(script, GetParam(), "seed " + std::to_string(seed));
        if (HasFatalFailure()) break;
    }
    qv::eq_set_speculation(qv::EqSpeculation::by_history);
}

// Signals at the flush threshold, block by block (1024 frames), each after a
// loud block so that the history is far from the flush when they start.
struct FlushCase {
    const char *name;
    bool clear_first; // start from a cleared history instead
    double (*sample)(int frame, int channel);
};

double loud(int f, int c) { return 0.6 * std::sin(0.013 * f * (c + 1) + c) * std::cos(0.0007 * f); }

const FlushCase kFlushCases[] = {
    // From -60 dBFS down by 10^-28 within the second block: band outputs cross
    // 1e-20 in the middle of a block whose history was large.
    {"decay through the flush mid-block", false,
     [](int f, int c) {
         return f < kBlockFrames ? loud(f, c)
                                 : 1e-3 * std::sin(0.21 * f + c) *
                                       std::pow(10.0, -28.0 * (f - kBlockFrames) / kBlockFrames);
     }},
    // The first steps after a history clear, loud at once.
    {"loud from a cleared history", true, loud},
    // The first steps after a history clear on a signal that starts tiny.
    {"tiny from a cleared history", true,
     [](int f, int c) { return 3e-21 * std::sin(0.4 * f + c) * (1 + f % 5); }},
    // Blocks of silence between blocks of signal, the edges inside blocks too.
    {"silence and signal alternating", false,
     [](int f, int c) { return ((f + 300 * c) / 700) % 2 ? 0.0 : loud(f, c); }},
    // Signed zeros and values at the threshold inside a loud stream.
    {"signed zeros and threshold values", false,
     [](int f, int c) {
         switch ((f * 7 + c) % 11) {
         case 0:
             return -0.0;
         case 1:
             return 1e-20;
         case 2:
             return -0.99e-20;
         default:
             return f % 2000 < 1000 ? loud(f, c) : 0.0;
         }
     }},
    // A -200 dBFS tail after the loud block.
    {"-200 dBFS tail", false,
     [](int f, int c) { return f < kBlockFrames ? loud(f, c) : 1e-10 * std::sin(2.1 * f + c); }},
};

TEST_P(EqEngine, SignalsAtTheFlushThresholdMatchThePlainLoop) {
    for (qv::EqSpeculation policy : {qv::EqSpeculation::by_history, qv::EqSpeculation::always})
        for (const FlushCase &fc : kFlushCases)
            for (int channels = 1; channels <= 8; ++channels) {
                Script s;
                s.push_back({Op::set_rate, 48000});
                s.push_back({Op::set_preset, 12}); // PS_rock
                if (fc.clear_first) s.push_back(Op{Op::set_history});
                for (Op::Kind kind : {Op::process_f32, Op::process_s16}) {
                    Op op{kind, channels};
                    op.frames = 4 * kBlockFrames - 5;
                    for (int f = 0; f < op.frames; ++f)
                        for (int c = 0; c < channels; ++c) {
                            const double x = fc.sample(f, c);
                            if (kind == Op::process_f32)
                                op.f32.push_back(static_cast<float>(x));
                            else
                                op.s16.push_back(static_cast<int16_t>(std::lrint(x * 32767.0)));
                        }
                    s.push_back(op);
                }
                qv::eq_set_speculation(policy);
                expect_same(s, GetParam(),
                            std::string(fc.name) + ", " + std::to_string(channels) +
                                " channels, speculation " +
                                std::to_string(static_cast<int>(policy)));
                qv::eq_set_speculation(qv::EqSpeculation::by_history);
                if (HasFatalFailure()) return;
            }
}

// The fast path is taken on a loud stream; forced onto a decay through the
// flush it falls back; by the history, a decay's tail and silence run the
// flushed steps only, so they never pay for two passes. Counts are per
// channel group and block.
TEST_P(EqEngine, SpeculationIsTakenAndFallsBack) {
    ASSERT_TRUE(qv::eq_use_kernel(GetParam()));
    ASSERT_EQ(qveq_set_sample_rate(48000), OK);
    ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
    qveq_reset_state();
    const int channels = 4, frames = 8 * kBlockFrames;
    std::vector<float> buf(static_cast<std::size_t>(frames) * channels);
    auto process = [&](double (*sample)(int, int)) {
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                buf[static_cast<std::size_t>(f) * channels + c] = static_cast<float>(sample(f, c));
        qv::eq_reset_speculation_counts();
        EXPECT_EQ(qveq_process_f32(buf.data(), frames, channels), OK);
        return qv::eq_speculation_counts();
    };
    auto decay = [](int f, int c) {
        return 1e-3 * std::sin(0.21 * f + c) * std::pow(10.0, -28.0 * f / kBlockFrames);
    };
    process(loud); // from a cleared history
    qv::EqSpeculationCounts n = process(loud);
    EXPECT_GT(n.fast, 0u);
    EXPECT_EQ(n.fallback + n.exact, 0u);

    qv::eq_set_speculation(qv::EqSpeculation::always);
    process(loud);
    n = process(decay);
    qv::eq_set_speculation(qv::EqSpeculation::by_history);
    EXPECT_GT(n.fallback, 0u);

    process(loud);
    n = process(decay);
    EXPECT_GT(n.exact, n.fast + n.fallback) << "the tail of a decay runs flushed";
    n = process([](int, int) { return 0.0; });
    EXPECT_EQ(n.fast + n.fallback, 0u) << "silence runs the flushed steps only";
    EXPECT_GT(n.exact, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EqEngine,
                         ::testing::Values(EqKernel::sse2, EqKernel::avx2, EqKernel::neon),
                         eqtest::kernel_test_name);

// ---------------------------------------------------------------------------
// Kernel selection
// ---------------------------------------------------------------------------

// The widest kernel this build compiles and this machine runs, as the
// compiler's CPU check and the operating system tell it (kernel_expected), not
// as the library detects it: a broken detection fails here.
TEST(EqKernelChoice, AutomaticPicksTheWidestSupportedKernel) {
    ASSERT_TRUE(qv::eq_use_kernel(EqKernel::automatic));
    const EqKernel want = eqtest::kernel_expected(EqKernel::avx2)   ? EqKernel::avx2
                          : eqtest::kernel_expected(EqKernel::sse2) ? EqKernel::sse2
                          : eqtest::kernel_expected(EqKernel::neon) ? EqKernel::neon
                                                                    : EqKernel::scalar;
    EXPECT_EQ(qv::eq_kernel_in_use(), want);
    for (EqKernel k : {EqKernel::sse2, EqKernel::avx2, EqKernel::neon})
        EXPECT_TRUE(eqtest::supported_as_expected(k));
    EXPECT_TRUE(qv::eq_kernel_supported(EqKernel::scalar));
#if QV_HAVE_X86_KERNELS
    EXPECT_TRUE(qv::eq_kernel_supported(EqKernel::sse2)); // every x86-64 processor
#else
    EXPECT_FALSE(qv::eq_kernel_supported(EqKernel::sse2));
    EXPECT_FALSE(qv::eq_kernel_supported(EqKernel::avx2));
    EXPECT_FALSE(qv::eq_use_kernel(EqKernel::sse2));
#endif
#if QV_HAVE_NEON_KERNEL
    EXPECT_TRUE(qv::eq_kernel_supported(EqKernel::neon)); // every aarch64 core
#else
    EXPECT_FALSE(qv::eq_kernel_supported(EqKernel::neon));
    EXPECT_FALSE(qv::eq_use_kernel(EqKernel::neon));
#endif
    ASSERT_TRUE(qv::eq_use_kernel(EqKernel::scalar));
    EXPECT_EQ(qv::eq_kernel_in_use(), EqKernel::scalar);
    qv::eq_use_kernel(EqKernel::automatic);
}

} // namespace
