// The equalizer's signal path: argument checks, the empty and bypassed calls,
// the boundary conversions, non-finite samples, stream continuity, channel
// independence, bands above half the sample rate, a sine measurement against
// the response query, and a bit-exact comparison with an independent model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "eq_reference.h"
#include "qv_common.h"
#include "qveq.h"

namespace {

using eqref::kBands;

constexpr double kPi = 3.14159265358979323846;

// This overload and the next let the templates below pick the library entry point by sample type.
StatusCode process(float *buf, int32_t frames, int32_t channels) {
    return qveq_process_f32(buf, frames, channels);
}
StatusCode process(int16_t *buf, int32_t frames, int32_t channels) {
    return qveq_process_s16(buf, frames, channels);
}

// Counts whole frames only: 7 samples on 2 channels give 3 frames and on 8 channels none, leaving
// the rest of the buffer unprocessed.
int32_t frames_of(std::size_t samples, int channels) {
    return static_cast<int32_t>(samples / static_cast<std::size_t>(channels));
}

// Each call has its own generator, so the signal depends only on the arguments and not on what
// other tests drew before.
std::vector<float> noise_f32(std::size_t n, float amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float &s : v) s = dist(rng);
    return v;
}

std::vector<int16_t> noise_s16(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    // Covers the whole int16 range, including -32768, which has no positive counterpart.
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<int16_t> v(n);
    for (int16_t &s : v) s = static_cast<int16_t>(dist(rng));
    return v;
}

template <typename T>
::testing::AssertionResult same_bits(const std::vector<T> &got, const std::vector<T> &want) {
    // Sizes are compared first because the loop indexes both vectors by the length of the first.
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0)
            return ::testing::AssertionFailure()
                   << "first difference at sample " << i << ": " << +got[i] << " vs " << +want[i];
    return ::testing::AssertionSuccess();
}

// Runs `buf` through the library and through the model; both must agree bit
// for bit.
template <typename T>
::testing::AssertionResult run_both(eqref::Twin &eq, std::vector<T> buf, int channels) {
    // buf is already a private copy; this second one is for the model, as both sides overwrite
    // their input.
    std::vector<T> want = buf;
    const int32_t frames = frames_of(buf.size(), channels);
    T spare{}; // an empty vector's data() may be null, which the library rejects
    if (process(buf.empty() ? &spare : buf.data(), frames, channels) != OK)
        return ::testing::AssertionFailure() << "processing failed: " << qveq_last_error();
    if constexpr (std::is_same_v<T, float>)
        eq.model.process_f32(want.data(), frames, channels);
    else
        eq.model.process_s16(want.data(), frames, channels);
    return same_bits(buf, want);
}

class EqSignal : public ::testing::Test {
  protected:
    void SetUp() override {
        eq_.restart();
        qv_clear_warnings();
    }
    void TearDown() override { qv_clear_warnings(); }

    // Engaged with every gain at 0 dB.
    void select_flat() { eq_.select("PS_custom"); }

    // Settings meant for run_both go through this object, so that the library and its model stay
    // in step. Tests that call qveq_* directly compare library results with each other or with
    // fixed values.
    eqref::Twin eq_;
};

// ---------------------------------------------------------------------------
// Arguments, empty and bypassed calls
// ---------------------------------------------------------------------------

struct BadArgs {
    bool null_buffer;
    int32_t frames;
    int32_t channels;
};

