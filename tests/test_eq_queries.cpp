// The equalizer's curve queries: qveq_coeffs and qveq_response_db, their
// argument rules, the quoted design values, bands at or above half the sample
// rate, and that neither query disturbs the processing cache or history.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "eq_reference.h"
#include "qv_common.h"
#include "qveq.h"

namespace {

using eqref::kBands;

// The order is that of the output pointers of qveq_coeffs. The array in same_coeffs must keep the
// same order, or a mismatch would be reported against the wrong coefficient.
struct Coeffs {
    double v[6]; // b0, b1, b2, a0, a1, a2
};

// The struct starts zeroed, so a failed query hands back zeros and not stray memory. The check is
// an EXPECT because ASSERT needs a function that returns void.
Coeffs coeffs_of(uint32_t band) {
    Coeffs c{};
    EXPECT_EQ(qveq_coeffs(band, &c.v[0], &c.v[1], &c.v[2], &c.v[3], &c.v[4], &c.v[5]), OK);
    return c;
}

// Compares the stored bytes, so +0.0 and -0.0 differ, which == would hide, and a NaN equals an
// identical NaN.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult same_coeffs(const Coeffs &got, const eqmodel::Biquad &want) {
    const double w[6] = {want.b0, want.b1, want.b2, want.a0, want.a1, want.a2};
    for (int i = 0; i < 6; ++i)
        if (!same_bits(got.v[i], w[i]))
            return ::testing::AssertionFailure()
                   << "coefficient " << i << ": " << got.v[i] << " vs " << w[i];
    return ::testing::AssertionSuccess();
}

class EqQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        eq_.restart();
        qv_clear_warnings();
    }
    void TearDown() override { qv_clear_warnings(); }

    // Tests make their settings through this object and compare the library's answers with its
    // model member. That comparison only means something while both sides have been given the same
    // settings.
    eqref::Twin eq_;
};

// ---------------------------------------------------------------------------
// qveq_coeffs
// ---------------------------------------------------------------------------

TEST_F(EqQueries, CoeffsChecksTheBandBeforeThePointers) {
    double d[6];
    // 8 is the first index past the last band, and 0xFFFFFFFF would turn into -1 if it were
    // narrowed to a signed index.
    for (uint32_t band : {8u, 9u, 0xFFFFFFFFu}) {
        // Both the band and the pointers are bad here, so getting the band's error back shows
        // which check runs first.
        EXPECT_EQ(qveq_coeffs(band, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  ERR_NO_SUCH_BAND)
            << band;
        EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND");
        // The array is refilled for each band, so a stray write in one round cannot be mistaken
        // for one in the next.
        for (double &x : d) x = -123.0;
        EXPECT_EQ(qveq_coeffs(band, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5]), ERR_NO_SUCH_BAND);
        for (double x : d) EXPECT_EQ(x, -123.0) << "nothing is written";
    }
}

TEST_F(EqQueries, CoeffsRejectsAnyNullPointerAndWritesNothing) {
    // One pointer at a time is null while the band is valid. The other five point at marked
    // values, so a query that stored some results before reaching the null one would be caught.
    for (int null_at = 0; null_at < 6; ++null_at) {
        double d[6];
        double *p[6];
        for (int i = 0; i < 6; ++i) {
            d[i] = -123.0;
            p[i] = i == null_at ? nullptr : &d[i];
        }
        EXPECT_EQ(qveq_coeffs(0, p[0], p[1], p[2], p[3], p[4], p[5]), ERR_INVALID_ARG) << null_at;
        EXPECT_STREQ(qveq_last_error(), "ERR_INVALID_ARG");
        for (double x : d) EXPECT_EQ(x, -123.0) << null_at;
    }
}

TEST_F(EqQueries, CoeffsQuotedValuesAndTheTextCleared) {
    eq_.set_sample_rate(48000);
    eq_.set_gain(3, 6.0);
    // This failing call plants an error text. The "OK" read below can then only have been written
    // by qveq_coeffs itself.
    EXPECT_EQ(qveq_band_q(9), 0.0);
    const Coeffs c = coeffs_of(3);
    EXPECT_STREQ(qveq_last_error(), "OK");
    // Each tolerance is half a unit in the last quoted digit: seven decimals give 5e-8 and eight
    // decimals give 5e-9.
    EXPECT_NEAR(c.v[0], 1.1722328, 5e-8);
    EXPECT_NEAR(c.v[1], -1.9615706, 5e-8);
    EXPECT_NEAR(c.v[2], 0.82776725, 5e-9);
    EXPECT_NEAR(c.v[3], 1.0863209, 5e-8);
    EXPECT_NEAR(c.v[5], 0.91367914, 5e-9);
    EXPECT_TRUE(same_bits(c.v[4], c.v[1])) << "a1 is b1";
}

