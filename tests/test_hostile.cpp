// Every exported function fed hostile arguments. Each case states the
// documented result, the status, what becomes of each module's last-error
// text, and the documented effect on the state; the harness checks that
// nothing else observable changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qv_common.h"
#include "qveq.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDenorm = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr int32_t kMinI = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxI = std::numeric_limits<int32_t>::max();

uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// ---------------------------------------------------------------------------
// Snapshot of the observable state
// ---------------------------------------------------------------------------

struct Snapshot {
    int32_t rate = 0;
    int32_t bypassed = 0;
    uint64_t gain[8] = {};
    std::vector<std::string> warnings;
};

// Reads the state through getters only. Getters that fail write their
// module's last-error text, so a snapshot is taken before the texts are
// planted for a case, never after the call under test has set them.
Snapshot take_snapshot() {
    Snapshot s;
    s.rate = qveq_sample_rate();
    s.bypassed = qveq_is_bypassed();
    for (int b = 0; b < 8; ++b) s.gain[b] = bits(qveq_get_gain(b));
    for (int32_t i = 0; i < qv_warning_count(); ++i) s.warnings.emplace_back(qv_warning(i));
    return s;
}

// What differs between two snapshots, "" when nothing does.
std::string differences(const Snapshot &want, const Snapshot &got) {
    std::string d;
    if (want.rate != got.rate) d += "sample rate; ";
    if (want.bypassed != got.bypassed) d += "bypass state; ";
    for (int b = 0; b < 8; ++b)
        if (want.gain[b] != got.gain[b]) d += "gain of band " + std::to_string(b) + "; ";
    if (want.warnings != got.warnings) d += "warning log; ";
    return d;
}

// ---------------------------------------------------------------------------
// Last-error texts
// ---------------------------------------------------------------------------

enum class Module { Eq };

// What a call does to its module's last-error text.
struct TextRule {
    enum Kind { Kept, Cleared, Written } kind;
    const char *text; // for Written
};
constexpr TextRule kept{TextRule::Kept, nullptr};
constexpr TextRule cleared{TextRule::Cleared, nullptr};
constexpr TextRule writes(const char *text) { return {TextRule::Written, text}; }

// Puts a known failure text into the equalizer's last-error text, one that
// differs from `avoid`, so that keeping, clearing and rewriting it can all be
// told apart. Failing calls change nothing but the text.
std::string plant_eq_text(const char *avoid) {
    if (avoid != nullptr && std::strcmp(avoid, "ERR_BAD_SAMPLE_RATE") == 0) {
        qveq_band_q(-1);
        return "ERR_NO_SUCH_BAND";
    }
    qveq_set_sample_rate(0);
    return "ERR_BAD_SAMPLE_RATE";
}

std::string expected_text(const TextRule &rule, const std::string &planted) {
    switch (rule.kind) {
    case TextRule::Kept:
        return planted;
    case TextRule::Cleared:
        return "OK";
    default:
        return rule.text;
    }
}

// ---------------------------------------------------------------------------
// The harness
// ---------------------------------------------------------------------------

struct Case {
    std::string what;
    Module module;
    TextRule text;
    std::function<void()> call;                  // makes the call, checks its result
    std::function<void(Snapshot &)> effect = {}; // the documented change, if any
};

void run_case(const Case &c) {
    SCOPED_TRACE(c.what);
    Snapshot want = take_snapshot();
    if (c.effect) c.effect(want);
    const std::string eq_planted = plant_eq_text(c.text.text);
    c.call();
    EXPECT_EQ(qveq_last_error(), expected_text(c.text, eq_planted));
    const std::string diff = differences(want, take_snapshot());
    EXPECT_TRUE(diff.empty()) << "also changed: " << diff;
}

void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) run_case(c);
}

// A valid, engaged equalizer with history and a non-empty warning log.
class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        qv_clear_warnings();
        ASSERT_EQ(qveq_set_sample_rate(48000), OK);
        ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
        ASSERT_EQ(qveq_set_gain(7, 30.0), OK); // a clamp warning in the log
        float warmup[64];
        for (int i = 0; i < 64; ++i) warmup[i] = 0.25f * static_cast<float>(i % 5 - 2);
        ASSERT_EQ(qveq_process_f32(warmup, 32, 2), OK);
    }
    void TearDown() override {
        qveq_set_preset("PS_none");
        qveq_set_sample_rate(44100);
        qv_clear_warnings();
    }
};

