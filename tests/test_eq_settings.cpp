// Equalizer settings: presets, bands, gains, sample rate and the last-error
// text rules of the equalizer module.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "eq_model.h"
#include "qv_common.h"
#include "qveq.h"

namespace {

// All tests share the library's statics: each starts from the load state.
class EqSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // Rate and preset are both set since either may be left over from the test before. The
        // successful calls also leave the error text at "OK", which several tests read without
        // setting it themselves.
        ASSERT_EQ(qveq_set_sample_rate(44100), OK);
        ASSERT_EQ(qveq_set_preset("PS_none"), OK);
        qv_clear_warnings();
    }
    void TearDown() override { qv_clear_warnings(); }
};

// The row is looked up by name, so the expected gains follow the model's table even if its order
// changes.
const int (&kRock)[eqmodel::kBands] = eqmodel::kPresetGains[eqmodel::preset_index("PS_rock")];

TEST_F(EqSettings, BandLayout) {
    EXPECT_EQ(qveq_band_count(), eqmodel::kBands);
    for (int b = 0; b < eqmodel::kBands; ++b) {
        EXPECT_EQ(qveq_band_center_hz(b), eqmodel::kCenters[b]);
        EXPECT_EQ(qveq_band_q(b), eqmodel::kQ);
    }
    // The text is still the one from SetUp: the getters above neither fail nor write it.
    EXPECT_STREQ(qveq_last_error(), "OK");
}

TEST_F(EqSettings, BadBandIndexes) {
    for (int32_t band : {-1, 8, 9, std::numeric_limits<int32_t>::min()}) {
        // A successful setter puts the text back to "OK". Without this before each getter, the
        // error of the previous one would satisfy the check even if the getter under test wrote
        // nothing.
        qveq_set_sample_rate(44100);
        EXPECT_EQ(qveq_band_center_hz(band), 0.0);
        EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND");
        qveq_set_sample_rate(44100);
        EXPECT_EQ(qveq_band_q(band), 0.0);
        EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND");
        qveq_set_sample_rate(44100);
        EXPECT_EQ(qveq_get_gain(band), 0.0);
        EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND");
    }
}

TEST_F(EqSettings, GettersLeaveAnOlderErrorVisible) {
    EXPECT_EQ(qveq_band_q(9), 0.0);
    // A valid band returns its value but does not clear the error left by band 9. The calls that
    // follow, including the state reset, must not clear it either.
    EXPECT_EQ(qveq_band_q(0), 0.8);
    EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND");
    qveq_reset_state();
    EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND");
    EXPECT_EQ(qveq_preset_count(), 16);
    EXPECT_STREQ(qveq_preset_name(3), "PS_bass_boost");
    EXPECT_EQ(qveq_preset_index_by_name("PS_pop"), 10);
    EXPECT_EQ(qveq_sample_rate(), 44100);
    EXPECT_EQ(qveq_is_bypassed(), 1);
    EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND");
    // A setter that succeeds does overwrite the text, even when the gain it stores is the one
    // already there.
    EXPECT_EQ(qveq_set_gain(1, 0.0), OK);
    EXPECT_STREQ(qveq_last_error(), "OK");
}

TEST_F(EqSettings, PresetTable) {
    EXPECT_EQ(qveq_preset_count(), eqmodel::kPresetCount);
    for (int p = 0; p < eqmodel::kPresetCount; ++p) {
        const char *name = eqmodel::kPresetNames[p];
        EXPECT_STREQ(qveq_preset_name(p), name);
        EXPECT_EQ(qveq_preset_index_by_name(name), p);
        for (int b = 0; b < eqmodel::kBands; ++b)
            EXPECT_EQ(qveq_preset_gain(p, b), eqmodel::kPresetGains[p][b]) << name << " band " << b;
    }
    EXPECT_STREQ(qveq_last_error(), "OK");
}

