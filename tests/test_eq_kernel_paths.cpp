// Which path the equalizer's kernels take, seen through the engine's test
// hooks: a SIMD kernel keeps finite input on its own pass and hands a block to
// the plain loop only for a NaN or infinite sample or a band that overflows
// (the output is the same either way, so only the fallback counts show it);
// and every kernel keeps a band output of exactly -1e-20 or +1e-20 while it
// flushes anything smaller, as the model does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "eq_kernel_param.h"
#include "eq_model.h"
#include "qveq.h"
#include "qveq_internal.h"

namespace {

using qv::EqFallbacks;
using qv::EqHistory;
using qv::EqKernel;

constexpr int kBlockFrames = 1024; // the frames a kernel gets at most per call

// Ordinary audio with finite extremes mixed in: the largest floats, values
// around the flush threshold, subnormals and zeros of both signs.
std::vector<float> finite_samples(int frames, int channels, uint32_t seed) {
    const float kExtremes[] = {std::numeric_limits<float>::max(),
                               -std::numeric_limits<float>::max(),
                               1e-20f,
                               -1e-21f,
                               std::numeric_limits<float>::denorm_min(),
                               -0.0f,
                               0.0f};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    std::vector<float> buf(static_cast<std::size_t>(frames) * channels);
    for (std::size_t i = 0; i < buf.size(); ++i)
        buf[i] = i % 11 == 5 ? kExtremes[(i / 11) % 7] : audio(rng);
    return buf;
}

class EqFallbackCount : public ::testing::TestWithParam<EqKernel> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(eqtest::supported_as_expected(GetParam()));
        if (!qv::eq_kernel_supported(GetParam())) GTEST_SKIP() << "kernel not available here";
        ASSERT_TRUE(qv::eq_use_kernel(GetParam()));
        ASSERT_EQ(qveq_set_sample_rate(48000), OK);
        ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
        ASSERT_EQ(qveq_set_gain(6, 24.0), OK);
        qv::eq_clear_fallbacks();
    }
    void TearDown() override { qv::eq_use_kernel(EqKernel::automatic); }

    static void expect_counts(uint64_t non_finite_blocks, uint64_t overflowed_groups,
                              const std::string &what) {
        const EqFallbacks got = qv::eq_fallbacks();
        EXPECT_EQ(got.non_finite_blocks, non_finite_blocks) << what;
        EXPECT_EQ(got.overflowed_groups, overflowed_groups) << what;
        qv::eq_clear_fallbacks();
    }
};

// Every channel count (every grouping of channels into vectors), lengths from
// the wavefront's fill alone to several blocks, both formats.
TEST_P(EqFallbackCount, FiniteInputNeverFallsBack) {
    for (int channels = 1; channels <= 8; ++channels)
        for (int frames : {1, 13, 40, kBlockFrames, 2 * kBlockFrames + 77}) {
            const std::string what =
                std::to_string(channels) + " channels, " + std::to_string(frames) + " frames";
            std::vector<float> f32 = finite_samples(frames, channels, 7u * channels + frames);
            ASSERT_EQ(qveq_process_f32(f32.data(), frames, channels), OK);
            expect_counts(0, 0, "float32, " + what);
            std::vector<int16_t> s16(f32.size());
            for (std::size_t i = 0; i < s16.size(); ++i)
                s16[i] = static_cast<int16_t>(std::lrint(std::fmax(-1.0f, std::fmin(1.0f, f32[i])) *
                                                         (i % 3 == 0 ? 32767.0f : 20000.0f)));
            ASSERT_EQ(qveq_process_s16(s16.data(), frames, channels), OK);
            expect_counts(0, 0, "int16, " + what);
        }
}