const int32_t kBadBands[] = {-1, 8, 9, kMinI, kMaxI};
const int32_t kBadPresets[] = {-1, 16, kMinI, kMaxI};
const int32_t kBadRates[] = {0, -1, 384001, kMinI, kMaxI};
const int32_t kBadChannels[] = {0, -1, 9, kMinI, kMaxI};
const double kBadGains[] = {kNaN, -kNaN, kInf, -kInf};

// Names no preset has: wrong case, blanks, truncations, bytes that are not
// text, a long one.
const std::vector<std::string> &bad_preset_names() {
    static const std::vector<std::string> names = {
        "",          "ps_rock",  "PS_ROCK",           "PS_rock ", " PS_rock",           "PS_",
        "PS_none\n", "PS_nonee", "PS_r\xC3\xB6\x63k", "\xFF\xFE", std::string(300, 'P')};
    return names;
}

// ---------------------------------------------------------------------------
// Equalizer: rejected arguments change nothing but the text
// ---------------------------------------------------------------------------

TEST_F(Hostile, EqualizerIndexesOutOfRange) {
    std::vector<Case> cases;
    for (int32_t p : kBadPresets) {
        cases.push_back({"qveq_preset_name(" + std::to_string(p) + ")", Module::Eq,
                         writes("ERR_NO_SUCH_PRESET"),
                         [p] { EXPECT_EQ(qveq_preset_name(p), nullptr); }});
        cases.push_back({"qveq_preset_gain(" + std::to_string(p) + ", 9)", Module::Eq,
                         writes("ERR_NO_SUCH_PRESET"),
                         [p] { EXPECT_EQ(qveq_preset_gain(p, 9), 0.0); }});
    }
    for (int32_t b : kBadBands) {
        const std::string arg = "(" + std::to_string(b) + ")";
        cases.push_back({"qveq_preset_gain(3, b)" + arg, Module::Eq, writes("ERR_NO_SUCH_BAND"),
                         [b] { EXPECT_EQ(qveq_preset_gain(3, b), 0.0); }});
        cases.push_back({"qveq_band_center_hz" + arg, Module::Eq, writes("ERR_NO_SUCH_BAND"),
                         [b] { EXPECT_EQ(qveq_band_center_hz(b), 0.0); }});
        cases.push_back({"qveq_band_q" + arg, Module::Eq, writes("ERR_NO_SUCH_BAND"),
                         [b] { EXPECT_EQ(qveq_band_q(b), 0.0); }});
        cases.push_back({"qveq_get_gain" + arg, Module::Eq, writes("ERR_NO_SUCH_BAND"),
                         [b] { EXPECT_EQ(qveq_get_gain(b), 0.0); }});
        for (double g : {1.0, kNaN})
            cases.push_back({"qveq_set_gain" + arg, Module::Eq, writes("ERR_NO_SUCH_BAND"),
                             [b, g] { EXPECT_EQ(qveq_set_gain(b, g), ERR_NO_SUCH_BAND); }});
    }
    for (uint32_t b : {8u, 9u, 0x80000000u, 0xFFFFFFFFu})
        cases.push_back(
            {"qveq_coeffs(" + std::to_string(b) + ", NULL...)", Module::Eq,
             writes("ERR_NO_SUCH_BAND"), [b] {
                 EXPECT_EQ(qveq_coeffs(b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                           ERR_NO_SUCH_BAND);
             }});
    run_cases(cases);
}

TEST_F(Hostile, EqualizerRejectedSettings) {
    std::vector<Case> cases;
    for (int32_t r : kBadRates)
        cases.push_back({"qveq_set_sample_rate(" + std::to_string(r) + ")", Module::Eq,
                         writes("ERR_BAD_SAMPLE_RATE"),
                         [r] { EXPECT_EQ(qveq_set_sample_rate(r), ERR_BAD_SAMPLE_RATE); }});
    for (double g : kBadGains)
        cases.push_back({"qveq_set_gain(0, " + std::to_string(g) + ")", Module::Eq,
                         writes("ERR_INVALID_ARG"),
                         [g] { EXPECT_EQ(qveq_set_gain(0, g), ERR_INVALID_ARG); }});
    cases.push_back({"qveq_preset_index_by_name(NULL)", Module::Eq, writes("ERR_INVALID_ARG"),
                     [] { EXPECT_EQ(qveq_preset_index_by_name(nullptr), -1); }});
    cases.push_back({"qveq_set_preset(NULL)", Module::Eq, writes("ERR_INVALID_ARG"),
                     [] { EXPECT_EQ(qveq_set_preset(nullptr), ERR_NO_SUCH_PRESET); }});
    for (const std::string &name : bad_preset_names()) {
        cases.push_back({"qveq_preset_index_by_name(\"" + name + "\")", Module::Eq,
                         writes("ERR_NO_SUCH_PRESET"),
                         [name] { EXPECT_EQ(qveq_preset_index_by_name(name.c_str()), -1); }});
        cases.push_back({"qveq_set_preset(\"" + name + "\")", Module::Eq,
                         writes("ERR_NO_SUCH_PRESET"),
                         [name] { EXPECT_EQ(qveq_set_preset(name.c_str()), ERR_NO_SUCH_PRESET); }});
    }
    run_cases(cases);
}

// A rejected processing call leaves every sample exactly as it was.
template <typename Sample>
void add_rejected_processing(std::vector<Case> &cases, const char *name,
                             StatusCode (*process)(Sample *, int32_t, int32_t)) {
    struct Args {
        bool null;
        int32_t frames, channels;
    };
    std::vector<Args> args = {{true, 1, 1},      {true, 0, 1},  {false, -1, 1},
                              {false, kMinI, 2}, {false, 0, 0}, {false, -1, 0}};
    for (int32_t ch : kBadChannels) args.push_back({false, 1, ch});
    for (int32_t ch : kBadChannels) args.push_back({false, kMaxI, ch});
    for (const Args &a : args) {
        const std::string what = std::string(name) + "(" + (a.null ? "NULL" : "buf") + ", " +
                                 std::to_string(a.frames) + ", " + std::to_string(a.channels) + ")";
        cases.push_back({what, Module::Eq, writes("ERR_INVALID_ARG"), [a, process] {
                             Sample buf[16];
                             for (int i = 0; i < 16; ++i) buf[i] = static_cast<Sample>(i * 3 - 7);
                             Sample copy[16];
                             std::memcpy(copy, buf, sizeof buf);
                             EXPECT_EQ(process(a.null ? nullptr : buf, a.frames, a.channels),
                                       ERR_INVALID_ARG);
                             EXPECT_EQ(std::memcmp(copy, buf, sizeof buf), 0);
                         }});
    }
}

TEST_F(Hostile, EqualizerRejectedBuffers) {
    std::vector<Case> cases;
    add_rejected_processing<float>(cases, "qveq_process_f32", qveq_process_f32);
    add_rejected_processing<int16_t>(cases, "qveq_process_s16", qveq_process_s16);
    for (int missing = 0; missing < 6; ++missing)
        cases.push_back({"qveq_coeffs(3, pointer " + std::to_string(missing) + " NULL)", Module::Eq,
                         writes("ERR_INVALID_ARG"), [missing] {
                             double v[6] = {-7, -7, -7, -7, -7, -7};
                             double *p[6] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
                             p[missing] = nullptr;
                             EXPECT_EQ(qveq_coeffs(3, p[0], p[1], p[2], p[3], p[4], p[5]),
                                       ERR_INVALID_ARG);
                             for (double x : v) EXPECT_EQ(x, -7.0) << "nothing is written";
                         }});
    run_cases(cases);
}

// ---------------------------------------------------------------------------
// Equalizer: hostile values that are accepted, with their documented effect
// ---------------------------------------------------------------------------

TEST_F(Hostile, EqualizerExtremeGains) {
    struct Gain {
        int32_t band;
        double gain, stored;
    };
    const Gain gains[] = {{0, 1e300, 24.0},        {3, -kMax, -24.0},
                          {7, kMax, 24.0},         {1, kDenorm, kDenorm},
                          {2, -kDenorm, -kDenorm}, {4, -0.0, -0.0},
                          {5, 24.0, 24.0},         {6, std::nextafter(-24.0, -kInf), -24.0}};
    std::vector<Case> cases;
    for (const Gain &g : gains) {
        const bool clamped = g.gain < -24.0 || g.gain > 24.0;
        cases.push_back(
            {"qveq_set_gain(" + std::to_string(g.band) + ", " + std::to_string(g.gain) + ")",
             Module::Eq, cleared, [g] { EXPECT_EQ(qveq_set_gain(g.band, g.gain), OK); },
             [g, clamped](Snapshot &s) {
                 s.gain[g.band] = bits(g.stored);
                 s.bypassed = 0;
                 if (clamped) {
                     char w[96];
                     std::snprintf(w, sizeof w, "gain clamp band%d %.3f -> [-24,24]", g.band,
                                   g.gain);
                     s.warnings.emplace_back(w);
                 }
             }});
    }
    run_cases(cases);
}

TEST_F(Hostile, EqualizerSampleRateLimits) {
    std::vector<Case> cases;
    for (int32_t r : {1, 2, 19200, 384000})
        cases.push_back({"qveq_set_sample_rate(" + std::to_string(r) + ")", Module::Eq, cleared,
                         [r] { EXPECT_EQ(qveq_set_sample_rate(r), OK); },
                         [r](Snapshot &s) { s.rate = r; }});
    run_cases(cases);
}

// Non-finite samples come out as 0, everything else stays finite or
// saturates; at the limits of the sample rate as well.
TEST_F(Hostile, EqualizerHostileSamples) {
    const float finf = std::numeric_limits<float>::infinity();
    const float fden = std::numeric_limits<float>::denorm_min();
    const float fmax = std::numeric_limits<float>::max();
    const std::vector<float> f32 = {std::nanf(""), finf,  -finf, fden,   -fden,  1.0f,
                                    -1.0f,         0.0f,  -0.0f, 1e-20f, 1e-30f, 0.5f,
                                    fmax,          -fmax, 1.0f,  -1.0f};
    const std::vector<int16_t> s16 = {
        INT16_MIN, INT16_MAX, INT16_MIN, INT16_MAX, 0,         -1,        1,         0,
        INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN};
    std::vector<Case> cases;
    for (int32_t rate : {1, 8000, 48000, 384000}) {
        for (int32_t channels : {1, 2, 8}) {
            const std::string at =
                std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch";
            cases.push_back({"qveq_process_f32 " + at, Module::Eq, cleared,
                             [rate, channels, f32] {
                                 ASSERT_EQ(qveq_set_sample_rate(rate), OK);
                                 std::vector<float> buf = f32;
                                 const int32_t frames = static_cast<int32_t>(buf.size()) / channels;
                                 ASSERT_EQ(qveq_process_f32(buf.data(), frames, channels), OK);
                                 for (std::size_t i = 0; i < buf.size(); ++i) {
                                     EXPECT_FALSE(std::isnan(buf[i])) << i;
                                     if (!std::isfinite(f32[i])) {
                                         EXPECT_EQ(buf[i], 0.0f) << i;
                                     }
                                 }
                             },
                             [rate](Snapshot &s) { s.rate = rate; }});
            cases.push_back({"qveq_process_s16 " + at, Module::Eq, cleared,
                             [rate, channels, s16] {
                                 ASSERT_EQ(qveq_set_sample_rate(rate), OK);
                                 std::vector<int16_t> buf = s16;
                                 const int32_t frames = static_cast<int32_t>(buf.size()) / channels;
                                 ASSERT_EQ(qveq_process_s16(buf.data(), frames, channels), OK);
                                 for (int16_t v : buf) EXPECT_GE(v, -32767);
                             },
                             [rate](Snapshot &s) { s.rate = rate; }});
        }
    }
    run_cases(cases);
}

TEST_F(Hostile, ResponseAtHostileFrequencies) {
    const double at_zero = qveq_response_db(0.0);
    struct Freq {
        double hz;
        bool like_zero; // otherwise 0.0 dB, the answer for an unusable frequency
    };
    const Freq freqs[] = {{kNaN, false},   {-kNaN, false},    {kInf, false},  {-kInf, false},
                          {-1.0, false},   {-kDenorm, false}, {-kMax, false}, {-0.0, true},
                          {kDenorm, true}, {1e308, false},    {kMax, false}};
    std::vector<Case> cases;
    for (const Freq &f : freqs)
        cases.push_back(
            {"qveq_response_db(" + std::to_string(f.hz) + ")", Module::Eq, kept, [f, at_zero] {
                 const double r = qveq_response_db(f.hz);
                 EXPECT_EQ(r, f.like_zero ? at_zero : 0.0);
             }});
    run_cases(cases);
}

// Frequencies whose angle on the unit circle overflows used to come out NaN.
TEST_F(Hostile, ResponseIsNeverNaNForAFiniteFrequency) {
    for (int32_t rate : {1, 44100, 384000}) {
        ASSERT_EQ(qveq_set_sample_rate(rate), OK);
        for (double f = 1.0; std::isfinite(f); f *= 3.7)
            EXPECT_FALSE(std::isnan(qveq_response_db(f))) << f << " Hz at " << rate << " Hz";
        EXPECT_FALSE(std::isnan(qveq_response_db(kMax)));
    }
}

} // namespace
