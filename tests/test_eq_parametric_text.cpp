// The parametric text: qveq_load_parametric() on the files of
// tests/parametric/ and on tables of lines, what it refuses, and
// qveq_format_parametric() read back bit for bit, also under a locale whose
// decimal point is a comma.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <locale.h>

#include "qv_common.h"
#include "qveq.h"

namespace {

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenorm = std::numeric_limits<double>::denorm_min();
constexpr double kCenters[8] = {400, 620, 960, 1500, 2400, 3700, 6200, 9600};

uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

struct Band {
    int32_t type;
    double freq, q, gain;
};

Band band(int32_t b) {
    return {qveq_band_type(b), qveq_band_center_hz(b), qveq_band_q(b), qveq_get_gain(b)};
}

std::vector<std::string> warnings() {
    std::vector<std::string> w;
    for (int32_t i = 0; i < qv_warning_count(); ++i) w.emplace_back(qv_warning(i));
    return w;
}

std::string read_fixture(const char *name) {
    std::ifstream in(std::string(QV_PARAMETRIC_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every band equal to `want` bit for bit, the bands after it the default
// layout's flat peaking bands.
void expect_layout(const std::vector<Band> &want, double preamp) {
    for (int32_t b = 0; b < 8; ++b) {
        SCOPED_TRACE("band " + std::to_string(b));
        const Band w = b < static_cast<int32_t>(want.size())
                           ? want[static_cast<std::size_t>(b)]
                           : Band{QVEQ_BAND_PEAKING, kCenters[b], 0.8, 0.0};
        const Band got = band(b);
        EXPECT_EQ(got.type, w.type);
        EXPECT_EQ(bits(got.freq), bits(w.freq)) << got.freq;
        EXPECT_EQ(bits(got.q), bits(w.q)) << got.q;
        EXPECT_EQ(bits(got.gain), bits(w.gain)) << got.gain;
    }
    EXPECT_EQ(bits(qveq_preamp_db()), bits(preamp)) << qveq_preamp_db();
}

class ParametricText : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(qveq_set_sample_rate(48000), OK);
        ASSERT_EQ(qveq_set_preset("PS_none"), OK);
        qv_clear_warnings();
    }
    void TearDown() override {
        qveq_set_preset("PS_none");
        qveq_set_sample_rate(44100);
        qv_clear_warnings();
    }
};

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST_F(ParametricText, ReadsTheFixtures) {
    struct Fixture {
        const char *name;
        std::vector<Band> bands;
        double preamp;
    };
    const Fixture fixtures[] = {
        // Ten filters, two of them OFF: the eight active ones in order.
        {"correction.txt",
         {{QVEQ_BAND_LOW_SHELF, 105, 0.70, 5.5},
          {QVEQ_BAND_PEAKING, 180, 0.92, -2.4},
          {QVEQ_BAND_PEAKING, 1250, 1.80, 1.6},
          {QVEQ_BAND_PEAKING, 3150, 3.30, -4.1},
          {QVEQ_BAND_PEAKING, 5400, 4.75, 2.7},
          {QVEQ_BAND_PEAKING, 7300, 2.10, -3.9},
          {QVEQ_BAND_PEAKING, 11800, 1.40, 1.2},
          {QVEQ_BAND_HIGH_SHELF, 10000, 0.70, -2.0}},
         -5.8},
        // A byte-order mark, CRLF, a comment, "Filter:" without a number, the
        // Q forms without Q.
        {"windows.txt",
         {{QVEQ_BAND_LOW_SHELF, 90, 0.71, 3.0},
          {QVEQ_BAND_HIGH_PASS, 25, 0.71, 0.0},
          {QVEQ_BAND_PEAKING, 3000, 2.0, -2.0}},
         -3.0},
        {"bass_boost.txt", {{QVEQ_BAND_LOW_SHELF, 80, 0.7, 6.0}}, -6.0},
    };
    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
        ASSERT_EQ(qveq_load_parametric(read_fixture(f.name).c_str()), OK) << qveq_last_error();
        EXPECT_STREQ(qveq_last_error(), "OK");
        expect_layout(f.bands, f.preamp);
        EXPECT_EQ(warnings(), std::vector<std::string>{});
        EXPECT_EQ(qveq_is_bypassed(), 0);
    }
}

// One or two lines each, with what they load and the warnings they give.
TEST_F(ParametricText, ReadsEachForm) {
    // The clamp warnings of the largest double, cut as the setters cut them.
    char gain_warning[400], preamp_warning[400];
    std::snprintf(gain_warning, sizeof gain_warning, "gain clamp band0 %.3f -> [-24,24]", kMax);
    std::snprintf(preamp_warning, sizeof preamp_warning, "preamp clamp %.3f -> [-96,24]", -kMax);
    gain_warning[95] = preamp_warning[95] = '\0';
    struct Row {
        const char *what, *text;
        std::vector<Band> bands;
        double preamp;
        std::vector<std::string> warnings;
    };
    const Row rows[] = {
        {"units left out, keywords in any case, parameters in any order",
         "preamp: -2\nfilter 1: on pk q 1.5 gain -3 fc 250",
         {{QVEQ_BAND_PEAKING, 250, 1.5, -3}},
         -2,
         {}},
        {"every type",
         "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n"
         "Filter 2: ON LSC Fc 80 Hz Gain 2 dB Q 0.6\n"
         "Filter 3: ON HSC Fc 9000 Hz Gain -2 dB Q 0.9\n"
         "Filter 4: ON LS Fc 70 Hz Gain 3 dB\n"
         "Filter 5: ON HS Fc 8000 Hz Gain 4 dB Q 1.2\n"
         "Filter 6: ON LP Fc 18000 Hz\n"
         "Filter 7: ON HP Fc 20 Hz Q 0.5\n"
         "Filter 8: ON LPQ Fc 15000 Hz Gain 5 dB Q 2",
         {{QVEQ_BAND_PEAKING, 100, 1, 1},
          {QVEQ_BAND_LOW_SHELF, 80, 0.6, 2},
          {QVEQ_BAND_HIGH_SHELF, 9000, 0.9, -2},
          {QVEQ_BAND_LOW_SHELF, 70, 0.71, 3},
          {QVEQ_BAND_HIGH_SHELF, 8000, 1.2, 4},
          {QVEQ_BAND_LOW_PASS, 18000, 0.71, 0},
          {QVEQ_BAND_HIGH_PASS, 20, 0.5, 0},
          {QVEQ_BAND_LOW_PASS, 15000, 2, 5}},
         0,
         {}},
        {"HPQ", "Filter: ON HPQ Fc 30 Q 0.9", {{QVEQ_BAND_HIGH_PASS, 30, 0.9, 0}}, 0, {}},
        {"Preamp lines add up; a text without one has 0 dB",
         "Preamp: -1.5 dB\nFilter: ON PK Fc 1e3 Hz Gain +2 dB Q .5\nPreamp: -2.25 dB",
         {{QVEQ_BAND_PEAKING, 1000, 0.5, 2}},
         -3.75,
         {}},
        {"only OFF filters: a flat layout",
         "Preamp: -1 dB\nFilter 1: OFF PK Fc 0 Hz Q 99",
         {},
         -1,
         {}},
        {"numbers past the doubles are the largest, then clamped",
         "Preamp: -1e999 dB\nFilter: ON PK Fc 1e999 Hz Gain 1e999 dB Q 1",
         {{QVEQ_BAND_PEAKING, kMax, 1, 24}},
         -96,
         {gain_warning, preamp_warning}},
        {"gains and the preamp clamped with the setters' warnings",
         "Preamp: 30 dB\nFilter: ON PK Fc 100 Hz Gain -30 dB Q 1\n"
         "Filter: ON LS Fc 100 Hz Gain 25.5 dB",
         {{QVEQ_BAND_PEAKING, 100, 1, -24}, {QVEQ_BAND_LOW_SHELF, 100, 0.71, 24}},
         24,
         {"gain clamp band0 -30.000 -> [-24,24]", "gain clamp band1 25.500 -> [-24,24]",
          "preamp clamp 30.000 -> [-96,24]"}},
        {"lines not understood are skipped with their number",
         "Preamp: -1 dB\n"
         "Filter 1: ON PK Fc 100 Hz Gain 1 dB\n"            // no Q
         "Filter 2: ON BP Fc 100 Hz Q 1\n"                  // no such type
         "Filter 3: ON PK Fc 1,5 Hz Gain 1 dB Q 1\n"        // a decimal comma
         "Filter 4: ON PK Fc 100 Hz Fc 200 Hz Gain 1 Q 1\n" // Fc twice
         "Filter 5: ON PK Fc inf Hz Gain 1 dB Q 1\n"        // no decimal
         "Filter 6 ON PK Fc 100 Hz Gain 1 dB Q 1\n"         // no colon
         "Filter 7: PK Fc 100 Hz Gain 1 dB Q 1\n"           // neither ON nor OFF
         "Channel: L\n"
         "Filter 8: ON PK Fc 500 Hz Gain 2 dB Q 2 and more words\n" // a word left over
         "Filter 9: ON PK Fc 0x10 Hz Gain 1 dB Q 1\n"               // hex
         "\tFilter 10: ON HS Fc 6000 Hz Gain -1 dB\t\n"             // blanks around: fine
         "Preamp: \xC3\xA9 dB\x01\n",                               // not printable
         {{QVEQ_BAND_HIGH_SHELF, 6000, 0.71, -1}},
         -1,
         {"parametric line 2 not understood: Filter 1: ON PK Fc 100 Hz Gain 1 dB",
          "parametric line 3 not understood: Filter 2: ON BP Fc 100 Hz Q 1",
          "parametric line 4 not understood: Filter 3: ON PK Fc 1,5 Hz Gain 1 dB Q 1",
          "parametric line 5 not understood: Filter 4: ON PK Fc 100 Hz Fc 200 Hz Gain 1 Q 1",
          "parametric line 6 not understood: Filter 5: ON PK Fc inf Hz Gain 1 dB Q 1",
          "parametric line 7 not understood: Filter 6 ON PK Fc 100 Hz Gain 1 dB Q 1",
          "parametric line 8 not understood: Filter 7: PK Fc 100 Hz Gain 1 dB Q 1",
          "parametric line 9 not understood: Channel: L",
          "parametric line 10 not understood: Filter 8: ON PK Fc 500 Hz Gain 2 dB Q 2 and more...",
          "parametric line 11 not understood: Filter 9: ON PK Fc 0x10 Hz Gain 1 dB Q 1",
          "parametric line 13 not understood: Preamp: ?? dB?"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        qv_clear_warnings();
        ASSERT_EQ(qveq_load_parametric(r.text), OK) << qveq_last_error();
        expect_layout(r.bands, r.preamp);
        EXPECT_EQ(warnings(), r.warnings);
    }
}

// A refused text changes nothing: not the layout, the preamp, the automatic
// preamp, the preset, the history, nor the warning log.
TEST_F(ParametricText, RefusesWithItsReason) {
    const std::vector<char> unterminated(65536, ' ');
    const std::string at_bound(65535, '#');
    struct Row {
        std::string text;
        const char *error;
    };
    const Row rows[] = {
        {read_fixture("nine.txt"), "ERR_INVALID_ARG:9 active filters, at most 8"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 0.09", "ERR_INVALID_ARG:line 1: Q 0.09 is "
                                                       "outside 0.1..40"},
        {"Chatter\nFilter 1: ON LS Fc 100 Hz Gain 1 dB Q 1e999",
         "ERR_INVALID_ARG:line 2: Q 1e999 is outside 0.1..40"},
        {"\n\nFilter: ON HP Fc -0 Hz", "ERR_INVALID_ARG:line 3: Fc -0 is not above 0 Hz"},
        {"Filter: ON LP Fc 1e-999 Hz", "ERR_INVALID_ARG:line 1: Fc 1e-999 is not above 0 Hz"},
        {"Preamp: -6.2 dB\n", "ERR_INVALID_ARG:no filter"},
        {"", "ERR_INVALID_ARG:no filter"},
        {"{\"Filter 1\": \"ON PK Fc 100 Hz Gain 1 dB Q 1\"}", "ERR_INVALID_ARG:no filter"},
        {at_bound, "ERR_INVALID_ARG:no filter"},
    };
    // Engaged, a parametric band, the automatic preamp on, a history, and a
    // warning in the log.
    auto prepare = [] {
        qv_clear_warnings();
        ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
        ASSERT_EQ(qveq_set_band(2, QVEQ_BAND_HIGH_SHELF, 5000, 0.9, 30.0), OK);
        qveq_set_auto_preamp(1);
        float warmup[64];
        for (int i = 0; i < 64; ++i) warmup[i] = 0.25f * static_cast<float>(i % 5 - 2);
        ASSERT_EQ(qveq_process_f32(warmup, 64, 1), OK);
    };
    // The settings as text, the automatic preamp, the log, and the next
    // sample, which the history decides.
    auto state = [] {
        float next = 0.5f;
        EXPECT_EQ(qveq_process_f32(&next, 1, 1), OK);
        return std::string(qveq_format_parametric()) + std::to_string(qveq_auto_preamp()) +
               std::to_string(qv_warning_count()) + qv_warning(0) + std::to_string(next);
    };
    prepare();
    const std::string want = state();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text.substr(0, 60));
        prepare();
        ASSERT_EQ(qveq_load_parametric(r.text.c_str()), ERR_INVALID_ARG);
        EXPECT_STREQ(qveq_last_error(), r.error);
        EXPECT_EQ(state(), want);
    }
    // No NUL within the bound: refused without reading past it (ASan sees a
    // read of the byte after the buffer).
    EXPECT_EQ(qveq_load_parametric(unterminated.data()), ERR_INVALID_ARG);
    EXPECT_STREQ(qveq_last_error(), "ERR_INVALID_ARG:text of 65536 bytes or more");
    EXPECT_EQ(qveq_load_parametric(nullptr), ERR_INVALID_ARG);
    EXPECT_STREQ(qveq_last_error(), "ERR_INVALID_ARG");
}

// What a successful load does to the rest of the state: PS_custom, engaged,
// the automatic preamp off, the history kept, as qveq_set_band() does.
TEST_F(ParametricText, LoadIsABandChange) {
    const char *text = "Filter: ON LSC Fc 80 Hz Gain 6 dB Q 0.7";
    float a[32], b[32];
    for (int i = 0; i < 32; ++i) a[i] = b[i] = std::sin(0.3f * static_cast<float>(i));
    // Path 1: the text after half the signal; path 2: the same band by set_band.
    for (float *buf : {a, b}) {
        ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
        qveq_set_auto_preamp(1);
        ASSERT_EQ(qveq_process_f32(buf, 16, 1), OK);
        if (buf == a) {
            ASSERT_EQ(qveq_load_parametric(text), OK);
        } else {
            for (int32_t k = 0; k < 8; ++k)
                ASSERT_EQ(qveq_set_band(k, QVEQ_BAND_PEAKING, kCenters[k], 0.8, 0.0), OK);
            ASSERT_EQ(qveq_set_band(0, QVEQ_BAND_LOW_SHELF, 80, 0.7, 6.0), OK);
            ASSERT_EQ(qveq_set_preamp_db(0.0), OK);
        }
        EXPECT_EQ(qveq_auto_preamp(), 0);
        EXPECT_EQ(qveq_is_bypassed(), 0);
        ASSERT_EQ(qveq_process_f32(buf + 16, 16, 1), OK);
    }
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    // From PS_none too: the chain is engaged.
    ASSERT_EQ(qveq_set_preset("PS_none"), OK);
    ASSERT_EQ(qveq_load_parametric(text), OK);
    EXPECT_EQ(qveq_is_bypassed(), 0);
    EXPECT_NEAR(qveq_response_db(20.0), 5.95, 0.05);
    EXPECT_NEAR(qveq_response_db(1000.0), 0.0, 0.2);
}

// ---------------------------------------------------------------------------
// Writing, and reading back
// ---------------------------------------------------------------------------

TEST_F(ParametricText, FormatsTheLayout) {
    struct Row {
        const char *what;
        std::vector<Band> bands; // set on bands 0.., the rest left default
        double preamp;
        const char *text;
    };
    const Row rows[] = {
        {"the default layout: one flat band",
         {},
         0.0,
         "Preamp: 0 dB\nFilter 1: ON PK Fc 400 Hz Gain 0 dB Q 0.8\n"},
        {"up to the last band that is not the default",
         {{QVEQ_BAND_LOW_SHELF, 105, 0.7, 5.5},
          {QVEQ_BAND_PEAKING, 620, 0.8, 0.0},
          {QVEQ_BAND_HIGH_PASS, 20, 0.71, 0.0},
          {QVEQ_BAND_LOW_PASS, 18000, 0.5, -3.0}},
         -5.75,
         "Preamp: -5.75 dB\n"
         "Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.7\n"
         "Filter 2: ON PK Fc 620 Hz Gain 0 dB Q 0.8\n"
         "Filter 3: ON HP Fc 20 Hz Q 0.71\n"
         "Filter 4: ON LP Fc 18000 Hz Gain -3 dB Q 0.5\n"},
        {"every digit a double needs, and the exponent form where fixed-point is long",
         {{QVEQ_BAND_HIGH_SHELF, 1.0 / 3.0, 0.1 + 0.2, -0.0},
          {QVEQ_BAND_PEAKING, kDenorm, 40, kDenorm},
          {QVEQ_BAND_PEAKING, kMax, 0.1, 1e-4}},
         -1e-300,
         "Preamp: -1e-300 dB\n"
         "Filter 1: ON HSC Fc 0.3333333333333333 Hz Gain -0 dB Q 0.30000000000000004\n"
         "Filter 2: ON PK Fc 5e-324 Hz Gain 5e-324 dB Q 40\n"
         "Filter 3: ON PK Fc 1.7976931348623157e+308 Hz Gain 1e-04 dB Q 0.1\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(qveq_set_preset("PS_none"), OK);
        for (std::size_t b = 0; b < r.bands.size(); ++b) {
            const Band &s = r.bands[b];
            ASSERT_EQ(qveq_set_band(static_cast<int32_t>(b), s.type, s.freq, s.q, s.gain), OK);
        }
        ASSERT_EQ(qveq_set_preamp_db(r.preamp), OK);
        EXPECT_STREQ(qveq_format_parametric(), r.text);
        EXPECT_STREQ(qveq_last_error(), "OK");
    }
}

// Random layouts written and read back: the same settings, bit for bit, and
// the same text again. Also a preset's layout, and the text in the
// library's own buffer given straight back.
void expect_round_trips(unsigned seed) {
    std::mt19937_64 rng(seed);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    for (int trial = 0; trial < 200; ++trial) {
        ASSERT_EQ(qveq_set_preset(trial % 2 ? "PS_rock" : "PS_none"), OK);
        const int bands = static_cast<int>(rng() % 9);
        for (int32_t b = 0; b < bands; ++b) {
            const int32_t type = static_cast<int32_t>(rng() % 5);
            double freq = std::exp(uniform(std::log(1e-3), std::log(1e6)));
            double q = uniform(0.1, 40.0);
            double gain = uniform(-24.0, 24.0);
            switch (rng() % 8) { // values whose digits are few, or at the edges
            case 0:
                freq = std::max(1.0, std::round(freq)), q = std::round(q * 100) / 100,
                gain = std::round(gain);
                break;
            case 1:
                gain = rng() % 2 ? -0.0 : kDenorm;
                break;
            case 2:
                freq = rng() % 2 ? kMax : kDenorm;
                break;
            }
            ASSERT_EQ(qveq_set_band(b, type, freq, q, gain), OK);
        }
        ASSERT_EQ(qveq_set_preamp_db(rng() % 3 ? uniform(-96.0, 24.0) : 0.0), OK);
        std::vector<Band> want;
        for (int32_t b = 0; b < 8; ++b) want.push_back(band(b));
        const double preamp = qveq_preamp_db();
        const std::string text = qveq_format_parametric();
        SCOPED_TRACE(text);
        qveq_set_preset("PS_none");
        ASSERT_EQ(qveq_load_parametric(text.c_str()), OK) << qveq_last_error();
        expect_layout(want, preamp);
        EXPECT_EQ(qveq_format_parametric(), text);
        ASSERT_EQ(qveq_load_parametric(qveq_format_parametric()), OK);
        expect_layout(want, preamp);
        EXPECT_EQ(qv_warning_count(), 0);
    }
}

TEST_F(ParametricText, ReadsBackWhatItWrites) { expect_round_trips(21); }

// A locale whose decimal point is a comma, or "" when there is none: the
// system's, or the one the build made with localedef (QV_TEST_LOCPATH). Only
// setlocale() meets LOCPATH: glibc's newlocale() keeps the search path it
// builds from it.
std::string comma_locale() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
            if (std::setlocale(LC_NUMERIC, name) == nullptr) continue;
            std::setlocale(LC_NUMERIC, "C");
            return name;
        }
        setenv("LOCPATH", QV_TEST_LOCPATH, 1);
    }
    return "";
}