TEST_F(EqSignal, InvalidArgumentsChangeNothing) {
    // Valid calls have a buffer, 0 or more frames and 1 to 8 channels. The last three rows show
    // that asking for 0 frames does not excuse a bad channel count or a null buffer.
    const BadArgs cases[] = {
        {true, 4, 2},  {false, -1, 2}, {false, std::numeric_limits<int32_t>::min(), 1},
        {false, 4, 0}, {false, 4, -1}, {false, 4, 9},
        {false, 0, 0}, {false, 0, 9},  {true, 0, 2},
    };
    eq_.select("PS_rock");
    // Gives the chain a running history, so that a failed call which cleared or advanced it would
    // show up in the next comparison.
    ASSERT_TRUE(run_both(eq_, noise_f32(512, 0.5f, 1), 2));
    // Only the first case meets a stale cache, since the good block at the end of the loop brings
    // it up to date. The later cases run against a current one.
    eq_.set_gain(3, -7.0); // stale: a failing call must not mark the cache current
    for (const BadArgs &c : cases) {
        std::vector<float> f32 = noise_f32(64, 0.5f, 2);
        std::vector<int16_t> s16 = noise_s16(64, 3);
        const std::vector<float> f32_before = f32;
        const std::vector<int16_t> s16_before = s16;
        ASSERT_TRUE(run_both(eq_, std::vector<float>(), 2)) << "clears the text";
        // The buffer has 64 samples and the invalid calls must be refused before any of them is
        // read or written.
        EXPECT_EQ(qveq_process_f32(c.null_buffer ? nullptr : f32.data(), c.frames, c.channels),
                  ERR_INVALID_ARG);
        EXPECT_STREQ(qveq_last_error(), "ERR_INVALID_ARG");
        ASSERT_TRUE(run_both(eq_, std::vector<int16_t>(), 2)) << "clears the text";
        EXPECT_EQ(qveq_process_s16(c.null_buffer ? nullptr : s16.data(), c.frames, c.channels),
                  ERR_INVALID_ARG);
        EXPECT_STREQ(qveq_last_error(), "ERR_INVALID_ARG");
        EXPECT_TRUE(same_bits(f32, f32_before));
        EXPECT_TRUE(same_bits(s16, s16_before));
        // The stream continues with the new gain and the history of the last
        // good call, as if the failed calls had not been made.
        ASSERT_TRUE(run_both(eq_, noise_f32(256, 0.5f, 4), 2))
            << c.null_buffer << " " << c.frames << " " << c.channels;
    }
}

TEST_F(EqSignal, EmptyCallsClearTheTextAndTouchNothing) {
    eq_.select("PS_rock");
    ASSERT_TRUE(run_both(eq_, noise_f32(600, 0.5f, 5), 3));
    eq_.set_gain(0, 9.0); // stale: an empty call must not mark the cache current
    // Runs through all permitted channel counts, none of which may matter when there are no
    // frames.
    for (int32_t channels = 1; channels <= 8; ++channels) {
        std::vector<float> f32 = {1.5f, -2.0f};
        std::vector<int16_t> s16 = {123, -32768};
        // Plants an error text, so that the "OK" after the empty call must come from that call.
        EXPECT_EQ(qveq_band_q(9), 0.0);
        EXPECT_EQ(qveq_process_f32(f32.data(), 0, channels), OK);
        EXPECT_STREQ(qveq_last_error(), "OK");
        EXPECT_EQ(qveq_band_q(9), 0.0);
        EXPECT_EQ(qveq_process_s16(s16.data(), 0, channels), OK);
        EXPECT_STREQ(qveq_last_error(), "OK");
        EXPECT_TRUE(same_bits(f32, {1.5f, -2.0f}));
        EXPECT_TRUE(same_bits(s16, {123, -32768}));
    }
    // The new gain takes effect on the running history at the next call.
    EXPECT_TRUE(run_both(eq_, noise_f32(600, 0.5f, 6), 3));
}

