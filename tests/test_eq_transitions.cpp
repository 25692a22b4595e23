// Transitions: qveq_set_transition_ms and its limits, the click test that
// set the fades' shape (a 960 Hz sine at 48 kHz in 256-frame calls), and
// sessions of changes during and between fades that every kernel must
// process exactly as the test model does, in 1-, 17-, 256- and 4096-frame
// calls alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "eq_kernel_param.h"
#include "eq_model.h"
#include "qveq.h"
#include "qveq_internal.h"

namespace {

using qv::EqKernel;

// Back to the state at load, with no fade running.
void restart() {
    // The fade length goes to zero first, so the rate and preset set after it are taken up without
    // starting a new fade.
    ASSERT_EQ(qveq_set_transition_ms(0.0), OK);
    ASSERT_EQ(qveq_set_sample_rate(44100), OK);
    ASSERT_EQ(qveq_set_preset("PS_none"), OK);
    // Settings are taken up by the next processing call, so one mono frame is run here. Without it
    // a fade from an earlier test could still be running when the next one starts.
    float x = 0.0f;
    ASSERT_EQ(qveq_process_f32(&x, 1, 1), OK);
    ASSERT_FALSE(qv::eq_fading());
}

// Checks both ends of the range, and that a refused value leaves the stored one alone.
TEST(EqTransitionSetting, AcceptsZeroToOneSecond) {
    restart();
    EXPECT_EQ(qveq_transition_ms(), 0.0);
    struct Case {
        double ms;
        StatusCode status;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The refused values sit close to the limits: nextafter gives the smallest double above 1000,
    // and -1e-300 is below zero by almost nothing. NaN compares false with everything, so a check
    // that only looks for values outside the range would let it in.
    const Case cases[] = {{10.0, OK},
                          {0.0, OK},
                          {1000.0, OK},
                          {0.001, OK},
                          {-0.0, OK},
                          {std::nextafter(1000.0, inf), ERR_INVALID_ARG},
                          {-1e-300, ERR_INVALID_ARG},
                          {-1.0, ERR_INVALID_ARG},
                          {std::nan(""), ERR_INVALID_ARG},
                          {inf, ERR_INVALID_ARG},
                          {-inf, ERR_INVALID_ARG}};
    // Holds the last accepted value. The list accepts -0.0 last, so the six refused values after
    // it must all still read back as zero.
    double now = 0.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        ASSERT_EQ(qveq_set_gain(9, 0.0), ERR_NO_SUCH_BAND); // a text to clear
        ASSERT_EQ(qveq_set_transition_ms(c.ms), c.status);
        if (c.status == OK) {
            now = c.ms;
            EXPECT_STREQ(qveq_last_error(), "OK");
        } else {
            EXPECT_STREQ(qveq_last_error(), "ERR_INVALID_ARG");
        }
        EXPECT_EQ(qveq_transition_ms(), now);
        // The equality check above cannot see this, because -0.0 == 0.0 is true.
        EXPECT_FALSE(std::signbit(qveq_transition_ms())) << "-0.0 is stored as +0.0";
    }
    restart();
}

// ---------------------------------------------------------------------------
// The click test
// ---------------------------------------------------------------------------

constexpr int kRate = 48000;
constexpr int kCall = 256;
// A quarter of a second, 12000 frames. The 960 Hz sine has a period of 50 frames, so the window
// holds 240 whole periods.
constexpr int kSteady = kRate / 4;

// One change made while the sine plays. Both strings are preset names, and the name only labels
// failures.
struct Click {
    const char *name;
    const char *from;
    const char *to; // nullptr: band 2 to +12 dB
};
constexpr Click kClicks[] = {{"rock to pop", "PS_rock", "PS_pop"},
                             {"bypass on", "PS_rock", "PS_none"},
                             {"bypass off", "PS_none", "PS_rock"},
                             {"one gain +12 dB", "PS_rock", nullptr}};

// Largest |y[n] - 2y[n-1] + y[n-2]| for n in [from, to), where to must not pass the end of y. It
// is small for a smooth tone and large for a jump: the input sine of amplitude 0.25 gives about
// 0.0039, while a step of 0.1 in silence gives 0.1. Indexing starts at 2 at the earliest because
// two earlier samples are needed.
double largest_second_difference(const std::vector<float> &y, std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t n = std::max<std::size_t>(from, 2); n < to; ++n)
        m = std::max(m, std::fabs(static_cast<double>(y[n]) - 2.0 * y[n - 1] + y[n - 2]));
    return m;
}