// The host's locale decides nothing: a comma locale set for the process or
// for the calling thread alone.
TEST_F(ParametricText, ReadsAndWritesTheSameUnderACommaLocale) {
    const std::string name = comma_locale();
    if (name.empty()) GTEST_SKIP() << "no locale with a decimal comma";
    const char *text = "Preamp: -6.25 dB\nFilter 1: ON PK Fc 105.5 Hz Gain -3.2 dB Q 0.70\n";
    const char *written = "Preamp: -6.25 dB\nFilter 1: ON PK Fc 105.5 Hz Gain -3.2 dB Q 0.7\n";
    for (bool thread_only : {false, true}) {
        SCOPED_TRACE(thread_only ? "uselocale" : "setlocale");
        ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
        locale_t loc = static_cast<locale_t>(0), old = static_cast<locale_t>(0);
        if (thread_only) {
            // The comma locale for this thread only, the process back at "C".
            loc = duplocale(LC_GLOBAL_LOCALE);
            ASSERT_NE(loc, static_cast<locale_t>(0));
            std::setlocale(LC_ALL, "C");
            old = uselocale(loc);
        }
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        EXPECT_STREQ(probe, "1,5"); // the locale is in effect
        EXPECT_EQ(qveq_load_parametric(text), OK) << qveq_last_error();
        expect_layout({{QVEQ_BAND_PEAKING, 105.5, 0.7, -3.2}}, -6.25);
        EXPECT_STREQ(qveq_format_parametric(), written);
        expect_round_trips(7);
        if (thread_only) {
            uselocale(old);
            freelocale(loc);
        }
        std::setlocale(LC_ALL, "C");
    }
}

} // namespace