TEST_F(EqSignal, BypassedCallsLeaveBuffersAndHistoryAlone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Values an engaged chain would alter: negative zero, non-finite samples and numbers too small
    // to be kept. They come back unchanged only if bypass skips the conversions as well as the
    // filters.
    std::vector<float> f32 = {0.25f, -0.0f, nan, -inf, FLT_MAX, FLT_TRUE_MIN, 1e30f, 1e-30f};
    std::uint32_t payload = 0x7fc01234u; // a NaN with a payload must survive as it is
    std::memcpy(&f32[2], &payload, sizeof payload);
    std::vector<int16_t> s16 = {-32768, -32767, -1, 0, 1, 16384, 32767};
    const std::vector<float> f32_before = f32;
    const std::vector<int16_t> s16_before = s16;

    eq_.select("PS_rock");
    eq_.select("PS_none");
    // The seven int16 samples make 7, 3 and 0 frames for these counts, so the last int16 call is
    // also an empty one.
    for (int32_t channels : {1, 2, 8}) {
        EXPECT_EQ(qveq_band_q(9), 0.0);
        EXPECT_EQ(process(f32.data(), frames_of(f32.size(), channels), channels), OK);
        EXPECT_STREQ(qveq_last_error(), "OK");
        EXPECT_EQ(process(s16.data(), frames_of(s16.size(), channels), channels), OK);
        EXPECT_TRUE(same_bits(f32, f32_before));
        EXPECT_TRUE(same_bits(s16, s16_before)) << "int16 is not even rescaled";
    }
    ASSERT_TRUE(run_both(eq_, noise_f32(4000, 1.0f, 7), 2)) << "still bypassed";
    // Engaging by a gain keeps the history, which the bypassed calls must not
    // have advanced.
    eq_.set_gain(2, 6.0);
    EXPECT_TRUE(run_both(eq_, noise_f32(800, 0.5f, 8), 2));
}

// ---------------------------------------------------------------------------
// Boundary conversions, first sample through a flat chain
// ---------------------------------------------------------------------------

// The smallest float whose value is at least 1e-20.
float first_float_not_below_1e20() {
    // 1e-20f is the float nearest to 1e-20 and may lie on either side of it. The first loop climbs
    // until the value is not below the limit, the second walks back down while the next lower
    // float still qualifies. Both compare as double, since in float the limit itself would be
    // rounded.
    float f = 1e-20f;
    while (static_cast<double>(f) < 1e-20) f = std::nextafter(f, 1.0f);
    while (static_cast<double>(std::nextafter(f, 0.0f)) >= 1e-20) f = std::nextafter(f, 0.0f);
    return f;
}

TEST_F(EqSignal, FlatChainGivesTheFirstFloatSampleBack) {
    const float edge = first_float_not_below_1e20();
    // The nearest float under the limit. It must come out as zero, while edge, one step higher,
    // must come out unchanged.
    const float below = std::nextafter(edge, 0.0f);
    struct Case {
        float in, out;
    };
    // The flush works on magnitude and gives +0.0 whatever the sign. At the other end FLT_MAX
    // passes untouched, because the float path does not limit its output.
    const Case cases[] = {
        {0.5f, 0.5f},         {-1.0f, -1.0f}, {FLT_MAX, FLT_MAX}, {-3.0e10f, -3.0e10f},
        {edge, edge},         {-edge, -edge}, {below, 0.0f},      {-below, 0.0f},
        {FLT_TRUE_MIN, 0.0f}, {-0.0f, 0.0f},  {0.0f, 0.0f},
    };
    select_flat();
    for (const Case &c : cases) {
        // With an empty history the first output depends on this sample alone, so the cases do not
        // influence each other.
        qveq_reset_state();
        std::vector<float> buf = {c.in};
        ASSERT_EQ(qveq_process_f32(buf.data(), 1, 1), OK);
        EXPECT_TRUE(same_bits(buf, {c.out})) << c.in << " (+0.0 for small ones, never -0.0)";
    }
}

TEST_F(EqSignal, FlatChainScalesInt16InBy32768AndOutBy32767) {
    struct Case {
        int16_t in, out;
    };
    // The round trip is x / 32768 * 32767, rounded to the nearest integer. 32767 gives about
    // 32766.00003 and becomes 32766; -20000 gives about -19999.39 and becomes -19999; 3 gives
    // about 2.9999, which truncation would turn into 2. 16384 lands on 16383.5 and goes to 16384.
    const Case cases[] = {
        {32767, 32766}, {-32768, -32767}, {16384, 16384}, {-16384, -16384}, {8192, 8192},
        {1, 1},         {-1, -1},         {0, 0},         {3, 3},           {-20000, -19999},
    };
    select_flat();
    for (const Case &c : cases) {
        qveq_reset_state();
        std::vector<int16_t> buf = {c.in};
        ASSERT_EQ(qveq_process_s16(buf.data(), 1, 1), OK);
        EXPECT_EQ(buf[0], c.out) << c.in;
    }
}