TEST_F(EqSettings, PresetLookupFailures) {
    // 16 is the first index past the table.
    EXPECT_EQ(qveq_preset_name(16), nullptr);
    EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_PRESET");
    // Resets the text so that -1 has to raise the error by itself.
    qveq_set_sample_rate(44100);
    EXPECT_EQ(qveq_preset_name(-1), nullptr);
    EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_PRESET");

    // Preset and band are both out of range, and the preset's error is the one reported.
    EXPECT_EQ(qveq_preset_gain(16, 9), 0.0);
    EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_PRESET");
    EXPECT_EQ(qveq_preset_gain(0, 8), 0.0);
    EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND");
    // Here 0.0 is the real gain, the same value a failure returns. The text still shows the
    // previous failure, so neither value nor text alone tells a caller that this call succeeded.
    EXPECT_EQ(qveq_preset_gain(12, 7), 0.0);
    EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND") << "a success leaves the text alone";

    // A null name and an unknown name both give -1; only the text tells them apart.
    EXPECT_EQ(qveq_preset_index_by_name(nullptr), -1);
    EXPECT_STREQ(qveq_last_error(), "ERR_INVALID_ARG");
    // Names must match in full and in case: a lower-case prefix, a trailing blank or a bare "PS_"
    // finds nothing.
    for (const char *bad : {"ps_rock", "PS_rock ", "", "PS_"}) {
        EXPECT_EQ(qveq_preset_index_by_name(bad), -1) << bad;
        EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_PRESET");
    }
}

TEST_F(EqSettings, SampleRateLimits) {
    // 0 and 384001 lie one step outside the accepted range of 1 to 384000, both ends of which are
    // tried below.
    for (int32_t bad : {0, -1, 384001, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max()}) {
        EXPECT_EQ(qveq_set_sample_rate(bad), ERR_BAD_SAMPLE_RATE) << bad;
        EXPECT_STREQ(qveq_last_error(), "ERR_BAD_SAMPLE_RATE");
        // A refused rate leaves the previous one in force.
        EXPECT_EQ(qveq_sample_rate(), 44100);
    }
    EXPECT_EQ(qveq_set_sample_rate(1), OK);
    EXPECT_EQ(qveq_sample_rate(), 1);
    EXPECT_EQ(qveq_set_sample_rate(384000), OK);
    EXPECT_EQ(qveq_sample_rate(), 384000);
    EXPECT_STREQ(qveq_last_error(), "OK");
}

TEST_F(EqSettings, SelectingPresets) {
    ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
    EXPECT_EQ(qveq_is_bypassed(), 0);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(qveq_get_gain(b), kRock[b]);

    ASSERT_EQ(qveq_set_preset("PS_custom"), OK);
    EXPECT_EQ(qveq_is_bypassed(), 0);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(qveq_get_gain(b), kRock[b]) << "custom keeps the gains";

    // Band 7 is made non-zero first; otherwise the zero after the next preset would prove nothing.
    ASSERT_EQ(qveq_set_gain(7, 5.0), OK);
    ASSERT_EQ(qveq_set_preset("PS_pop"), OK);
    EXPECT_EQ(qveq_get_gain(7), 0.0) << "a preset always zeroes band 7";

    ASSERT_EQ(qveq_set_preset("PS_none"), OK);
    EXPECT_EQ(qveq_is_bypassed(), 1);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(qveq_get_gain(b), 0.0);
}

TEST_F(EqSettings, FailedPresetSelectionChangesNothing) {
    ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
    // For a null name the return code and the text disagree: the code says no such preset, while
    // the text is the one the name lookup gives for null.
    EXPECT_EQ(qveq_set_preset(nullptr), ERR_NO_SUCH_PRESET);
    EXPECT_STREQ(qveq_last_error(), "ERR_INVALID_ARG");
    EXPECT_EQ(qveq_set_preset("ps_rock"), ERR_NO_SUCH_PRESET);
    EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_PRESET");
    EXPECT_EQ(qveq_is_bypassed(), 0);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(qveq_get_gain(b), kRock[b]);
}

TEST_F(EqSettings, SetGainEngagesCustom) {
    // It is the call that engages the chain, not the value: a gain of 0 dB ends the bypass too.
    ASSERT_EQ(qveq_set_gain(2, 0.0), OK);
    EXPECT_EQ(qveq_is_bypassed(), 0);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(qveq_get_gain(b), 0.0);
    // -3.25 has an exact binary form and lies within the limits, so it must come back unchanged
    // and without a warning.
    ASSERT_EQ(qveq_set_gain(5, -3.25), OK);
    EXPECT_EQ(qveq_get_gain(5), -3.25);
    EXPECT_EQ(qv_warning_count(), 0);
}