// A non-finite sample sends its own block, and only that one, to the plain
// loop, wherever it sits in the block.
TEST_P(EqFallbackCount, ANonFiniteSampleSendsItsBlockToThePlainLoop) {
    const float kValues[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    const int frames = 3 * kBlockFrames;
    for (int channels = 1; channels <= 8; ++channels)
        for (float value : kValues)
            for (int frame : {kBlockFrames, kBlockFrames + 500, 2 * kBlockFrames - 1}) {
                std::vector<float> buf = finite_samples(frames, channels, 3u + channels);
                buf[static_cast<std::size_t>(frame) * channels + channels - 1] = value;
                ASSERT_EQ(qveq_process_f32(buf.data(), frames, channels), OK);
                expect_counts(1, 0,
                              std::to_string(value) + " in frame " + std::to_string(frame) +
                                  " of " + std::to_string(channels) + " channels");
            }
}

// A band that overflows sends the group of its channel, and no other, back to
// the plain loop, once: the plain loop clears the band's channel.
TEST_P(EqFallbackCount, AnOverflowingBandSendsItsGroupToThePlainLoop) {
    for (int channels = 1; channels <= 8; ++channels)
        for (int c = 0; c < channels; ++c) {
            EqHistory history{};
            history.y1[0][c] = std::numeric_limits<double>::max();
            history.y2[0][c] = -std::numeric_limits<double>::max();
            qv::eq_set_history(&history);
            std::vector<float> buf = finite_samples(2 * kBlockFrames, channels, 11u);
            ASSERT_EQ(qveq_process_f32(buf.data(), 2 * kBlockFrames, channels), OK);
            expect_counts(0, 1, "channel " + std::to_string(c) + " of " + std::to_string(channels));
        }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EqFallbackCount,
                         ::testing::Values(EqKernel::sse2, EqKernel::avx2, EqKernel::neon),
                         eqtest::kernel_test_name);

// ---------------------------------------------------------------------------
// The flush threshold
// ---------------------------------------------------------------------------

constexpr double kThreshold = 1e-20; // |y| below it is stored as +0.0
constexpr double kGains[eqmodel::kBands] = {3.0, -2.0, 4.0, -5.0, 6.0, -1.0, 2.0, -3.0};

// Band `band` reaches the threshold in frame `frame` of a run of silence,
// from a history of its own. The bands before it see silence and give 0; the
// bands after it (after band 0 or 3 at these rates) sit at or above half the
// rate and pass their input through, so that its output reaches the buffer
// unchanged. A first frame runs in the kernels' fill of the wavefront, the
// later frames in their steady steps (for every grouping of channels, and the
// AVX2 kernel's two-channel ring); they are frames whose output is no near
// cancellation of the steps before, so that a history reaching the threshold
// exactly is found.
struct FlushCase {
    const char *name;
    int32_t rate;
    int band;
    int frame;
};

constexpr FlushCase kFlushCases[] = {
    {"band_7_first_frame", 44100, 7, 0}, {"band_7_steady", 44100, 7, 3},
    {"band_0_first_frame", 1060, 0, 0},  {"band_0_steady", 1060, 0, 16},
    {"band_3_steady", 4000, 3, 10},
};

constexpr int kFlushFrames = 64;

eqmodel::Cascade designed(int32_t rate) {
    eqmodel::Cascade m{};
    m.design(kGains, rate);
    return m;
}

// The band's history in channel `c` of a history of the library's or of the
// model's: y2 = value, y1 = value * ratio; the rest stays 0.
struct Seed {
    double ratio;
    double value;
};

template <class History> void plant(History &h, Seed seed, int band, int c) {
    h.y2[band][c] = seed.value;
    h.y1[band][c] = seed.value * seed.ratio;
}

// The band's output in the case's frame of silence (the model's, flushed),
// from a history that holds only the seed, in channel 0.
double output_in_frame(const FlushCase &c, Seed seed) {
    eqmodel::Cascade m = designed(c.rate);
    plant(m, seed, c.band, 0);
    for (int f = 0; f <= c.frame; ++f) m.run(0, 0.0f);
    return m.y1[c.band][0];
}

// A seed from which the band's output in the case's frame is exactly
// `target`, searched around the value a linear response would need. The
// roundings on the way may step over the target from one value to the next,
// so several ratios are tried; value 0 where none reaches it.
Seed seed_reaching(const FlushCase &c, double target) {
    const double probe = 1e-12; // far above the threshold all the way
    for (double ratio : {0.0, 0.5, -0.5, 1.0, -1.0, 0.25, -0.25, 2.0, -2.0, 0.125, -0.125}) {
        const double response = output_in_frame(c, {ratio, probe});
        if (response == 0.0) continue;
        const double guess = target / (response / probe);
        double up = guess, down = guess;
        for (int i = 0; i < 64; ++i) {
            if (output_in_frame(c, {ratio, up}) == target) return {ratio, up};
            if (output_in_frame(c, {ratio, down}) == target) return {ratio, down};
            up = std::nextafter(up, HUGE_VAL);
            down = std::nextafter(down, -HUGE_VAL);
        }
    }
    return {0.0, 0.0};
}

class EqFlushThreshold : public ::testing::TestWithParam<EqKernel> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(eqtest::supported_as_expected(GetParam()));
        if (!qv::eq_kernel_supported(GetParam())) GTEST_SKIP() << "kernel not available here";
        ASSERT_TRUE(qv::eq_use_kernel(GetParam()));
    }
    void TearDown() override { qv::eq_use_kernel(EqKernel::automatic); }
};