// The sine through the library, with the change after `at` frames; the
// model's output for the same calls must be the same bits.
std::vector<float> run_click(const Click &c, double ms, std::size_t at, std::size_t total) {
    // Each setter below is called on the library and on the model in the same order, since the
    // final comparison allows no difference at all.
    restart();
    eqmodel::Equalizer model;
    EXPECT_EQ(qveq_set_sample_rate(kRate), OK);
    model.set_sample_rate(kRate);
    EXPECT_EQ(qveq_set_transition_ms(ms), OK);
    model.set_transition_ms(ms);
    EXPECT_EQ(qveq_set_preset(c.from), OK);
    model.set_preset(eqmodel::preset_index(c.from));
    std::vector<float> y(total);
    for (std::size_t n = 0; n < total; ++n)
        y[n] = static_cast<float>(0.25 * std::sin(6.283185307179586 * 960.0 * n / kRate));
    // Copied before any processing, because both sides work in place on their own buffer.
    std::vector<float> want = y;
    // Both at and total must be multiples of kCall. Otherwise n never equals at and the change is
    // not made, or the last call runs past the end of the buffers.
    for (std::size_t n = 0; n < total; n += kCall) {
        if (n == at) {
            if (c.to != nullptr) {
                EXPECT_EQ(qveq_set_preset(c.to), OK);
                model.set_preset(eqmodel::preset_index(c.to));
            } else {
                EXPECT_EQ(qveq_set_gain(2, 12.0), OK);
                model.set_gain(2, 12.0);
            }
        }
        EXPECT_EQ(qveq_process_f32(y.data() + n, kCall, 1), OK);
        model.process_f32(want.data() + n, kCall, 1);
    }
    // EXPECT is used throughout because the ASSERT macros need a function returning void.
    EXPECT_EQ(std::memcmp(y.data(), want.data(), y.size() * sizeof(float)), 0) << c.name;
    return y;
}

TEST(EqTransitionClicks, TenMillisecondsKeepTheSecondDifferenceNearSteadyState) {
    // The change comes after 48128 frames, about one second, and as many follow it. Any fade at
    // the start, 480 frames at 10 ms, is long over before the first steady window opens at frame
    // 36128.
    const std::size_t at = kCall * 188, total = kCall * 376;
    for (const Click &c : kClicks) {
        SCOPED_TRACE(c.name);
        const std::vector<float> y = run_click(c, 10.0, at, total);
        // The settings before and after the change can differ in loudness, so the larger of the
        // two steady values is the reference.
        const double steady = std::max(largest_second_difference(y, at - kSteady, at),
                                       largest_second_difference(y, total - kSteady, total));
        // The window spans the 480-frame fade and the filters' settling after it.
        const double click = largest_second_difference(y, at - 2, at + kSteady);
        EXPECT_LE(click, 1.5 * steady) << "steady " << steady << ", after the change " << click;
    }
    restart();
}

TEST(EqTransitionClicks, WithoutTransitionTheOutputIsTheInstantChange) {
    // At 0 ms the change is made at once, as it always was: the model's
    // immediate change, and a jump the fade would have removed.
    const std::size_t at = kCall * 188, total = kCall * 376;
    for (const Click &c : kClicks) {
        SCOPED_TRACE(c.name);
        const std::vector<float> y = run_click(c, 0.0, at, total);
        // The single-gain case has no target preset and is held only to the bit comparison in
        // run_click.
        if (c.to != nullptr) {
            const double steady = std::max(largest_second_difference(y, at - kSteady, at),
                                           largest_second_difference(y, total - kSteady, total));
            // The bound lies above the 1.5 allowed with a fade, so an output that passes here
            // would fail the fade test.
            EXPECT_GT(largest_second_difference(y, at - 2, at + kSteady), 2.0 * steady);
        }
    }
    restart();
}

// ---------------------------------------------------------------------------
// Sessions on every kernel, in every call size
// ---------------------------------------------------------------------------