TEST_F(EqSettings, SetGainFailures) {
    ASSERT_EQ(qveq_set_preset("PS_none"), OK);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Non-finite gains are refused, not clamped: an infinity does not become 24.
    for (double bad : {nan, inf, -inf}) {
        EXPECT_EQ(qveq_set_gain(0, bad), ERR_INVALID_ARG);
        EXPECT_STREQ(qveq_last_error(), "ERR_INVALID_ARG");
    }
    for (int32_t band : {8, -1}) {
        EXPECT_EQ(qveq_set_gain(band, 1.0), ERR_NO_SUCH_BAND);
        EXPECT_EQ(qveq_set_gain(band, nan), ERR_NO_SUCH_BAND) << "the band is tested first";
        EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND");
    }
    EXPECT_EQ(qveq_is_bypassed(), 1) << "failures leave the chain bypassed";
    EXPECT_EQ(qveq_get_gain(0), 0.0);
    EXPECT_EQ(qv_warning_count(), 0);
}

struct ClampCase {
    int32_t band;
    double gain;
    // What qveq_get_gain must return after the call, that is, the gain after clamping.
    double stored;
    const char *warning; // nullptr: none
};

TEST_F(EqSettings, GainClamping) {
    // The limits themselves are allowed: 24.0 is stored silently, while 24.5 becomes 24.0 and
    // leaves a warning that shows the requested value with three decimals.
    const ClampCase cases[] = {
        {0, 24.0, 24.0, nullptr},
        {0, -24.0, -24.0, nullptr},
        {0, 24.5, 24.0, "gain clamp band0 24.500 -> [-24,24]"},
        {3, 30.0, 24.0, "gain clamp band3 30.000 -> [-24,24]"},
        {7, -100.0, -24.0, "gain clamp band7 -100.000 -> [-24,24]"},
    };
    for (const ClampCase &c : cases) {
        // Emptying the log per case makes the count below 0 or 1 and puts this case's warning at
        // index 0.
        qv_clear_warnings();
        EXPECT_EQ(qveq_set_gain(c.band, c.gain), OK);
        EXPECT_EQ(qveq_get_gain(c.band), c.stored);
        if (c.warning == nullptr) {
            EXPECT_EQ(qv_warning_count(), 0) << c.gain;
        } else {
            // An ASSERT, so that entry 0 is read only when it exists.
            ASSERT_EQ(qv_warning_count(), 1) << c.gain;
            EXPECT_STREQ(qv_warning(0), c.warning);
        }
    }
}

TEST_F(EqSettings, HugeGainWarningIsCutAt95Bytes) {
    // Written out in full, 1e100 has 101 digits before the decimal point. The lead-in "gain clamp
    // band0 " takes 17 bytes, so a cut at 95 leaves 78 digits and falls inside the number.
    ASSERT_EQ(qveq_set_gain(0, 1e100), OK);
    EXPECT_EQ(qveq_get_gain(0), 24.0);
    ASSERT_EQ(qv_warning_count(), 1);
    const std::string w = qv_warning(0);
    EXPECT_EQ(w.size(), 95u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(w.rfind("gain clamp band0 1", 0), 0u);
    // The cast is needed because isdigit is undefined for negative char values.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(w.back()))) << w;
}

TEST_F(EqSettings, ClampWithAFullLogStillSucceeds) {
    // Each call clamps 30 to 24 and adds one warning, which fills the log to its 64 entries.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(qveq_set_gain(3, 30.0), OK);
    ASSERT_EQ(qv_warning_count(), 64);
    // The 65th warning is dropped and the count stays put, but the gain call itself still reports
    // success.
    EXPECT_EQ(qveq_set_gain(3, 30.0), OK);
    EXPECT_EQ(qv_warning_count(), 64);
    EXPECT_STREQ(qveq_last_error(), "OK");
}

} // namespace
