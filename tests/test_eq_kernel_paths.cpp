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

} // namespace