// One settings change, then `frames` frames.
struct Step {
    // make_session casts a number from 0 to 7 to this type, so the eight values must stay
    // contiguous from zero. Reordering them changes what each seed produces.
    enum Kind { preset, gain, band, preamp, transition, rate, reset, none } kind;
    // A preset index, band number or sample rate, depending on the kind; value is in dB or
    // milliseconds.
    int arg = 0;
    double value = 0.0;
    int32_t frames = 0;
};

// The same seed gives the same steps, so each call size and kernel can replay a session. It opens
// at 48 kHz with a transition of 2 to 7 ms and one preset.
std::vector<Step> make_session(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    std::vector<Step> steps;
    steps.push_back({Step::rate, 48000, 0.0, 0});
    steps.push_back({Step::transition, 0, 2.0 + pick(6), 0});
    steps.push_back({Step::preset, 12, 0.0, 300});
    for (int i = 0; i < 40; ++i) {
        Step s;
        s.kind = static_cast<Step::Kind>(pick(8));
        switch (s.kind) {
        case Step::preset:
            s.arg = pick(16);
            break;
        case Step::gain:
        case Step::band:
            s.arg = pick(8);
            s.value = pick(49) - 24.0;
            break;
        case Step::preamp:
            s.value = -pick(12);
            break;
        case Step::transition:
            // Zero about a quarter of the time, so instant changes mix with fades of up to 9.95
            // ms.
            s.value = pick(4) == 0 ? 0.0 : 0.05 * pick(200);
            break;
        case Step::rate:
            // Three of four rate draws become no change, which leaves roughly one rate change in a
            // 40-step session. The arg drawn next is then ignored.
            if (pick(4) != 0) s.kind = Step::none;
            s.arg = pick(2) == 0 ? 44100 : 48000;
            break;
        default:
            break;
        }
        // Often shorter than a fade, so that changes come during fades.
        s.frames = pick(3) == 0 ? pick(40) : pick(600);
        steps.push_back(s);
    }
    return steps;
}

// Makes one change on both sides. A failed ASSERT leaves only this function, so the caller has to
// check for it.
void apply(const Step &s, eqmodel::Equalizer &model) {
    switch (s.kind) {
    case Step::preset:
        // The name comes from the model's table, so one index selects the preset on both sides.
        ASSERT_EQ(qveq_set_preset(eqmodel::kPresetNames[s.arg]), OK);
        model.set_preset(s.arg);
        break;
    case Step::gain:
        ASSERT_EQ(qveq_set_gain(s.arg, s.value), OK);
        model.set_gain(s.arg, s.value);
        break;
    case Step::band:
        ASSERT_EQ(qveq_set_band(s.arg, QVEQ_BAND_HIGH_SHELF, 3000.0, 0.7, s.value), OK);
        model.set_band(s.arg, eqmodel::high_shelf, 3000.0, 0.7, s.value);
        break;
    case Step::preamp:
        ASSERT_EQ(qveq_set_preamp_db(s.value), OK);
        model.set_preamp_db(s.value);
        break;
    case Step::transition:
        ASSERT_EQ(qveq_set_transition_ms(s.value), OK);
        model.set_transition_ms(s.value);
        break;
    case Step::rate:
        ASSERT_EQ(qveq_set_sample_rate(s.arg), OK);
        model.set_sample_rate(s.arg);
        break;
    case Step::reset:
        qveq_reset_state();
        model.reset_state();
        break;
    case Step::none:
        break;
    }
}

// The index counts interleaved samples, not frames, so left and right get different values.
template <class Sample> Sample input_sample(std::size_t i);
template <> float input_sample<float>(std::size_t i) {
    return 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.1f * std::sin(0.9f * i);
}
template <> int16_t input_sample<int16_t>(std::size_t i) {
    return static_cast<int16_t>(12000.0f * std::sin(0.05f * static_cast<float>(i)));
}

// Overloads that let the template below choose the entry point by sample type.
qv_status process(float *b, int32_t f, int32_t c) { return qveq_process_f32(b, f, c); }
qv_status process(int16_t *b, int32_t f, int32_t c) { return qveq_process_s16(b, f, c); }