TEST_F(EqQueries, CoeffsAtZeroDbPairUpBitForBit) {
    // Also while bypassed: the answer is the band as it would run.
    for (int32_t fs : {44100, 22050, 384000}) {
        eq_.set_sample_rate(fs);
        // At 0 dB the boost factor is 1, so numerator and denominator are built from equal terms.
        // Even the lowest rate here, 22050 Hz, has its half at 11025 Hz, above the 9600 Hz top
        // band, so all bands are really designed and b1 is not zero.
        for (uint32_t b = 0; b < kBands; ++b) {
            const Coeffs c = coeffs_of(b);
            EXPECT_TRUE(same_bits(c.v[0], c.v[3])) << fs << " Hz, band " << b;
            EXPECT_TRUE(same_bits(c.v[2], c.v[5])) << fs << " Hz, band " << b;
            EXPECT_TRUE(same_bits(c.v[1], c.v[4])) << fs << " Hz, band " << b;
            EXPECT_NE(c.v[1], 0.0) << "designed, not passed through";
        }
    }
    EXPECT_EQ(qveq_is_bypassed(), 1);
}

TEST_F(EqQueries, CoeffsFollowTheDesignForEveryRateAndGain) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> gain(-24.0, 24.0);
    // Several rates sit right at twice a band centre: 800 is twice 400 Hz and 19200 is twice 9600
    // Hz. Their neighbours 801 and 19201 fall on the other side of the limit, where the band is
    // designed.
    const int32_t rates[] = {1,     799,   800,   801,   1240,  1241,  8000,  11025,
                             16000, 19200, 19201, 44100, 48000, 96000, 384000};
    for (int32_t fs : rates)
        for (int round = 0; round < 20; ++round) {
            // The first ten rounds use the listed rate and the other ten a random one from 1 to
            // 384000.
            eq_.set_sample_rate(round < 10 ? fs : static_cast<int32_t>(1 + rng() % 384000));
            for (int b = 0; b < kBands; ++b) eq_.set_gain(b, gain(rng));
            for (uint32_t b = 0; b < kBands; ++b) {
                const Coeffs c = coeffs_of(b);
                ASSERT_TRUE(same_coeffs(c, eq_.model.coeffs(static_cast<int>(b))))
                    << qveq_sample_rate() << " Hz, band " << b << ", " << qveq_get_gain(b) << " dB";
                // Holds for bands that pass through as well as for designed ones, so it needs no
                // look at the rate.
                ASSERT_TRUE(same_bits(c.v[1], c.v[4]));
            }
        }
}

TEST_F(EqQueries, CoeffsPassBandsAtOrAboveHalfTheRateThrough) {
    struct Case {
        int32_t fs;
        uint32_t band;
        bool through;
    };
    // The limit is inclusive. Band 6 is centred at 6200 Hz: at 12400 Hz half the rate is exactly
    // 6200 and the band passes through, while at 12401 Hz half the rate is 6200.5 and it is
    // designed.
    const Case cases[] = {
        {800, 0, true},   {801, 0, false},   {1, 0, true},     {1, 7, true},
        {12400, 6, true}, {12401, 6, false}, {19200, 7, true}, {19201, 7, false},
        {8000, 5, false}, {8000, 6, true},   {16000, 7, true}, {16000, 6, false},
    };
    for (const Case &c : cases) {
        eq_.set_sample_rate(c.fs);
        // A gain other than 0 shows that the pass-through rule wins over the setting.
        eq_.set_gain(static_cast<int>(c.band), 9.0);
        const Coeffs got = coeffs_of(c.band);
        if (c.through)
            EXPECT_TRUE(same_coeffs(got, eqmodel::kPassThrough)) << c.fs << " Hz, band " << c.band;
        else
            EXPECT_NE(got.v[1], 0.0) << c.fs << " Hz, band " << c.band;
    }
}

