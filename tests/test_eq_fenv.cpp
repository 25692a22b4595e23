// The equalizer and the floating-point environment: processing any samples
// (NaN, infinities, huge and tiny values among ordinary ones) raises neither
// FE_INVALID nor FE_DIVBYZERO and clears no flag that was raised before, on
// every kernel; with the FE_INVALID trap enabled, NaN input stops nothing.
// FE_INEXACT, FE_OVERFLOW and FE_UNDERFLOW are the arithmetic's own (rounded
// products, results beyond the float range, subnormal inputs) and are not
// checked. In each of the four rounding modes, every kernel gives the plain
// loop's outputs (the model of eq_model.h, run in the same mode), int16 and
// float32 alike.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "eq_kernel_param.h"
#include "eq_reference.h"
#include "qveq.h"
#include "qveq_internal.h"

namespace {

using qv::EqKernel;

constexpr int kQuietFlags = FE_INVALID | FE_DIVBYZERO;

// A buffer of ordinary samples with `special` at several places: the first
// frame, the middle, every channel, the end.
std::vector<float> buffer_with(float special, int frames, int channels) {
    std::vector<float> buf(static_cast<std::size_t>(frames) * channels);
    for (std::size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<float>(static_cast<int>(i % 97) - 48) / 64.0f;
    for (std::size_t i = 0; i < buf.size(); i += buf.size() / 7 + 1) buf[i] = special;
    buf.back() = special;
    return buf;
}

const float kSpecials[] = {std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::max(),
                           -3.0e38f,
                           std::numeric_limits<float>::denorm_min(),
                           -1.0e-40f,
                           1.0e-21f};

// False where the flags are not kept (valgrind does not emulate them).
bool flags_are_kept() {
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INVALID);
    const bool kept = std::fetestexcept(FE_INVALID) != 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    return kept;
}

class EqFloatingPointEnvironment : public ::testing::TestWithParam<EqKernel> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(eqtest::supported_as_expected(GetParam()));
        if (!qv::eq_kernel_supported(GetParam())) GTEST_SKIP() << "kernel not available here";
        if (!flags_are_kept()) GTEST_SKIP() << "exception flags are not kept here";
        ASSERT_TRUE(qv::eq_use_kernel(GetParam()));
        ASSERT_EQ(qveq_set_sample_rate(48000), QV_OK);
        ASSERT_EQ(qveq_set_preset("PS_rock"), QV_OK);
        ASSERT_EQ(qveq_set_gain(3, 9.5), QV_OK);
        float warm_up[8] = {}; // designs the coefficients outside the checks
        ASSERT_EQ(qveq_process_f32(warm_up, 1, 8), QV_OK);
    }
    void TearDown() override {
        qv::eq_use_kernel(EqKernel::automatic);
        std::feclearexcept(FE_ALL_EXCEPT);
    }
};

TEST_P(EqFloatingPointEnvironment, ProcessingRaisesNoInvalidOrDivideByZero) {
    for (float special : kSpecials)
        for (int channels = 1; channels <= 8; ++channels)
            for (int frames : {1, 5, 40, 3000}) {
                std::vector<float> buf = buffer_with(special, frames, channels);
                std::feclearexcept(FE_ALL_EXCEPT);
                ASSERT_EQ(qveq_process_f32(buf.data(), frames, channels), QV_OK);
                const int raised = std::fetestexcept(kQuietFlags);
                ASSERT_EQ(raised, 0)
                    << "input " << special << ", " << channels << " channels, " << frames
                    << " frames raised " << (raised & FE_INVALID ? "FE_INVALID " : "")
                    << (raised & FE_DIVBYZERO ? "FE_DIVBYZERO" : "");
                std::vector<int16_t> s16(buf.size(), INT16_MIN);
                std::feclearexcept(FE_ALL_EXCEPT);
                ASSERT_EQ(qveq_process_s16(s16.data(), frames, channels), QV_OK);
                ASSERT_EQ(std::fetestexcept(kQuietFlags), 0) << "int16, " << channels;
            }
}

TEST_P(EqFloatingPointEnvironment, ProcessingKeepsFlagsRaisedBefore) {
    std::vector<float> buf = buffer_with(1.0f, 300, 2);
    std::feraiseexcept(kQuietFlags);
    ASSERT_EQ(qveq_process_f32(buf.data(), 300, 2), QV_OK);
    EXPECT_EQ(std::fetestexcept(kQuietFlags), kQuietFlags);
}