// Outputs of exactly -1e-20 and +1e-20 stay (the flush is strict on both
// sides) in every channel of every channel count; the library's buffer and
// history are the model's bit for bit.
TEST_P(EqFlushThreshold, OutputsAtTheThresholdStay) {
    for (const FlushCase &c : kFlushCases)
        for (double target : {-kThreshold, kThreshold}) {
            const std::string what =
                std::string(c.name) + ", " + (target < 0 ? "-" : "+") + "1e-20";
            const Seed seed = seed_reaching(c, target);
            ASSERT_NE(seed.value, 0.0) << what << ": no history gives the threshold exactly";
            ASSERT_EQ(qveq_set_sample_rate(c.rate), OK);
            for (int b = 0; b < eqmodel::kBands; ++b) ASSERT_EQ(qveq_set_gain(b, kGains[b]), OK);
            for (int channels = 1; channels <= 8; ++channels)
                for (int ch = 0; ch < channels; ++ch) {
                    const std::string where = what + ", channel " + std::to_string(ch) + " of " +
                                              std::to_string(channels);
                    EqHistory history{};
                    plant(history, seed, c.band, ch);
                    qv::eq_set_history(&history);
                    eqmodel::Cascade model = designed(c.rate);
                    plant(model, seed, c.band, ch);

                    std::vector<float> got(static_cast<std::size_t>(kFlushFrames) * channels);
                    std::vector<float> want = got;
                    ASSERT_EQ(qveq_process_f32(got.data(), kFlushFrames, channels), OK);
                    eqmodel::run_f32(model, want.data(), kFlushFrames, channels);
                    // The threshold reaches the buffer, so a flush of it shows.
                    ASSERT_EQ(want[static_cast<std::size_t>(c.frame) * channels + ch],
                              static_cast<float>(target))
                        << where;
                    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
                        << where << ": the output differs from the model's";
                    qv::eq_get_history(&history);
                    EXPECT_TRUE(std::memcmp(history.x1, model.x1, sizeof model.x1) == 0 &&
                                std::memcmp(history.x2, model.x2, sizeof model.x2) == 0 &&
                                std::memcmp(history.y1, model.y1, sizeof model.y1) == 0 &&
                                std::memcmp(history.y2, model.y2, sizeof model.y2) == 0)
                        << where << ": the history differs from the model's";
                    if (HasFailure()) return;
                }
        }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EqFlushThreshold,
                         ::testing::Values(EqKernel::scalar, EqKernel::sse2, EqKernel::avx2,
                                           EqKernel::neon),
                         eqtest::kernel_test_name);

} // namespace