// ---------------------------------------------------------------------------
// qveq_response_db
// ---------------------------------------------------------------------------

TEST_F(EqQueries, ResponseQuotedValues) {
    eq_.select("PS_acoustic");
    EXPECT_NEAR(qveq_response_db(400.0), 6.228, 5e-4);
    EXPECT_NEAR(qveq_response_db(1000.0), 4.553, 5e-4);

    eq_.select("PS_custom"); // keeps the acoustic gains
    // Since the acoustic gains are still in place, all bands must be written, not just band 3.
    // With the others at 0 dB, the response at 1500 Hz is band 3's gain alone.
    for (int b = 0; b < kBands; ++b) eq_.set_gain(b, b == 3 ? 6.0 : 0.0);
    eq_.set_sample_rate(48000);
    EXPECT_NEAR(qveq_response_db(1500.0), 6.0, 1e-9) << "a peaking band's gain at its centre";
}

TEST_F(EqQueries, ResponseIsZeroWhileBypassed) {
    // Engages the chain first, so that bypass is reached from a preset with real gains and not
    // just from the start state.
    eq_.select("PS_rock");
    eq_.select("PS_none");
    for (double f :
         {0.0, 400.0, 1000.0, 22050.0, 1e6, -5.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(same_bits(qveq_response_db(f), 0.0)) << f;
}

TEST_F(EqQueries, FlatEngagedChainIsExactlyZeroDb) {
    for (int32_t fs : {44100, 8000, 1, 384000}) {
        eq_.set_sample_rate(fs);
        eq_.select("PS_custom");
        // Converted once so that the list below holds only doubles and fsd / 2 keeps its fraction:
        // at 1 Hz it is 0.5, where integer division would give 0.
        const double fsd = fs;
        // Equal numerator and denominator give a ratio of 1 and a logarithm of 0 at any frequency,
        // so no tolerance is needed, even beyond the sample rate.
        for (double f : {0.0, -0.0, DBL_TRUE_MIN, 1.0, 400.0, 997.3, fsd / 2, fsd, 3 * fsd, 1e9})
            EXPECT_TRUE(same_bits(qveq_response_db(f), 0.0)) << fs << " Hz, at " << f;
    }
}

TEST_F(EqQueries, ResponseRejectsOnlyNonFiniteAndNegativeFrequencies) {
    eq_.select("PS_acoustic");
    // Serves as the reference for the accepted edge cases. A rejected frequency also returns 0.0,
    // so the test works only with a preset whose 0 Hz response is something else.
    const double at_dc = qveq_response_db(0.0);
    ASSERT_NE(at_dc, 0.0) << "the 0 Hz value must be told apart from a rejection";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // -DBL_TRUE_MIN is the negative number closest to zero and is still rejected, whereas -0.0
    // below is accepted: the test is on the value, not on the sign bit.
    for (double f : {nan, inf, -inf, -1.0, -DBL_TRUE_MIN, -DBL_MAX})
        EXPECT_TRUE(same_bits(qveq_response_db(f), 0.0)) << f;
    EXPECT_TRUE(same_bits(qveq_response_db(-0.0), at_dc));
    EXPECT_TRUE(same_bits(qveq_response_db(DBL_TRUE_MIN), at_dc)) << "evaluated, as 0 Hz";
    // A full turn cannot be held exactly in a double, hence a tolerance here and not a comparison
    // of bits.
    EXPECT_NEAR(qveq_response_db(44100.0), at_dc, 1e-9) << "the rate itself is 0 Hz again";
}

TEST_F(EqQueries, ResponseFollowsTheDocumentedEvaluation) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> gain(-24.0, 24.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 400; ++round) {
        // Every fourth round stays at or below 40000 Hz, which makes bands that pass through more
        // frequent than a draw over the full range would.
        const int32_t fs = round % 4 == 0 ? static_cast<int32_t>(1 + rng() % 40000)
                                          : static_cast<int32_t>(1 + rng() % 384000);
        eq_.set_sample_rate(fs);
        for (int b = 0; b < kBands; ++b) eq_.set_gain(b, gain(rng));
        for (int k = 0; k < 10; ++k) {
            // Seven of ten frequencies fall below half the rate; the other three reach up to four
            // times the rate, where the response repeats.
            const double f = unit(rng) * (k < 7 ? fs / 2.0 : 4.0 * fs);
            const double got = qveq_response_db(f);
            ASSERT_TRUE(same_bits(got, eq_.model.response_db(f)))
                << fs << " Hz, at " << f << " Hz: " << got;
        }
    }
}

TEST_F(EqQueries, BandsAtOrAboveHalfTheRateDoNotShapeTheResponse) {
    // At 8000 Hz the 6200 and 9600 Hz bands pass through whatever their gains.
    eq_.set_sample_rate(8000);
    eq_.select("PS_loudness");
    std::vector<double> with_gains;
    for (double f = 0.0; f <= 8000.0; f += 37.0) with_gains.push_back(qveq_response_db(f));
    eq_.set_gain(6, 0.0);
    eq_.set_gain(7, 0.0);
    std::size_t i = 0;
    // Steps of 37 are exact in a double, so this loop visits the same frequencies as the first one
    // and i pairs each answer with its earlier value.
    for (double f = 0.0; f <= 8000.0; f += 37.0, ++i)
        EXPECT_TRUE(same_bits(qveq_response_db(f), with_gains[i])) << f;
}

TEST_F(EqQueries, ResponseLeavesTheTextAlone) {
    eq_.select("PS_rock");
    // Plants an error text that must outlast both a successful and a rejected response query.
    // qveq_coeffs differs: its success sets the text to "OK".
    EXPECT_EQ(qveq_band_q(9), 0.0);
    EXPECT_NE(qveq_response_db(1000.0), 0.0);
    EXPECT_EQ(qveq_response_db(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_STREQ(qveq_last_error(), "ERR_NO_SUCH_BAND");
}

// ---------------------------------------------------------------------------
// Neither query touches the processing cache or the history
// ---------------------------------------------------------------------------

void ask_everything() {
    // The results are dropped on purpose; the calls matter only for what they might disturb.
    for (uint32_t b = 0; b < kBands; ++b) coeffs_of(b);
    for (double f : {0.0, 100.0, 1000.0, 5000.0, 20000.0, 90000.0}) qveq_response_db(f);
}

::testing::AssertionResult stream_matches(eqref::Twin &eq, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> got(2 * 700);
    for (float &s : got) s = dist(rng);
    // Copied before processing, because the library and the model both work in place.
    std::vector<float> want = got;
    if (qveq_process_f32(got.data(), 700, 2) != OK) return ::testing::AssertionFailure();
    eq.model.process_f32(want.data(), 700, 2);
    if (std::memcmp(got.data(), want.data(), got.size() * sizeof(float)) != 0)
        return ::testing::AssertionFailure() << "the stream departs from the model";
    return ::testing::AssertionSuccess();
}

TEST_F(EqQueries, QueriesLeaveCacheAndHistoryAlone) {
    eq_.select("PS_speech");
    // The first block brings the cache up to date and leaves a history that later blocks depend
    // on.
    ASSERT_TRUE(stream_matches(eq_, 1));
    ask_everything(); // with the cache current and history running
    ASSERT_TRUE(stream_matches(eq_, 2));
    eq_.set_gain(2, -15.0);
    // If a query marked the cache current, the next block would still run with band 2's old gain
    // and depart from the model.
    ask_everything(); // with the cache stale: it must stay stale
    ASSERT_TRUE(stream_matches(eq_, 3));
    eq_.set_sample_rate(32000);
    ask_everything();
    ASSERT_TRUE(stream_matches(eq_, 4));
}

TEST_F(EqQueries, NormalizedCoeffsAreWhatTheChainRuns) {
    // Only band 3 boosted at 48000 Hz. With a zero history the first output of
    // an impulse is the product of the eight b0/a0; the flat bands give 1.
    eq_.set_sample_rate(48000);
    eq_.set_gain(3, 6.0);
    const Coeffs c = coeffs_of(3);
    // b0/a0 of band 3 is about 1.0791, so the output is about 0.1349. The factor 0.125 is a power
    // of two and adds no rounding, which is what allows an exact comparison.
    std::vector<float> impulse = {0.125f};
    ASSERT_EQ(qveq_process_f32(impulse.data(), 1, 1), OK);
    EXPECT_EQ(impulse[0], static_cast<float>(0.125 * (c.v[0] / c.v[3])));
}

} // namespace