TEST_F(EqSignal, LoudOutputsSaturateInt16AndOverflowFloat) {
    const double all_up[kBands] = {24, 24, 24, 24, 24, 24, 24, 24};
    eq_.set_gains(all_up);

    // One frame of two channels, each starting from an empty history. The boosted first outputs
    // already exceed full scale, so both are limited, the negative one to -32767 although -32768
    // went in.
    std::vector<int16_t> first = {32767, -32768};
    ASSERT_EQ(qveq_process_s16(first.data(), 1, 2), OK);
    EXPECT_TRUE(same_bits(first, {32767, -32767}));
    std::vector<int16_t> loud = noise_s16(20000, 9);
    ASSERT_EQ(qveq_process_s16(loud.data(), 10000, 2), OK);
    // The extremes over a long loud stretch must land exactly on the two limits: reaching them
    // proves that clamping took place, and not passing them proves that nothing wrapped round.
    int16_t lo = 0, hi = 0;
    for (int16_t s : loud) {
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    EXPECT_EQ(lo, -32767) << "-32768 is never written";
    EXPECT_EQ(hi, 32767);

    // The float path has no clamp: beyond the float range is an infinity,
    // which fed back in is a non-finite sample and comes out as 0.
    qveq_reset_state();
    std::vector<float> f32 = {FLT_MAX, -FLT_MAX};
    ASSERT_EQ(qveq_process_f32(f32.data(), 1, 2), OK);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(same_bits(f32, {inf, -inf}));
    // The buffer now holds the two infinities from the previous call, which makes them the input
    // of this one.
    ASSERT_EQ(qveq_process_f32(f32.data(), 1, 2), OK);
    EXPECT_TRUE(same_bits(f32, {0.0f, 0.0f}));
}

// ---------------------------------------------------------------------------
// Non-finite input
// ---------------------------------------------------------------------------

TEST_F(EqSignal, NonFiniteInputRestartsOnlyItsChannel) {
    // The bad sample sits in the middle, leaving 200 frames before it and 199 after it to compare.
    constexpr int kFrames = 400, kHit = 200;
    const float bad_values[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    const std::vector<float> clean = noise_f32(2 * kFrames, 0.7f, 10);
    eq_.select("PS_dance");
    for (float bad : bad_values) {
        qveq_reset_state();
        // The run without a bad sample. It is the reference for all of channel 1 and for channel 0
        // up to the hit.
        std::vector<float> undisturbed = clean;
        ASSERT_EQ(qveq_process_f32(undisturbed.data(), kFrames, 2), OK);

        qveq_reset_state();
        std::vector<float> hit = clean;
        // Frame 200 of channel 0, that is index 400 in the interleaved buffer; index 401 belongs
        // to channel 1 and stays as it was.
        hit[2 * kHit] = bad;
        ASSERT_EQ(qveq_process_f32(hit.data(), kFrames, 2), OK);

        // Channel 0 after the bad sample: as a chain started from silence.
        qveq_reset_state();
        // Takes only channel 0's samples from frame 201 on and runs them as a mono stream with
        // cleared history. That is what the disturbed channel must equal if the bad sample wiped
        // its state.
        std::vector<float> restarted;
        for (int f = kHit + 1; f < kFrames; ++f) restarted.push_back(clean[2 * f]);
        ASSERT_EQ(qveq_process_f32(restarted.data(), frames_of(restarted.size(), 1), 1), OK);

        EXPECT_TRUE(same_bits(std::vector<float>{hit[2 * kHit]}, {0.0f})) << bad;
        for (int f = 0; f < kFrames; ++f) {
            ASSERT_EQ(hit[2 * f + 1], undisturbed[2 * f + 1]) << "channel 1, frame " << f;
            if (f < kHit) {
                ASSERT_EQ(hit[2 * f], undisturbed[2 * f]) << "frame " << f;
            } else if (f > kHit) {
                // restarted begins at frame kHit + 1, so frame 201 is compared with its element 0.
                ASSERT_EQ(hit[2 * f], restarted[f - kHit - 1]) << "frame " << f;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Streams and channels
// ---------------------------------------------------------------------------

template <typename T> void expect_split_equals_whole(std::vector<T> input, int channels) {
    // Both runs start from a cleared history; otherwise the second would continue the first and
    // could not match it.
    qveq_reset_state();
    std::vector<T> whole = input;
    ASSERT_EQ(process(whole.data(), frames_of(whole.size(), channels), channels), OK);

    qveq_reset_state();
    std::mt19937 rng(11);
    const std::size_t total = static_cast<std::size_t>(frames_of(input.size(), channels));
    // The header has no step, as the body advances by the size of each block. A block may be
    // empty, in which case the loop simply draws again.
    for (std::size_t frame = 0; frame < total;) {
        // About a quarter of the blocks hold 0 or 1 frame and the rest up to 699, cut to what is
        // left. Very short blocks exercise the carrying of history from one call to the next.
        const std::size_t n =
            std::min<std::size_t>(total - frame, rng() % 4 == 0 ? rng() % 2 : rng() % 700);
        // Offsets count samples, so the frame number is multiplied by the channel count. The block
        // is processed in place, and input ends up holding the joined result.
        ASSERT_EQ(process(input.data() + frame * channels, static_cast<int32_t>(n), channels), OK);
        frame += n;
    }
    EXPECT_TRUE(same_bits(input, whole));
}

TEST_F(EqSignal, SplittingAStreamOverCallsChangesNothing) {
    eq_.set_sample_rate(48000);
    eq_.select("PS_dance");
    expect_split_equals_whole(noise_f32(5 * 9000, 0.8f, 12), 5);
    expect_split_equals_whole(noise_s16(5 * 9000, 13), 5);
}

TEST_F(EqSignal, ChannelsRunIndependently) {
    constexpr int kFrames = 3000;
    eq_.select("PS_r_b");
    // Every channel gets different noise, so mixed-up or leaking channels could not produce equal
    // output by chance.
    const std::vector<float> interleaved = noise_f32(8 * kFrames, 0.9f, 14);
    std::vector<float> out = interleaved;
    ASSERT_EQ(qveq_process_f32(out.data(), kFrames, 8), OK);
    for (int c = 0; c < 8; ++c) {
        std::vector<float> mono(kFrames);
        for (int f = 0; f < kFrames; ++f) mono[f] = interleaved[8 * f + c];
        // Each channel is replayed alone in position 0 with a cleared history. A match therefore
        // also shows that all eight positions run the same filters.
        qveq_reset_state();
        ASSERT_EQ(qveq_process_f32(mono.data(), kFrames, 1), OK);
        for (int f = 0; f < kFrames; ++f)
            ASSERT_EQ(out[8 * f + c], mono[f]) << "channel " << c << ", frame " << f;
    }
}

TEST_F(EqSignal, HistoryBelongsToChannelPositions) {
    // Two channels after six continue channels 0 and 1; channels 2 to 5 wait.
    eq_.select("PS_loudness");
    ASSERT_TRUE(run_both(eq_, noise_f32(6 * 500, 0.5f, 15), 6));
    // Only the first two histories move on during this block. The six-channel call after it must
    // find channels 2 to 5 where the first block left them.
    ASSERT_TRUE(run_both(eq_, noise_f32(2 * 700, 0.5f, 16), 2));
    ASSERT_TRUE(run_both(eq_, noise_f32(6 * 500, 0.5f, 17), 6));
    // Channels 6 and 7 appear for the first time and start from silence, while the other six
    // continue a history built by float calls: both sample formats share it.
    ASSERT_TRUE(run_both(eq_, noise_s16(8 * 300, 18), 8));
}

TEST_F(EqSignal, SettingsChangesBetweenCalls) {
    // A gain keeps the history; a preset, a new rate and a reset clear it; the
    // same rate changes nothing.
    eq_.select("PS_rock");
    ASSERT_TRUE(run_both(eq_, noise_f32(2 * 800, 0.5f, 19), 2));
    // The new gain must act on the history of the block before; clearing it here would make the
    // next comparison fail.
    eq_.set_gain(4, -11.5);
    ASSERT_TRUE(run_both(eq_, noise_f32(2 * 800, 0.5f, 20), 2));
    // Repeats the rate in force, which must not count as a change.
    eq_.set_sample_rate(44100);
    ASSERT_TRUE(run_both(eq_, noise_s16(2 * 800, 21), 2));
    eq_.set_sample_rate(22050);
    ASSERT_TRUE(run_both(eq_, noise_f32(2 * 800, 0.5f, 22), 2));
    // Custom keeps the gains but, like any other preset, clears the history.
    eq_.select("PS_custom");
    ASSERT_TRUE(run_both(eq_, noise_f32(2 * 800, 0.5f, 23), 2));
    eq_.reset_state();
    ASSERT_TRUE(run_both(eq_, noise_s16(2 * 800, 24), 2));
}

// ---------------------------------------------------------------------------
// Bands at or above half the sample rate pass their input through
// ---------------------------------------------------------------------------

TEST_F(EqSignal, FlatChainGivesItsInputBackAtLowRates) {
    // Designed by the cookbook formulas, these bands have poles outside the
    // unit circle and a flat chain blows up within about 80 samples.
    for (int32_t fs : {8000, 11025, 16000, 801, 800, 1}) {
        // At 8000 Hz two bands pass through, at 801 Hz only the 400 Hz band is still designed, and
        // at 800 Hz and 1 Hz none is.
        eq_.set_sample_rate(fs);
        select_flat();
        // Five seconds of signal, but never fewer than 40000 frames: 16000 Hz gives 80000, while
        // 801 Hz would give just 4005 and is raised. A slowly growing error thus has time to show.
        const int32_t frames = std::max<int32_t>(5 * fs, 40000);
        const std::vector<float> in = noise_f32(2 * static_cast<std::size_t>(frames), 1.0f, 25);
        std::vector<float> out = in;
        ASSERT_EQ(qveq_process_f32(out.data(), frames, 2), OK);
        // The allowed error scales with the input sample, about the rounding of a single float. A
        // sample of exactly 0 must come back as 0, and an output that is not a number fails as
        // well.
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_LE(std::fabs(out[i] - in[i]), std::fabs(in[i]) * FLT_EPSILON)
                << fs << " Hz, sample " << i << ": " << in[i] << " -> " << out[i];
    }
}

// ---------------------------------------------------------------------------
// Measured gain agrees with the response query
// ---------------------------------------------------------------------------

// Runs a steady sine of `freq` Hz (a whole number, so that one second holds
// whole periods) through the chain at `fs` and returns its gain in dB,
// measured as the ratio of the one-second DFT bins of output and input.
double measured_gain_db(int32_t fs, int freq) {
    // Half a second for the filters to settle, which is not measured. At 44100 Hz that is 22050
    // samples, followed by 44100 that are.
    const std::size_t warmup = static_cast<std::size_t>(fs) / 2;
    const std::size_t n = warmup + static_cast<std::size_t>(fs);
    std::vector<float> in(n);
    for (std::size_t i = 0; i < n; ++i)
        in[i] = static_cast<float>(0.25 *
                                   std::sin(2.0 * kPi * freq * static_cast<double>(i) / fs + 0.3));
    std::vector<float> out = in;
    // Removes the tail of the previous frequency, which would otherwise run into this measurement.
    qveq_reset_state();
    EXPECT_EQ(qveq_process_f32(out.data(), static_cast<int32_t>(n), 1), OK);
    std::complex<double> x, y;
    for (std::size_t i = warmup; i < n; ++i) {
        // The phase is counted from the start of the measured second. Input and output are
        // multiplied by the same turn, so the choice of origin cancels in the ratio.
        const double phase = -2.0 * kPi * freq * static_cast<double>(i - warmup) / fs;
        const std::complex<double> turn = std::polar(1.0, phase);
        x += static_cast<double>(in[i]) * turn;
        y += static_cast<double>(out[i]) * turn;
    }
    // The ratio is one of amplitudes, hence the factor 20: an output twice as large as the input
    // reads about 6.02 dB.
    return 20.0 * std::log10(std::abs(y) / std::abs(x));
}

struct SineCase {
    const char *preset; // nullptr: the custom gains below
    int32_t fs;
    // Whole numbers of Hz, as measured_gain_db requires, and below half of fs so that the sine is
    // not folded onto another frequency.
    std::vector<int> freqs;
};

TEST_F(EqSignal, SineComesOutWithTheGainTheResponseReports) {
    // Neighbouring bands pull in opposite directions and both limits of 24 dB are used, but none
    // is exceeded, so the gains are taken as given.
    const double custom[kBands] = {-24, 12.5, -6, 24, -3, 0, 7, -18};
    // The 16000 and 8000 Hz rows include bands that pass through, and some frequencies close to
    // half the rate, such as 7900 of 8000 Hz.
    const SineCase cases[] = {
        {"PS_acoustic", 44100, {400, 1000, 1500, 2400, 5000, 9600, 15000}},
        {"PS_treble_boost", 16000, {400, 1500, 3000, 3700, 6200, 7000, 7900}},
        {"PS_loudness", 8000, {400, 1000, 2400, 3000, 3700, 3950}},
        {"PS_dance", 48000, {100, 620, 2400, 3000, 12000}},
        {nullptr, 96000, {400, 500, 620, 1500, 9600, 30000}},
    };
    for (const SineCase &c : cases) {
        eq_.set_sample_rate(c.fs);
        if (c.preset != nullptr)
            eq_.select(c.preset);
        else
            eq_.set_gains(custom);
        for (int f : c.freqs) {
            // The query evaluates the coefficients while the measurement runs the signal path, so
            // agreement ties the two together. The 0.01 dB leaves room for float rounding and what
            // remains of the settling.
            const double reported = qveq_response_db(f);
            EXPECT_NEAR(measured_gain_db(c.fs, f), reported, 0.01)
                << (c.preset ? c.preset : "custom") << " at " << c.fs << " Hz, " << f << " Hz";
        }
    }
}

// ---------------------------------------------------------------------------
// Bit-exact agreement with the model
// ---------------------------------------------------------------------------

// A test signal: noise at one of many scales (down to where the band outputs
// flush to zero), often followed by silence for the tails to decay into the
// flush, now and then with non-finite or out-of-range samples.
std::vector<float> varied_f32(std::size_t n, std::mt19937 &rng) {
    // 1e-22 puts whole signals under the 1e-20 limit, 1e-19 lies just above it, and 1e30 goes far
    // beyond the normal range of samples.
    static const float scales[] = {1e-22f, 1e-19f, 1e-12f, 1e-4f, 0.3f, 1.0f, 8.0f, 1e30f};
    std::vector<float> v = noise_f32(n, scales[rng() % 8], static_cast<uint32_t>(rng()));
    // In half of the signals silence begins between one and three quarters of the way in: for 1000
    // samples, somewhere from index 250 to 750. The + 1 keeps the modulus from being zero for very
    // short signals.
    if (rng() % 2 != 0)
        for (std::size_t i = n / 4 + rng() % (n / 2 + 1); i < n; ++i) v[i] = 0.0f;
    // The three replacements are drawn independently, so a signal can hold several of them. The
    // test on n comes before the index is drawn, since an empty vector would mean a modulus of
    // zero.
    if (rng() % 8 == 0 && n > 0) v[rng() % n] = std::numeric_limits<float>::quiet_NaN();
    if (rng() % 8 == 0 && n > 0) v[rng() % n] = -std::numeric_limits<float>::infinity();
    if (rng() % 8 == 0 && n > 0) v[rng() % n] = FLT_MAX;
    return v;
}

std::vector<int16_t> varied_s16(std::size_t n, std::mt19937 &rng) {
    std::vector<int16_t> v = noise_s16(n, static_cast<uint32_t>(rng()));
    // The shift sets the loudness from full scale at 0 down to nothing but 0 and -1 at 15.
    const int shift = static_cast<int>(rng() % 16);
    for (int16_t &s : v) s = static_cast<int16_t>(s >> shift);
    // Half of the signals are silent for their last two thirds, so that decaying tails get rounded
    // to int16 as well.
    if (rng() % 2 != 0)
        for (std::size_t i = n / 3; i < n; ++i) v[i] = 0;
    return v;
}

int32_t random_rate(std::mt19937 &rng) {
    static const int32_t rates[] = {1,     799,   800,   801,   8000,  11025,  16000, 19200,
                                    19201, 22050, 44100, 48000, 96000, 192000, 384000};
    // A third of the draws are spread evenly over the allowed range. The others come from the
    // list, whose values around 800 and 19200 would hardly ever turn up by chance.
    if (rng() % 3 == 0) return static_cast<int32_t>(1 + rng() % 384000);
    return rates[rng() % (sizeof rates / sizeof rates[0])];
}

TEST_F(EqSignal, MatchesTheReferenceModelBitForBit) {
    std::mt19937 rng(20240601);
    // Reaches past the limit of 24 on both sides, so that clamped gains are compared too.
    std::uniform_real_distribution<double> gain(-26.0, 26.0);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        eq_.set_sample_rate(random_rate(rng));
        const int32_t preset = static_cast<int32_t>(rng() % 16);
        // Any of the 16 presets may come up, including the one that bypasses. The loop below then
        // touches each band with a chance of one in three, and a single gain is enough to engage
        // the chain.
        eq_.select(qveq_preset_name(preset));
        for (int b = 0; b < kBands; ++b)
            if (rng() % 3 == 0) eq_.set_gain(b, rng() % 2 ? gain(rng) : std::round(gain(rng)));
        const int calls = 1 + static_cast<int>(rng() % 6);
        for (int call = 0; call < calls; ++call) {
            // Half of the draws change nothing, so that many blocks continue the history of the
            // one before. The rest change a gain, reset the state or set a rate just ahead of the
            // block.
            switch (rng() % 6) {
            case 0:
                eq_.set_gain(static_cast<int>(rng() % kBands), gain(rng));
                break;
            case 1:
                eq_.reset_state();
                break;
            case 2:
                // Half of the time the current rate is set again, which must leave the history
                // alone, unlike a new rate.
                eq_.set_sample_rate(rng() % 2 ? qveq_sample_rate() : random_rate(rng));
                break;
            default:
                break;
            }
            const int channels = 1 + static_cast<int>(rng() % 8);
            // One block in five has 0 to 2 frames, the others up to 2999.
            const std::size_t frames = rng() % 5 == 0 ? rng() % 3 : rng() % 3000;
            const std::size_t n = frames * static_cast<std::size_t>(channels);
            // The sample format is drawn anew for each call, so float and int16 blocks follow each
            // other on one history.
            if (rng() % 2 != 0)
                ASSERT_TRUE(run_both(eq_, varied_f32(n, rng), channels))
                    << "f32, " << qveq_sample_rate() << " Hz, " << channels << " channels";
            else
                ASSERT_TRUE(run_both(eq_, varied_s16(n, rng), channels))
                    << "s16, " << qveq_sample_rate() << " Hz, " << channels << " channels";
        }
    }
}

} // namespace