TEST_P(EqFloatingPointEnvironment, NaNInputDoesNotTrapWhenInvalidTraps) {
    std::feclearexcept(FE_ALL_EXCEPT);
    if (feenableexcept(FE_INVALID) == -1) GTEST_SKIP() << "no floating-point traps here";
    for (int channels = 1; channels <= 8; ++channels) {
        std::vector<float> buf =
            buffer_with(std::numeric_limits<float>::quiet_NaN(), 500, channels);
        qveq_process_f32(buf.data(), 500, channels); // a trap ends the test program
    }
    fedisableexcept(FE_INVALID);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EqFloatingPointEnvironment,
                         ::testing::Values(EqKernel::scalar, EqKernel::sse2, EqKernel::avx2,
                                           EqKernel::neon),
                         eqtest::kernel_test_name);

struct RoundingMode {
    int mode;
    const char *name;
};

const RoundingMode kRoundingModes[] = {{FE_TONEAREST, "to nearest"},
                                       {FE_UPWARD, "upward"},
                                       {FE_DOWNWARD, "downward"},
                                       {FE_TOWARDZERO, "toward zero"}};

// Sets a rounding mode for the scope, and the default one after it.
class RoundingScope {
  public:
    explicit RoundingScope(int mode) { ok_ = std::fesetround(mode) == 0; }
    ~RoundingScope() { std::fesetround(FE_TONEAREST); }
    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
};

// False where arithmetic does not follow the rounding mode (valgrind rounds
// to nearest whatever the mode).
bool rounding_modes_are_followed() {
    volatile float one = 1.0f, tiny = 1.0e-10f;
    RoundingScope upward(FE_UPWARD);
    return upward.ok() && one + tiny > 1.0f;
}

// Random samples: int16 over the whole range (the boosted bands push many
// results beyond full scale, into the clamp), float32 in [-1, 1].
std::vector<int16_t> s16_noise(std::size_t n, std::mt19937 &rng) {
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<int16_t> v(n);
    for (int16_t &s : v) s = static_cast<int16_t>(dist(rng));
    return v;
}

std::vector<float> f32_noise(std::size_t n, std::mt19937 &rng) {
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float &s : v) s = dist(rng);
    return v;
}

// First index at which two buffers differ, or -1.
template <class T> long first_difference(const std::vector<T> &a, const std::vector<T> &b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) return static_cast<long>(i);
    return -1;
}

class EqRoundingModes : public ::testing::TestWithParam<EqKernel> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(eqtest::supported_as_expected(GetParam()));
        if (!qv::eq_kernel_supported(GetParam())) GTEST_SKIP() << "kernel not available here";
        if (!rounding_modes_are_followed()) GTEST_SKIP() << "rounding modes are not followed here";
        ASSERT_TRUE(qv::eq_use_kernel(GetParam()));
    }
    void TearDown() override { qv::eq_use_kernel(EqKernel::automatic); }
};

// Settings, coefficient design and processing all run in the mode, in the
// library as in the model. The buffers' lengths leave a few frames over after
// the kernels' batches of results, and the short buffer runs the wavefront's
// fill and drain only.
TEST_P(EqRoundingModes, EveryModeGivesThePlainLoopsOutputs) {
    constexpr int kFrameCounts[] = {2999, 13};
    for (const RoundingMode &mode : kRoundingModes)
        for (int channels = 1; channels <= 8; ++channels) {
            SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(channels) + " channels");
            std::mt19937 rng(static_cast<unsigned>(channels)); // the same input in every mode
            eqref::Twin eq;
            for (int frames : kFrameCounts) {
                const std::size_t n = static_cast<std::size_t>(frames) * channels;
                std::vector<int16_t> s16 = s16_noise(n, rng), s16_want = s16;
                std::vector<float> f32 = f32_noise(n, rng), f32_want = f32;
                {
                    RoundingScope scope(mode.mode);
                    ASSERT_TRUE(scope.ok());
                    if (frames == kFrameCounts[0]) {
                        eq.set_sample_rate(48000);
                        eq.select("PS_rock");
                        eq.set_gain(3, 9.5);
                    }
                    ASSERT_EQ(qveq_process_s16(s16.data(), frames, channels), QV_OK);
                    eq.model.process_s16(s16_want.data(), frames, channels);
                    ASSERT_EQ(qveq_process_f32(f32.data(), frames, channels), QV_OK);
                    eq.model.process_f32(f32_want.data(), frames, channels);
                }
                EXPECT_EQ(first_difference(s16, s16_want), -1) << "int16, " << frames << " frames";
                EXPECT_EQ(first_difference(f32, f32_want), -1)
                    << "float32, " << frames << " frames";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EqRoundingModes,
                         ::testing::Values(EqKernel::scalar, EqKernel::sse2, EqKernel::avx2,
                                           EqKernel::neon),
                         eqtest::kernel_test_name);

} // namespace