// The model processes each step in one call, while the library gets the same samples cut into
// calls of the given size. Equal bits therefore show that the output does not depend on how the
// audio is cut up.
template <class Sample>
void expect_model_in_every_call_size(EqKernel kernel, const std::vector<Step> &steps,
                                     const std::string &what) {
    constexpr int kChannels = 2;
    for (const int32_t call : {1, 17, 256, 4096}) {
        SCOPED_TRACE("calls of " + std::to_string(call) + " frames, " + what);
        restart();
        ASSERT_TRUE(qv::eq_use_kernel(kernel));
        eqmodel::Equalizer model;
        // Runs on across steps, so the input itself has no jump where a setting changes.
        std::size_t at = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            apply(s, model);
            if (::testing::Test::HasFatalFailure()) return;
            const std::size_t n = static_cast<std::size_t>(s.frames) * kChannels;
            std::vector<Sample> got(n), want(n);
            for (std::size_t j = 0; j < n; ++j) got[j] = want[j] = input_sample<Sample>(at + j);
            at += n;
            if constexpr (std::is_same_v<Sample, float>)
                model.process_f32(want.data(), s.frames, kChannels);
            else
                model.process_s16(want.data(), s.frames, kChannels);
            // An empty vector may have a null data pointer, so a step of 0 frames passes this
            // sample instead. The loop below would make no call at all, yet the model has already
            // processed its empty step.
            Sample guard = 0;
            if (s.frames == 0) {
                ASSERT_EQ(process(&guard, 0, kChannels), OK);
            }
            // A step of 300 frames becomes 256 and 44, or seventeen calls of 17 and one of 11, or
            // a single call when the size is 4096.
            for (int32_t done = 0; done < s.frames;) {
                const int32_t f = std::min(call, s.frames - done);
                ASSERT_EQ(process(got.data() + done * kChannels, f, kChannels), OK);
                done += f;
            }
            ASSERT_TRUE(n == 0 || std::memcmp(got.data(), want.data(), n * sizeof(Sample)) == 0)
                << "step " << i << " (kind " << s.kind << "), "
                << (model.fading() ? "fading" : "not fading");
        }
        // The kernel choice is global to the library, so it is handed back before the next size or
        // test.
        qv::eq_use_kernel(EqKernel::automatic);
    }
    restart();
}

class EqTransitions : public ::testing::TestWithParam<EqKernel> {
  protected:
    // Skipping here keeps the test body from running on a kernel this machine lacks.
    void SetUp() override {
        if (!qv::eq_kernel_supported(GetParam())) GTEST_SKIP() << "kernel not supported here";
    }
};

TEST_P(EqTransitions, SessionsMatchTheModelInEveryCallSize) {
    // The 16-bit runs use seeds 101 to 103, so they cover other sessions than the float runs.
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        expect_model_in_every_call_size<float>(GetParam(), make_session(seed),
                                               "seed " + std::to_string(seed));
        if (HasFatalFailure()) return;
        expect_model_in_every_call_size<int16_t>(GetParam(), make_session(seed + 100),
                                                 "seed " + std::to_string(seed + 100));
        if (HasFatalFailure()) return;
    }
}

TEST_P(EqTransitions, ANewStreamClearsTheChainAFadeLeftIdle) {
    // A fade leaves the old chain idle with its history; after a new stream
    // a fade to the dry signal makes that chain the one heard, and engaging
    // at once runs it: on a cleared history, not on the one before the new
    // stream.
    const std::vector<Step> steps = {{Step::rate, 48000, 0.0, 0},   {Step::transition, 0, 5.0, 0},
                                     {Step::preset, 12, 0.0, 1000}, {Step::preset, 10, 0.0, 1000},
                                     {Step::reset, 0, 0.0, 10},     {Step::preset, 0, 0.0, 1000},
                                     {Step::transition, 0, 0.0, 0}, {Step::gain, 2, 3.0, 1000}};
    // At 48 kHz a 5 ms fade takes 240 frames, so each 1000-frame step outlasts its fade and leaves
    // a chain idle. The last gain change comes with the transition at zero, which engages the
    // equalizer at once.
    expect_model_in_every_call_size<float>(GetParam(), steps, "fixed session");
}

// All four kernels are listed on every platform, and SetUp skips those that cannot run.
INSTANTIATE_TEST_SUITE_P(Kernels, EqTransitions,
                         ::testing::Values(EqKernel::scalar, EqKernel::sse2, EqKernel::avx2,
                                           EqKernel::neon),
                         eqtest::kernel_test_name);

} // namespace
