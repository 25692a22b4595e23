// Every exported function fed hostile arguments. Each case states the
// documented result, the status, what becomes of each module's last-error
// text, and the documented effect on the state; the harness checks that
// nothing else changed: what the getters show, and the equalizer's filter
// history (through the internal hook), which a rejected call must leave
// alone as much as the settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "eq_model.h"
#include "profile_model.h"
#include "qv_common.h"
#include "qveq.h"
#include "qveq_internal.h"
#include "qvtp.h"

namespace {

// Puts out-of-range, malformed and borderline arguments through the equalizer and profile calls
// and compares the visible library state before and after. The tests describe calls as Case
// values; run_case snapshots the state, lets the case's effect turn that snapshot into the
// expected one, plants a known last-error text in both modules, makes the call, checks the texts
// and then compares with a fresh snapshot. Getters can write the last-error texts, so this order
// has to hold. Cases run one after another on the same library state, so an effect is written as a
// change to the snapshot it receives, not to the state the fixture set up.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDenorm = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr int32_t kMinI = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxI = std::numeric_limits<int32_t>::max();

// Comparing the bit pattern instead of the value makes 0.0 and -0.0 differ (the latter is
// 0x8000000000000000) and lets a NaN equal itself, neither of which == on doubles does.
uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// ---------------------------------------------------------------------------
// Snapshot of the observable state
// ---------------------------------------------------------------------------

using profilemodel::kFields;
using profilemodel::kSlots;

// What the getters show of one slot. A free slot keeps these default values, so two views of free
// slots compare equal.
struct ProfileView {
    bool live = false;
    std::string value[kFields];
    int32_t valid[kFields] = {};
    std::string file_type;
    bool operator==(const ProfileView &o) const {
        // The texts and the validity flags are compared field by field, so a text that stays the
        // same but is judged differently still counts as a change.
        for (int f = 0; f < kFields; ++f)
            if (value[f] != o.value[f] || valid[f] != o.valid[f]) return false;
        return live == o.live && file_type == o.file_type;
    }
};

struct Snapshot {
    int32_t rate = 0;
    int32_t bypassed = 0;
    // Gains, frequencies, Q values and the preamp are kept as bit patterns from bits(), so an
    // effect has to assign bits(x), never a plain double.
    uint64_t gain[8] = {};
    int32_t type[8] = {};
    uint64_t freq[8] = {}, q[8] = {};
    uint64_t preamp = 0;
    int32_t auto_preamp = 0;
    qv::EqHistory history = {};
    // In index order. Effects append the warnings they expect, so a new warning has to come out at
    // the highest index.
    std::vector<std::string> warnings;
    ProfileView profile[kSlots];
    std::string json[kSlots], args[kSlots]; // each slot's buffers, live or not
};

// Where each slot keeps its JSON and option texts; the addresses never change.
const char *g_json_at[kSlots];
// Filled by SetUp and read straight from memory in take_snapshot, which therefore needs SetUp to
// have run.
const char *g_args_at[kSlots];
// It has to be fetched while slot 1 is live, because the getter returns null once the profile is
// destroyed.
const char *g_scratch_name; // ProfileName of slot 1, which the fixture frees

ProfileView view_profile(int32_t p) {
    ProfileView v;
    // The name field serves as the liveness probe: a live profile returns a non-null pointer even
    // for an empty name, a free slot returns null. On a free slot the probe also writes the
    // profile module's last-error text.
    v.live = qvtp_profile_get(p, "ProfileName") != nullptr;
    // Leaving early matters: the getters below return null for a free slot, and a std::string must
    // not be assigned from a null pointer.
    if (!v.live) return v;
    for (int32_t f = 0; f < kFields; ++f) {
        // The getters take names, not indexes, so the field's index is turned into its name first.
        // value[f] and valid[f] thus follow the library's own field order, which the effects rely
        // on.
        const char *name = qvtp_profile_field_name(f);
        v.value[f] = qvtp_profile_get(p, name);
        v.valid[f] = qvtp_profile_field_valid(p, name);
    }
    v.file_type = qvtp_profile_file_type(p);
    return v;
}

// Reads the state through getters only. Getters that fail write their
// module's last-error text, so a snapshot is taken before the texts are
// planted for a case, never after the call under test has set them.
Snapshot take_snapshot() {
    Snapshot s;
    // Calls are made in a fixed order but none depends on another; what matters is that no setter
    // or exporter is among them.
    s.rate = qveq_sample_rate();
    s.bypassed = qveq_is_bypassed();
    for (int b = 0; b < 8; ++b) {
        s.gain[b] = bits(qveq_get_gain(b));
        s.type[b] = qveq_band_type(b);
        s.freq[b] = bits(qveq_band_center_hz(b));
        s.q[b] = bits(qveq_band_q(b));
    }
    s.preamp = bits(qveq_preamp_db());
    s.auto_preamp = qveq_auto_preamp();
    // The filter history has no public getter, so it comes through the internal hook. It is the
    // part that shows whether a rejected call ran samples or cleared the filters.
    qv::eq_get_history(&s.history);
    // Each text is copied into a std::string, so the snapshot keeps its contents whatever the call
    // under test does to the log.
    for (int32_t i = 0; i < qv_warning_count(); ++i) s.warnings.emplace_back(qv_warning(i));
    for (int p = 0; p < kSlots; ++p) {
        s.profile[p] = view_profile(p);
        // Reads the buffer at its remembered address. Calling the exporter here could rewrite the
        // buffer and the last-error text, and it returns null for a free slot.
        s.json[p] = g_json_at[p];
        s.args[p] = g_args_at[p];
    }
    return s;
}

// What differs between two snapshots, "" when nothing does.
std::string differences(const Snapshot &want, const Snapshot &got) {
    std::string d;
    if (want.rate != got.rate) d += "sample rate; ";
    if (want.bypassed != got.bypassed) d += "bypass state; ";
    for (int b = 0; b < 8; ++b) {
        const std::string of = " of band " + std::to_string(b) + "; ";
        if (want.gain[b] != got.gain[b]) d += "gain" + of;
        if (want.type[b] != got.type[b]) d += "type" + of;
        if (want.freq[b] != got.freq[b]) d += "frequency" + of;
        if (want.q[b] != got.q[b]) d += "Q" + of;
    }
    if (want.preamp != got.preamp) d += "preamp; ";
    if (want.auto_preamp != got.auto_preamp) d += "automatic preamp; ";
    // A byte comparison, so the expected history has to match to the last bit. Both structs are
    // value-initialized before being filled.
    if (std::memcmp(&want.history, &got.history, sizeof want.history) != 0) d += "filter history; ";
    // Compares number, order and wording of the warnings together.
    if (want.warnings != got.warnings) d += "warning log; ";
    for (int p = 0; p < kSlots; ++p) {
        const std::string slot = " of slot " + std::to_string(p) + "; ";
        // Written as a negated == because ProfileView defines just that operator.
        if (!(want.profile[p] == got.profile[p])) d += "profile" + slot;
        if (want.json[p] != got.json[p]) d += "JSON text" + slot;
        if (want.args[p] != got.args[p]) d += "option text" + slot;
    }
    return d;
}

// ---------------------------------------------------------------------------
// Last-error texts
// ---------------------------------------------------------------------------

enum class Module { Eq, Tp };

// What a call does to its module's last-error text.
struct TextRule {
    // Kept means the planted text survives, Cleared means the text reads "OK" afterwards, and
    // Written means the call puts the given text there.
    enum Kind { Kept, Cleared, Written } kind;
    std::string text; // for Written
};
// The empty text is also what run_case hands to the planting functions as the text to avoid; it
// matches neither special case, so the default failure text is planted.
const TextRule kept{TextRule::Kept, ""};
const TextRule cleared{TextRule::Cleared, ""};
// Takes the complete expected text, including a detail after the colon where there is one, as in
// "ERR_INVALID_ARG:no filter".
TextRule writes(const std::string &text) { return {TextRule::Written, text}; }

// Put a known failure text into a module's last-error text, one that differs
// from `avoid`, so that keeping, clearing and rewriting it can all be told
// apart. The failing calls used change nothing but the text.
std::string plant_eq_text(const std::string &avoid) {
    // If the default text were planted for a case that expects "ERR_BAD_SAMPLE_RATE", a call that
    // wrote nothing would pass. Such a case gets "ERR_NO_SUCH_BAND" instead, produced by asking
    // for the Q of band -1.
    if (avoid == "ERR_BAD_SAMPLE_RATE") {
        qveq_band_q(-1);
        return "ERR_NO_SUCH_BAND";
    }
    // Rate 0 is rejected, so the rate and the filter history stay as they are and only the text
    // changes.
    qveq_set_sample_rate(0);
    return "ERR_BAD_SAMPLE_RATE";
}

// The profile module's counterpart. The comparison is with the whole text, so a case expecting
// "ERR_FIELD_INVALID:AudioBitrate" still gets "ERR_INVALID_ARG" planted;
// TextsFromTheLibrarysOwnStorage counts on that value.
std::string plant_tp_text(const std::string &avoid) {
    if (avoid == "ERR_INVALID_ARG") {
        // Slot -1 does not exist, so nothing is destroyed.
        qvtp_profile_destroy(-1);
        return "ERR_NO_SUCH_PROFILE";
    }
    qvtp_profile_from_json(nullptr);
    return "ERR_INVALID_ARG";
}

// Gives the text a module should show after the call, given the rule of the case and the text
// planted before it.
std::string expected_text(const TextRule &rule, const std::string &planted) {
    switch (rule.kind) {
    case TextRule::Kept:
        return planted;
    case TextRule::Cleared:
        // A call that succeeds and clears the text leaves the word "OK", not an empty string.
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
    Module module; // whose last-error text the call may touch; the other's stays
    // For a text of kind Written it is also the text that planting avoids.
    TextRule text;
    std::function<void()> call;                  // makes the call, checks its result
    // Receives the snapshot taken before the call and edits it into the expected state. Left
    // empty, it means that nothing may change.
    std::function<void(Snapshot &)> effect = {}; // the documented change, if any
};

// An assertion that fails in here ends this case alone; run_cases goes on with the next one.
void run_case(const Case &c) {
    // Adds the description of the case to each failure reported while this function runs,
    // including those raised inside c.call().
    SCOPED_TRACE(c.what);
    Snapshot want = take_snapshot();
    // The effect runs before the texts are planted, so library functions it calls, such as
    // qvtp_profile_field_name, cannot disturb them.
    if (c.effect) c.effect(want);
    const std::string eq_planted = plant_eq_text(c.text.text);
    // Both modules are planted with the same text to avoid, although the case concerns one of
    // them. For the other module this merely picks which of two known texts has to survive.
    const std::string tp_planted = plant_tp_text(c.text.text);
    // Makes sure that planting worked. Otherwise a text left over from an earlier case could be
    // taken for the result of this one.
    ASSERT_EQ(qveq_last_error(), eq_planted);
    ASSERT_EQ(qvtp_last_error(), tp_planted);
    c.call();
    const bool eq = c.module == Module::Eq;
    // Read before the second snapshot, whose getters write the profile module's text when they
    // meet a free slot. The module not named by the case must still show its planted text.
    EXPECT_EQ(qveq_last_error(), eq ? expected_text(c.text, eq_planted) : eq_planted);
    EXPECT_EQ(qvtp_last_error(), eq ? tp_planted : expected_text(c.text, tp_planted));
    // With an effect, this also catches a call that failed to make the expected change, not just
    // one that changed too much.
    const std::string diff = differences(want, take_snapshot());
    EXPECT_TRUE(diff.empty()) << "also changed: " << diff;
}

// The cases share the library state, so each starts from whatever the previous one left. Order in
// the list is therefore part of a test.
void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) run_case(c);
}

void clear_profiles() {
    // Destroying a free slot fails and changes nothing but the last-error text, so the result is
    // ignored.
    for (int32_t p = 0; p < kSlots; ++p) qvtp_profile_destroy(p);
}

// The equalizer engaged at 48000 Hz with history; profile 0 ("alpha", with
// an invalid FormatQuality) and profile 2 ("beta", with an invalid
// AudioSampleRate) live with exported JSON and option texts, slot 1 and
// slots 3 to 63 free; a warning in the log.
class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_profiles();
        // Fills the whole table once, so that each slot is live when it is exported and its two
        // buffer addresses can be recorded. The assertion on p also confirms that creation takes
        // the lowest free slot, which the rest of SetUp and several tests rely on.
        for (int32_t p = 0; p < kSlots; ++p) {
            ASSERT_EQ(qvtp_profile_create(nullptr), p);
            g_json_at[p] = qvtp_profile_to_json(p);
            g_args_at[p] = qvtp_profile_to_ffmpeg_args(p);
            ASSERT_NE(g_json_at[p], nullptr);
            ASSERT_NE(g_args_at[p], nullptr);
        }
        // Empties the table again so that the next three creations land in slots 0, 1 and 2.
        clear_profiles();
        ASSERT_EQ(qvtp_profile_create("alpha"), 0);
        // A placeholder that pushes "beta" into slot 2. Once destroyed, it leaves a free slot
        // between two live ones, which tests use as an index that is in range but names no
        // profile.
        ASSERT_EQ(qvtp_profile_create("scratch"), 1);
        ASSERT_EQ(qvtp_profile_create("beta"), 2);
        g_scratch_name = qvtp_profile_get(1, "ProfileName");
        ASSERT_EQ(qvtp_profile_destroy(1), OK);
        ASSERT_EQ(qvtp_profile_set(0, "FormatCreator", "mkv"), OK);
        ASSERT_EQ(qvtp_profile_set(0, "AudioBitrate", "128000"), OK);
        // A FormatQuality that does not parse is stored and flagged invalid, yet the call returns
        // OK. AudioSampleRate below returns ERR_FIELD_INVALID for the same situation, and its text
        // is stored as well.
        ASSERT_EQ(qvtp_profile_set(0, "FormatQuality", "abc"), OK);
        ASSERT_EQ(qvtp_profile_set(2, "AudioSampleRate", "12k"), ERR_FIELD_INVALID);
        // Exported after the fields are set, so both buffers hold texts that match the profiles. A
        // rejected call that touched them would show in the next snapshot.
        for (int32_t p : {0, 2}) {
            ASSERT_NE(qvtp_profile_to_json(p), nullptr);
            ASSERT_NE(qvtp_profile_to_ffmpeg_args(p), nullptr);
        }

        // Drops the warning that the invalid AudioSampleRate above has logged, so that the log
        // ends up holding just the clamp warning made below.
        qv_clear_warnings();
        ASSERT_EQ(qveq_set_sample_rate(48000), OK);
        // Gives the bands gains other than zero before audio runs through them.
        ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
        ASSERT_EQ(qveq_set_gain(7, 30.0), OK); // a clamp warning in the log
        float warmup[64];
        // The samples run through -0.5, -0.25, 0, 0.25, 0.5 and repeat. This leaves values in the
        // filter history, so a call that clears it becomes visible.
        for (int i = 0; i < 64; ++i) warmup[i] = 0.25f * static_cast<float>(i % 5 - 2);
        // 32 frames of 2 channels use up the 64 samples.
        ASSERT_EQ(qveq_process_f32(warmup, 32, 2), OK);
    }
    // The library functions take no handle, so their state outlives the fixture object. Profiles,
    // preset, sample rate and warning log are put to fixed values here for whichever test runs
    // next in the process.
    void TearDown() override {
        clear_profiles();
        qveq_set_preset("PS_none");
        qveq_set_sample_rate(44100);
        qv_clear_warnings();
    }
};

// Bands run from 0 to 7, so -1 and 8 are the nearest indexes outside.
const int32_t kBadBands[] = {-1, 8, 9, kMinI, kMaxI};
// Presets run from 0 to 15.
const int32_t kBadPresets[] = {-1, 16, kMinI, kMaxI};
// 384000 is the highest rate accepted, see EqualizerSampleRateLimits, so 384001 is the first one
// too high.
const int32_t kBadRates[] = {0, -1, 384001, kMinI, kMaxI};
// 1 to 8 channels are accepted.
const int32_t kBadChannels[] = {0, -1, 9, kMinI, kMaxI};
// Finite gains are missing on purpose: however large, they are clamped rather than rejected. -kNaN
// is a NaN with the other sign bit.
const double kBadGains[] = {kNaN, -kNaN, kInf, -kInf};

// Names no preset has: wrong case, blanks, truncations, bytes that are not
// text, a long one.
const std::vector<std::string> &bad_preset_names() {
    // \x63 is the letter c. Written plainly after \xB6 it would be read as one more hex digit of
    // that escape.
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
        // Band 9 does not exist either, so the expected text also fixes the order of the tests:
        // the preset index is judged before the band.
        cases.push_back({"qveq_preset_gain(" + std::to_string(p) + ", 9)", Module::Eq,
                         writes("ERR_NO_SUCH_PRESET"),
                         [p] { EXPECT_EQ(qveq_preset_gain(p, 9), 0.0); }});
    }
    // The preset_gain case uses the valid preset 3 here, so this time the band is the argument to
    // blame.
    for (int32_t b : kBadBands) {
        const std::string arg = "(" + std::to_string(b) + ")";
        cases.push_back({"qveq_preset_gain(3, " + std::to_string(b) + ")", Module::Eq,
                         writes("ERR_NO_SUCH_BAND"),
                         [b] { EXPECT_EQ(qveq_preset_gain(3, b), 0.0); }});
        cases.push_back({"qveq_band_center_hz" + arg, Module::Eq, writes("ERR_NO_SUCH_BAND"),
                         [b] { EXPECT_EQ(qveq_band_center_hz(b), 0.0); }});
        cases.push_back({"qveq_band_q" + arg, Module::Eq, writes("ERR_NO_SUCH_BAND"),
                         [b] { EXPECT_EQ(qveq_band_q(b), 0.0); }});
        // 0.0 is also a perfectly ordinary gain, so a caller can tell failure from a flat band by
        // the last-error text alone.
        cases.push_back({"qveq_get_gain" + arg, Module::Eq, writes("ERR_NO_SUCH_BAND"),
                         [b] { EXPECT_EQ(qveq_get_gain(b), 0.0); }});
        // The failure value is -1, which is not a band type; qveq_set_band rejects it as one.
        cases.push_back({"qveq_band_type" + arg, Module::Eq, writes("ERR_NO_SUCH_BAND"),
                         [b] { EXPECT_EQ(qveq_band_type(b), -1); }});
        // The second round adds a NaN gain, which on a valid band would give ERR_INVALID_ARG. The
        // band error has to win.
        for (double g : {1.0, kNaN})
            cases.push_back({"qveq_set_gain" + arg, Module::Eq, writes("ERR_NO_SUCH_BAND"),
                             [b, g] { EXPECT_EQ(qveq_set_gain(b, g), ERR_NO_SUCH_BAND); }});
        // The band is tested before every other argument.
        for (int32_t type : {QVEQ_BAND_LOW_SHELF, -1})
            cases.push_back({"qveq_set_band" + arg + " type " + std::to_string(type), Module::Eq,
                             writes("ERR_NO_SUCH_BAND"), [b, type] {
                                 // With type -1 the frequency becomes NaN too, so three arguments
                                 // are bad at once and the band still decides the result.
                                 EXPECT_EQ(qveq_set_band(b, type, type < 0 ? kNaN : 80.0, 0.7, 6.0),
                                           ERR_NO_SUCH_BAND);
                             }});
    }
    // This function takes the band unsigned, so -1 arrives as 0xFFFFFFFF. The six output pointers
    // are null as well, which shows that the band is tested before them.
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
    // The infinities are rejected although huge finite gains are clamped: 1e300 is stored as 24,
    // infinity gives ERR_INVALID_ARG.
    for (double g : kBadGains)
        cases.push_back({"qveq_set_gain(0, " + std::to_string(g) + ")", Module::Eq,
                         writes("ERR_INVALID_ARG"),
                         [g] { EXPECT_EQ(qveq_set_gain(0, g), ERR_INVALID_ARG); }});
    // One bad argument at a time, the others valid.
    struct Band {
        int32_t type;
        double freq, q, gain;
    };
    std::vector<Band> bands;
    // Types 0 to 4 exist, so -1 and 5 are the nearest wrong ones. The remaining values, 80 Hz, Q
    // 0.7 and 6 dB, would be accepted.
    for (int32_t type : {-1, 5, kMinI, kMaxI}) bands.push_back({type, 80.0, 0.7, 6.0});
    // A frequency has to be finite and above zero. Negative zero counts as zero, and -kDenorm is
    // the negative number closest to it. There is no upper limit to test, since
    // EqualizerExtremeBands stores kMax.
    for (double f : {0.0, -0.0, -kDenorm, -1.0, -kMax, kNaN, -kNaN, kInf, -kInf})
        bands.push_back({QVEQ_BAND_HIGH_SHELF, f, 0.7, 6.0});
    // Q may lie from 0.1 to 40 inclusive. The two nextafter values are the doubles directly below
    // 0.1 and directly above 40; the limits themselves are accepted in EqualizerExtremeBands.
    for (double q : {0.0, -0.1, std::nextafter(0.1, 0.0), std::nextafter(40.0, kInf), 1e300, kNaN,
                     kInf, -kInf})
        bands.push_back({QVEQ_BAND_PEAKING, 1000.0, q, 6.0});
    for (double g : kBadGains) bands.push_back({QVEQ_BAND_LOW_SHELF, 80.0, 0.7, g});
    for (const Band &a : bands)
        cases.push_back(
            {"qveq_set_band(2, " + std::to_string(a.type) + ", " + std::to_string(a.freq) + ", " +
                 std::to_string(a.q) + ", " + std::to_string(a.gain) + ")",
             Module::Eq, writes("ERR_INVALID_ARG"),
             [a] { EXPECT_EQ(qveq_set_band(2, a.type, a.freq, a.q, a.gain), ERR_INVALID_ARG); }});
    // NaN is the one kind of preamp that is refused. Infinities are clamped instead, unlike for
    // band gains.
    for (double db : {kNaN, -kNaN})
        cases.push_back({"qveq_set_preamp_db(" + std::to_string(db) + ")", Module::Eq,
                         writes("ERR_INVALID_ARG"),
                         [db] { EXPECT_EQ(qveq_set_preamp_db(db), ERR_INVALID_ARG); }});
    cases.push_back({"qveq_preset_index_by_name(NULL)", Module::Eq, writes("ERR_INVALID_ARG"),
                     [] { EXPECT_EQ(qveq_preset_index_by_name(nullptr), -1); }});
    // Result and text differ for a null name: the function returns ERR_NO_SUCH_PRESET while the
    // text says ERR_INVALID_ARG.
    cases.push_back({"qveq_set_preset(NULL)", Module::Eq, writes("ERR_INVALID_ARG"),
                     [] { EXPECT_EQ(qveq_set_preset(nullptr), ERR_NO_SUCH_PRESET); }});
    for (const std::string &name : bad_preset_names()) {
        cases.push_back({"qveq_preset_index_by_name(\"" + name + "\")", Module::Eq,
                         writes("ERR_NO_SUCH_PRESET"),
                         [name] { EXPECT_EQ(qveq_preset_index_by_name(name.c_str()), -1); }});
        // A name that is merely unknown gives the same result as a null one, but here the text
        // says ERR_NO_SUCH_PRESET.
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
    // A null buffer is refused even for 0 frames, and 0 frames do not excuse a wrong channel
    // count. A valid buffer with 0 frames and a valid channel count is left out because it does
    // not belong among the rejected calls.
    std::vector<Args> args = {{true, 1, 1},      {true, 0, 1},  {false, -1, 1},
                              {false, kMinI, 2}, {false, 0, 0}, {false, -1, 0}};
    for (int32_t ch : kBadChannels) args.push_back({false, 1, ch});
    // The buffer holds 16 samples, so with kMaxI frames the call has to be refused before it reads
    // or writes a single one of them.
    for (int32_t ch : kBadChannels) args.push_back({false, kMaxI, ch});
    for (const Args &a : args) {
        const std::string what = std::string(name) + "(" + (a.null ? "NULL" : "buf") + ", " +
                                 std::to_string(a.frames) + ", " + std::to_string(a.channels) + ")";
        cases.push_back({what, Module::Eq, writes("ERR_INVALID_ARG"), [a, process] {
                             Sample buf[16];
                             // Runs from -7 to 38 in steps of 3 and never hits 0, so a buffer that
                             // was merely zeroed would be noticed too.
                             for (int i = 0; i < 16; ++i) buf[i] = static_cast<Sample>(i * 3 - 7);
                             Sample copy[16];
                             std::memcpy(copy, buf, sizeof buf);
                             EXPECT_EQ(process(a.null ? nullptr : buf, a.frames, a.channels),
                                       ERR_INVALID_ARG);
                             // Compared as bytes, so that for float buffers even a change of sign
                             // on a zero would count.
                             EXPECT_EQ(std::memcmp(copy, buf, sizeof buf), 0);
                         }});
    }
}

TEST_F(Hostile, EqualizerRejectedBuffers) {
    std::vector<Case> cases;
    struct Curve {
        // These say whether the pointer is passed or replaced by null.
        bool freq, db;
        int32_t n;
    };
    // Null pointers are refused even with a count of 0. The last entry combines a null pointer
    // with a negative count.
    for (const Curve &a : {Curve{false, true, 4}, Curve{true, false, 4}, Curve{false, false, 0},
                           Curve{true, true, -1}, Curve{true, true, kMinI}, Curve{false, true, -1}})
        cases.push_back({std::string("qveq_response_db_array(") + (a.freq ? "freq" : "NULL") +
                             ", " + (a.db ? "db" : "NULL") + ", " + std::to_string(a.n) + ")",
                         Module::Eq, writes("ERR_INVALID_ARG"), [a] {
                             const double freq[4] = {20.0, 100.0, 1000.0, 1e4};
                             // A marker value: if any element were written before the arguments
                             // had all been tested, it would no longer read -7.
                             double db[4] = {-7, -7, -7, -7};
                             EXPECT_EQ(qveq_response_db_array(a.freq ? freq : nullptr,
                                                              a.db ? db : nullptr, a.n),
                                       ERR_INVALID_ARG);
                             for (double x : db) EXPECT_EQ(x, -7.0) << "nothing is written";
                         }});
    // The sample type is spelled out so that the buffer inside the template matches the function
    // that is passed.
    add_rejected_processing<float>(cases, "qveq_process_f32", qveq_process_f32);
    add_rejected_processing<int16_t>(cases, "qveq_process_s16", qveq_process_s16);
    // Leaves out one of the six output pointers at a time on the valid band 3. The other five
    // point to marked values, so writing results before testing all the pointers would show.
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
        // What qveq_get_gain has to return afterwards, compared bit by bit.
        double gain, stored;
    };
    // A value within +-24 dB is stored exactly as given, down to the sign of -0.0 and the smallest
    // denormal. The last entry is the double just below -24, which already counts as out of range.
    const Gain gains[] = {{0, 1e300, 24.0},        {3, -kMax, -24.0},
                          {7, kMax, 24.0},         {1, kDenorm, kDenorm},
                          {2, -kDenorm, -kDenorm}, {4, -0.0, -0.0},
                          {5, 24.0, 24.0},         {6, std::nextafter(-24.0, -kInf), -24.0}};
    std::vector<Case> cases;
    for (const Gain &g : gains) {
        // The limits themselves are in range, so the 24.0 entry is stored without a warning.
        const bool clamped = g.gain < -24.0 || g.gain > 24.0;
        cases.push_back(
            {"qveq_set_gain(" + std::to_string(g.band) + ", " + std::to_string(g.gain) + ")",
             Module::Eq, cleared, [g] { EXPECT_EQ(qveq_set_gain(g.band, g.gain), OK); },
             [g, clamped](Snapshot &s) {
                 s.gain[g.band] = bits(g.stored);
                 // An accepted gain leaves the equalizer engaged. The filter history is not
                 // mentioned here because it has to stay.
                 s.bypassed = 0;
                 if (clamped) {
                     // kMax printed with %.3f needs over 300 digits, so snprintf cuts the message
                     // to 95 characters; the log entry has to end at the same place. The value
                     // just below -24 rounds in print and gives "gain clamp band6 -24.000 ->
                     // [-24,24]".
                     char w[96];
                     std::snprintf(w, sizeof w, "gain clamp band%d %.3f -> [-24,24]", g.band,
                                   g.gain);
                     s.warnings.emplace_back(w);
                 }
             }});
    }
    run_cases(cases);
}

// Frequencies of any size and Q at its limits are accepted; a gain beyond
// +-24 dB is clamped as by qveq_set_gain.
TEST_F(Hostile, EqualizerExtremeBands) {
    struct Band {
        int32_t band, type;
        double freq, q, gain, stored_gain;
    };
    // Frequencies run from the smallest denormal to kMax, and 24000 is half the fixture's sample
    // rate. Q takes both its limits, and the five band types appear once each.
    const Band bands[] = {{0, QVEQ_BAND_PEAKING, kDenorm, 0.1, -kMax, -24.0},
                          {1, QVEQ_BAND_LOW_SHELF, kMax, 40.0, 1e300, 24.0},
                          {2, QVEQ_BAND_HIGH_SHELF, 24000.0, 0.1, -0.0, -0.0},
                          {3, QVEQ_BAND_LOW_PASS, 1e-300, 40.0, kMax, 24.0},
                          {4, QVEQ_BAND_HIGH_PASS, 1e300, 0.7, 24.0, 24.0}};
    std::vector<Case> cases;
    for (const Band &a : bands) {
        const bool clamped = a.gain < -24.0 || a.gain > 24.0;
        cases.push_back({"qveq_set_band(" + std::to_string(a.band) + ", " + std::to_string(a.type) +
                             ", " + std::to_string(a.freq) + ", " + std::to_string(a.q) + ", " +
                             std::to_string(a.gain) + ")",
                         Module::Eq, cleared,
                         [a] {
                             EXPECT_EQ(qveq_set_band(a.band, a.type, a.freq, a.q, a.gain), OK);
                             // Settings this extreme must still give filters whose response is a
                             // number. Asking for it keeps the last-error text, so the "OK" left
                             // by qveq_set_band is still there when run_case checks.
                             for (double f : {0.0, 20.0, 1000.0, 23999.0})
                                 EXPECT_FALSE(std::isnan(qveq_response_db(f))) << f;
                         },
                         [a, clamped](Snapshot &s) {
                             s.type[a.band] = a.type;
                             // Frequency and Q have to read back unchanged, even beyond half the
                             // sample rate. The gain is the one value that may be adjusted.
                             s.freq[a.band] = bits(a.freq);
                             s.q[a.band] = bits(a.q);
                             s.gain[a.band] = bits(a.stored_gain);
                             s.bypassed = 0;
                             if (clamped) {
                                 char w[96];
                                 std::snprintf(w, sizeof w, "gain clamp band%d %.3f -> [-24,24]",
                                               a.band, a.gain);
                                 s.warnings.emplace_back(w);
                             }
                         }});
    }
    run_cases(cases);
}

// Any preamp but NaN is accepted, clamped to -96..24 with a warning; the
// automatic preamp takes any int32_t for on.
TEST_F(Hostile, EqualizerExtremePreamps) {
    struct Preamp {
        double db, stored;
    };
    // -0.0 reads back as 0.0 here, whereas a band gain keeps its sign. -kDenorm is stored
    // untouched, so small negative values are not flushed to zero. -96 and 24 are in range; the
    // double just above 24 is clamped.
    const Preamp preamps[] = {{kInf, 24.0},   {-kInf, -96.0}, {kMax, 24.0},
                              {-kMax, -96.0}, {-0.0, 0.0},    {-kDenorm, -kDenorm},
                              {-96.0, -96.0}, {24.0, 24.0},   {std::nextafter(24.0, kInf), 24.0}};
    std::vector<Case> cases;
    for (const Preamp &p : preamps) {
        const bool clamped = p.db < -96.0 || p.db > 24.0;
        cases.push_back({"qveq_set_preamp_db(" + std::to_string(p.db) + ")", Module::Eq, cleared,
                         [p] { EXPECT_EQ(qveq_set_preamp_db(p.db), OK); },
                         [p, clamped](Snapshot &s) {
                             s.preamp = bits(p.stored);
                             if (clamped) {
                                 // Infinity goes through the same format as a number, while kMax
                                 // is again cut to 95 characters.
                                 char w[96];
                                 std::snprintf(w, sizeof w, "preamp clamp %.3f -> [-96,24]", p.db);
                                 s.warnings.emplace_back(w);
                             }
                         }});
    }
    // The fixture's PS_rock with band 7 at +24 dB peaks well above 0 dB.
    const double peak = qveq_peak_gain_db();
    ASSERT_GT(peak, 0.0);
    // Any nonzero value switches the automatic preamp on and reads back as 1.
    for (int32_t on : {1, -1, kMinI, kMaxI})
        cases.push_back({"qveq_set_auto_preamp(" + std::to_string(on) + ")", Module::Eq, cleared,
                         [on] { qveq_set_auto_preamp(on); },
                         [peak](Snapshot &s) {
                             s.auto_preamp = 1;
                             // The automatic preamp cancels the peak: a peak of 10 dB would give
                             // -10 dB. It replaces the value that the last manual case stored.
                             s.preamp = bits(-peak);
                         }});
    run_cases(cases);
    // The queries fail never and keep an older text.
    run_cases({{"qveq_peak_gain_db()", Module::Eq, kept,
                [peak] { EXPECT_EQ(qveq_peak_gain_db(), peak); }},
               {"qveq_preamp_db()", Module::Eq, kept, [] { qveq_preamp_db(); }},
               {"qveq_auto_preamp()", Module::Eq, kept, [] { qveq_auto_preamp(); }}});
}

TEST_F(Hostile, EqualizerSampleRateLimits) {
    std::vector<Case> cases;
    // 1 and 384000 are the two ends of the accepted range.
    for (int32_t r : {1, 2, 19200, 384000})
        cases.push_back({"qveq_set_sample_rate(" + std::to_string(r) + ")", Module::Eq, cleared,
                         [r] { EXPECT_EQ(qveq_set_sample_rate(r), OK); },
                         [r](Snapshot &s) {
                             // A real change of rate clears the history; setting the current rate
                             // again keeps it. The comparison has to come before s.rate is
                             // overwritten in the next statement.
                             if (r != s.rate) s.history = {};
                             s.rate = r;
                         }});
    run_cases(cases);
}

// The documented effect of qveq_set_sample_rate(rate) and then an accepted
// processing call of `samples` on the snapshot's state: the equalizer model
// runs them from the snapshot's settings and history.
template <typename Sample>
void set_rate_and_process(Snapshot &s, int32_t rate, std::vector<Sample> samples,
                          int32_t channels) {
    // Starts from the history in the snapshot, so consecutive cases carry the filter state on just
    // as the library does.
    eqmodel::Cascade cascade;
    // The arrays are copied by size below, so a model with another layout has to stop the build
    // instead of copying too much or too little.
    static_assert(sizeof cascade.x1 == sizeof s.history.x1, "one history layout");
    std::memcpy(cascade.x1, s.history.x1, sizeof cascade.x1);
    std::memcpy(cascade.x2, s.history.x2, sizeof cascade.x2);
    std::memcpy(cascade.y1, s.history.y1, sizeof cascade.y1);
    std::memcpy(cascade.y2, s.history.y2, sizeof cascade.y2);
    // Compares with the old rate, so it has to come before s.rate is replaced.
    if (rate != s.rate) cascade.clear_history();
    s.rate = rate;
    // 16 samples make 16, 8 or 2 frames for 1, 2 or 8 channels.
    const int32_t frames = static_cast<int32_t>(samples.size()) / channels;
    // When bypassed, or with no frames, processing leaves the history alone, so the model is not
    // run at all.
    if (!s.bypassed && frames > 0) {
        eqmodel::Band bands[eqmodel::kBands];
        for (int b = 0; b < eqmodel::kBands; ++b) {
            bands[b].type = s.type[b];
            // Undoes bits(): the snapshot holds bit patterns, and copying them back restores the
            // exact doubles, signs of zero included.
            std::memcpy(&bands[b].freq_hz, &s.freq[b], sizeof(double));
            std::memcpy(&bands[b].q, &s.q[b], sizeof(double));
            std::memcpy(&bands[b].gain_db, &s.gain[b], sizeof(double));
        }
        double preamp_db;
        std::memcpy(&preamp_db, &s.preamp, sizeof preamp_db);
        // The filters are designed for the new rate, not for the one the snapshot came with.
        cascade.design(bands, rate, eqmodel::preamp_factor(preamp_db));
        // The two run functions take different sample types, so the branch that does not fit has
        // to be discarded at compile time. `samples` was passed by value: the model overwrites its
        // own copy, and just the history is used afterwards.
        if constexpr (std::is_same_v<Sample, float>)
            eqmodel::run_f32(cascade, samples.data(), frames, channels);
        else
            eqmodel::run_s16(cascade, samples.data(), frames, channels);
    }
    // Done even when nothing was processed, so that a history cleared by the change of rate
    // reaches the snapshot. It is later compared byte for byte, so model and library have to round
    // alike in every step.
    std::memcpy(s.history.x1, cascade.x1, sizeof cascade.x1);
    std::memcpy(s.history.x2, cascade.x2, sizeof cascade.x2);
    std::memcpy(s.history.y1, cascade.y1, sizeof cascade.y1);
    std::memcpy(s.history.y2, cascade.y2, sizeof cascade.y2);
}

// Non-finite samples come out as 0, everything else stays finite or
// saturates; at the limits of the sample rate as well.
TEST_F(Hostile, EqualizerHostileSamples) {
    const float finf = std::numeric_limits<float>::infinity();
    const float fden = std::numeric_limits<float>::denorm_min();
    const float fmax = std::numeric_limits<float>::max();
    // 16 samples, a number divisible by each channel count used below, so none is left over. They
    // mix non-finite values, denormals, both zeros and the largest floats.
    const std::vector<float> f32 = {std::nanf(""), finf,  -finf, fden,   -fden,  1.0f,
                                    -1.0f,         0.0f,  -0.0f, 1e-20f, 1e-30f, 0.5f,
                                    fmax,          -fmax, 1.0f,  -1.0f};
    const std::vector<int16_t> s16 = {
        INT16_MIN, INT16_MAX, INT16_MIN, INT16_MAX, 0,         -1,        1,         0,
        INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN};
    std::vector<Case> cases;
    // Six cases run at each rate. The first one changes the rate and starts with a clear history;
    // the other five go on from what the one before left behind.
    for (int32_t rate : {1, 8000, 48000, 384000}) {
        for (int32_t channels : {1, 2, 8}) {
            const std::string at =
                std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch";
            cases.push_back({"qveq_process_f32 " + at, Module::Eq, cleared,
                             [rate, channels, f32] {
                                 // Setting the rate is part of the case because the effect models
                                 // both steps together. Both calls succeed, so the text ends up
                                 // cleared.
                                 ASSERT_EQ(qveq_set_sample_rate(rate), OK);
                                 // Processing happens in place, so it works on a copy and the
                                 // input remains available for the comparison below.
                                 std::vector<float> buf = f32;
                                 const int32_t frames = static_cast<int32_t>(buf.size()) / channels;
                                 ASSERT_EQ(qveq_process_f32(buf.data(), frames, channels), OK);
                                 for (std::size_t i = 0; i < buf.size(); ++i) {
                                     EXPECT_FALSE(std::isnan(buf[i])) << i;
                                     // Decided by the input at the same position: a NaN or an
                                     // infinity has to come out as exactly 0, even when the
                                     // filters still ring from earlier samples.
                                     if (!std::isfinite(f32[i])) {
                                         EXPECT_EQ(buf[i], 0.0f) << i;
                                     }
                                 }
                             },
                             [rate, channels, f32](Snapshot &s) {
                                 set_rate_and_process(s, rate, f32, channels);
                             }});
            cases.push_back({"qveq_process_s16 " + at, Module::Eq, cleared,
                             [rate, channels, s16] {
                                 ASSERT_EQ(qveq_set_sample_rate(rate), OK);
                                 std::vector<int16_t> buf = s16;
                                 const int32_t frames = static_cast<int32_t>(buf.size()) / channels;
                                 ASSERT_EQ(qveq_process_s16(buf.data(), frames, channels), OK);
                                 // Output saturates at -32767, so -32768 must not come out
                                 // although the input contains it.
                                 for (int16_t v : buf) EXPECT_GE(v, -32767);
                             },
                             [rate, channels, s16](Snapshot &s) {
                                 set_rate_and_process(s, rate, s16, channels);
                             }});
        }
    }
    run_cases(cases);
}

TEST_F(Hostile, ResponseAtHostileFrequencies) {
    // The reference for frequencies that are treated as 0 Hz. It is read with the fixture's
    // settings, which the queries below do not change.
    const double at_zero = qveq_response_db(0.0);
    struct Freq {
        double hz;
        bool like_zero; // otherwise 0.0 dB, the answer for an unusable frequency
    };
    // -0.0 and the smallest denormal count as 0 Hz, whereas the same denormal with a minus sign is
    // negative and gives 0.0 dB. 1e308 and kMax are finite but too large to evaluate and also give
    // 0.0 dB.
    const Freq freqs[] = {{kNaN, false},   {-kNaN, false},    {kInf, false},  {-kInf, false},
                          {-1.0, false},   {-kDenorm, false}, {-kMax, false}, {-0.0, true},
                          {kDenorm, true}, {1e308, false},    {kMax, false}};
    std::vector<Case> cases;
    for (const Freq &f : freqs)
        cases.push_back(
            {"qveq_response_db(" + std::to_string(f.hz) + ")", Module::Eq, kept, [f, at_zero] {
                 const double r = qveq_response_db(f.hz);
                 // An exact comparison: a tiny frequency has to give the very same double as 0 Hz.
                 // An unusable one gives 0.0 without touching the last-error text.
                 EXPECT_EQ(r, f.like_zero ? at_zero : 0.0);
             }});
    run_cases(cases);
}

// Frequencies whose angle on the unit circle overflows used to come out NaN.
TEST_F(Hostile, ResponseIsNeverNaNForAFiniteFrequency) {
    // The angle depends on the ratio of frequency to sample rate, so it overflows earliest at 1
    // Hz.
    for (int32_t rate : {1, 44100, 384000}) {
        ASSERT_EQ(qveq_set_sample_rate(rate), OK);
        // Multiplies by 3.7 until the value overflows to infinity, which ends the loop. That makes
        // some 540 frequencies spread over the whole range of a double.
        for (double f = 1.0; std::isfinite(f); f *= 3.7)
            EXPECT_FALSE(std::isnan(qveq_response_db(f))) << f << " Hz at " << rate << " Hz";
        // The steps of the sweep do not land on the largest double, so it is tested separately.
        EXPECT_FALSE(std::isnan(qveq_response_db(kMax)));
    }
}

// A parametric text the equalizer refuses changes nothing, warnings
// included; one it takes sets the layout even from the library's own
// storage, and its warnings stop where the log is full.
TEST_F(Hostile, EqualizerParametricTexts) {
    // The digits alone exceed the bound of 65536 bytes, so the length is what gets it refused, not
    // the number.
    const std::string huge_number =
        "Filter: ON PK Fc 1" + std::string(70000, '0') + " Hz Gain 1 dB Q 1";
    // Fits within the bound, but a 1 with 1000 zeros is far beyond the range of a double. The line
    // therefore does not count as a filter, and none is left.
    const std::string long_number =
        "Filter: ON PK Fc 1" + std::string(1000, '0') + " Hz Gain 1 dB Q 1";
    const std::string line = "Filter: ON PK Fc 100 Hz Gain 1 dB Q 1\n";
    struct Refused {
        std::string what;
        // A function instead of a pointer because some texts are the library's own: the last-error
        // text has to be the one run_case has just planted.
        std::function<const char *()> text; // evaluated right before the call
        std::string error;
    };
    // Exactly 65536 bytes without a terminator. The search for the end has to stop at the bound,
    // since the next byte lies outside the vector.
    const std::vector<char> unterminated(65536, 'F');
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += line;
    // One byte less, so together with its terminator it fits the bound exactly and is judged by
    // its content.
    const std::string garbage_at_bound(65535, '\xFF');
    // The length is given because of the embedded zero bytes. Read as a C string the text ends
    // after the first letter.
    const std::string utf16("F\0i\0l\0t\0e\0r\0", 12);
    const std::vector<Refused> refused = {
        {"NULL", [] { return nullptr; }, "ERR_INVALID_ARG"},
        {"65536 bytes without a NUL", [&] { return unterminated.data(); },
         "ERR_INVALID_ARG:text of 65536 bytes or more"},
        {"a 70000-digit frequency, past the bound", [&] { return huge_number.c_str(); },
         "ERR_INVALID_ARG:text of 65536 bytes or more"},
        {"a 1000-digit frequency, not understood", [&] { return long_number.c_str(); },
         "ERR_INVALID_ARG:no filter"},
        {"65535 bytes that are not text", [&] { return garbage_at_bound.c_str(); },
         "ERR_INVALID_ARG:no filter"},
        {"UTF-16", [&] { return utf16.c_str(); }, "ERR_INVALID_ARG:no filter"},
        {"nine active filters", [&] { return nine.c_str(); },
         "ERR_INVALID_ARG:9 active filters, at most 8"},
        {"a Q that underflows to 0", [] { return "Filter: ON PK Fc 1 Hz Gain 1 dB Q 1e-999"; },
         "ERR_INVALID_ARG:line 1: Q 1e-999 is outside 0.1..40"},
        {"its own last-error text", [] { return qveq_last_error(); }, "ERR_INVALID_ARG:no filter"},
        {"a warning", [] { return qv_warning(0); }, "ERR_INVALID_ARG:no filter"},
    };
    std::vector<Case> cases;
    // These come first and change nothing, so the cases after them still find the fixture's layout
    // and its single warning. A refused text logs no warning for the lines it contains either.
    for (const Refused &r : refused)
        cases.push_back({"qveq_load_parametric(" + r.what + ")", Module::Eq, writes(r.error),
                         [r] { EXPECT_EQ(qveq_load_parametric(r.text()), ERR_INVALID_ARG); }});
    // The fixture's layout (PS_rock, band 7 clamped to +24 dB) written and
    // read back straight from the library's buffer: nothing changes, the
    // history neither.
    cases.push_back({"qveq_load_parametric(qveq_format_parametric())", Module::Eq, cleared,
                     [] { EXPECT_EQ(qveq_load_parametric(qveq_format_parametric()), OK); }});
    cases.push_back({"qveq_format_parametric()", Module::Eq, cleared,
                     [] { EXPECT_NE(qveq_format_parametric(), nullptr); }});
    // A filter after 65000 bytes of lines not understood: one warning per
    // line until the log holds 64.
    std::string noisy;
    // A line has 13 bytes, so the loop stops after 5000 lines at exactly 65000 bytes. The filter
    // line adds 23, which keeps the text below 65536.
    for (int i = 0; noisy.size() < 65000; ++i) noisy += "Delay: 10 ms\n";
    noisy += "Filter: ON HP Fc 30 Hz\n";
    cases.push_back({"qveq_load_parametric(5000 lines not understood, then a filter)", Module::Eq,
                     cleared, [noisy] { EXPECT_EQ(qveq_load_parametric(noisy.c_str()), OK); },
                     [](Snapshot &s) {
                         // The one active filter goes into band 0. The other bands go back to
                         // their default type, frequency and Q with a gain of 0 dB, so nothing of
                         // the fixture's preset remains.
                         for (int b = 0; b < 8; ++b) {
                             const eqmodel::Band d = eqmodel::default_band(b);
                             s.type[b] = b == 0 ? QVEQ_BAND_HIGH_PASS : d.type;
                             s.freq[b] = bits(b == 0 ? 30.0 : d.freq_hz);
                             // The text gives no Q for the filter, and 0.71 is used in its place.
                             s.q[b] = bits(b == 0 ? 0.71 : d.q);
                             s.gain[b] = bits(0.0);
                         }
                         for (int n = 1; s.warnings.size() < 64; ++n)
                             s.warnings.push_back("parametric line " + std::to_string(n) +
                                                  " not understood: Delay: 10 ms");
                     }});
    run_cases(cases);
}

// ---------------------------------------------------------------------------
// Profiles: rejected arguments change nothing but the text
// ---------------------------------------------------------------------------

// Indexes that name no profile: out of range, and the free slots 1 and 63.
const int32_t kNoProfile[] = {-1, 1, 63, 64, kMinI, kMaxI};

// Names no field has: wrong case, blanks, near misses, "FileType" (a member
// of the JSON text but no field), bytes that are not text, a long one.
const std::vector<std::string> &bad_field_names() {
    // Static, so the strings live until the program ends. ProfileFieldNamesThatNameNoField keeps
    // plain pointers into them inside its cases.
    static const std::vector<std::string> names = {
        "",           "profilename",        "PROFILENAME", "ProfileName ",   " ProfileName",
        "ProfileNam", "ProfileNamee",       "FileType",    "AudioBitrate\n", "Profile\xC3\xA9",
        "\xFF",       std::string(300, 'A')};
    return names;
}

TEST_F(Hostile, ProfileIndexesThatNameNoProfile) {
    std::vector<Case> cases;
    for (int32_t p : kNoProfile) {
        // The parenthesis stays open so that further arguments can be appended to it.
        const std::string arg = "(" + std::to_string(p);
        const TextRule no_profile = writes("ERR_NO_SUCH_PROFILE");
        cases.push_back({"qvtp_profile_destroy" + arg + ")", Module::Tp, no_profile,
                         [p] { EXPECT_EQ(qvtp_profile_destroy(p), ERR_NO_SUCH_PROFILE); }});
        // A valid name, a null one and an unknown one: the result is the same, so the profile
        // index is tested before the field. The cast gives the list one common type.
        for (const char *field : {"ProfileName", static_cast<const char *>(nullptr), "nope"}) {
            const std::string args = arg + ", " + (field ? field : "NULL") + ")";
            cases.push_back({"qvtp_profile_set" + args, Module::Tp, no_profile, [p, field] {
                                 EXPECT_EQ(qvtp_profile_set(p, field, "x"), ERR_NO_SUCH_PROFILE);
                             }});
            cases.push_back({"qvtp_profile_get" + args, Module::Tp, no_profile,
                             [p, field] { EXPECT_EQ(qvtp_profile_get(p, field), nullptr); }});
            cases.push_back({"qvtp_profile_field_valid" + args, Module::Tp, no_profile,
                             [p, field] { EXPECT_EQ(qvtp_profile_field_valid(p, field), 0); }});
        }
        // This getter reports failure by returning 0 and leaves the last-error text alone, unlike
        // the others in this loop.
        cases.push_back({"qvtp_profile_parsed_uint" + arg + ")", Module::Tp, kept,
                         [p] { EXPECT_EQ(qvtp_profile_parsed_uint(p, "AudioBitrate"), 0u); }});
        cases.push_back({"qvtp_profile_file_type" + arg + ")", Module::Tp, no_profile,
                         [p] { EXPECT_EQ(qvtp_profile_file_type(p), nullptr); }});
        cases.push_back({"qvtp_profile_validate" + arg + ")", Module::Tp, no_profile,
                         [p] { EXPECT_EQ(qvtp_profile_validate(p), ERR_NO_SUCH_PROFILE); }});
        cases.push_back({"qvtp_profile_to_json" + arg + ")", Module::Tp, no_profile,
                         [p] { EXPECT_EQ(qvtp_profile_to_json(p), nullptr); }});
        cases.push_back({"qvtp_profile_to_ffmpeg_args" + arg + ")", Module::Tp, no_profile,
                         [p] { EXPECT_EQ(qvtp_profile_to_ffmpeg_args(p), nullptr); }});
        // Counts are zero or more, so an error comes back as the negated status.
        cases.push_back({"qvtp_profile_ffmpeg_argc" + arg + ")", Module::Tp, no_profile,
                         [p] { EXPECT_EQ(qvtp_profile_ffmpeg_argc(p), -ERR_NO_SUCH_PROFILE); }});
        // Whatever the piece index, the error names the profile, because the profile is tested
        // first.
        for (int32_t i : {0, -1, kMaxI})
            cases.push_back({"qvtp_profile_ffmpeg_argv" + arg + ", " + std::to_string(i) + ")",
                             Module::Tp, no_profile,
                             [p, i] { EXPECT_EQ(qvtp_profile_ffmpeg_argv(p, i), nullptr); }});
    }
    // Fields run from 0 to 16. Asking for an index outside is answered with null and leaves the
    // text as it was.
    for (int32_t i : {-1, 17, kMinI, kMaxI}) {
        cases.push_back(
            {"qvtp_profile_field_name/type(" + std::to_string(i) + ")", Module::Tp, kept, [i] {
                 EXPECT_EQ(qvtp_profile_field_name(i), nullptr);
                 EXPECT_EQ(qvtp_profile_field_type(i), nullptr);
             }});
    }
    run_cases(cases);
}

// Profile 0's option text, "-f mkv -b:a 128000 ", has pieces 0..3.
TEST_F(Hostile, OptionPiecesOutOfRange) {
    std::vector<Case> cases;
    for (int32_t i : {-1, 4, 5, kMinI, kMaxI})
        cases.push_back({"qvtp_profile_ffmpeg_argv(0, " + std::to_string(i) + ")", Module::Tp,
                         writes("ERR_INVALID_ARG"),
                         [i] { EXPECT_EQ(qvtp_profile_ffmpeg_argv(0, i), nullptr); }});
    // The piece count itself is the first index out of range: 4 for profile 0 and 0 for profile 2.
    // The latter has no piece at all, because the one field set besides its name is invalid.
    for (int32_t p : {0, 2})
        cases.push_back({"qvtp_profile_ffmpeg_argv(" + std::to_string(p) + ", 0)", Module::Tp,
                         writes("ERR_INVALID_ARG"), [p] {
                             const int32_t n = qvtp_profile_ffmpeg_argc(p);
                             EXPECT_EQ(n, p == 0 ? 4 : 0);
                             EXPECT_EQ(qvtp_profile_ffmpeg_argv(p, n), nullptr);
                         }});
    run_cases(cases);
}

TEST_F(Hostile, ProfileFieldNamesThatNameNoField) {
    std::vector<Case> cases;
    std::vector<const char *> names = {nullptr};
    // The pointers stay valid because the vector behind them is static.
    for (const std::string &n : bad_field_names()) names.push_back(n.c_str());
    for (const char *field : names) {
        // A std::string must not be built from a null pointer, so null is spelled out as a word.
        const std::string args =
            std::string("(0, ") + (field ? "\"" + std::string(field) + "\"" : "NULL") + ")";
        const TextRule unknown = writes("ERR_UNKNOWN_FIELD");
        cases.push_back({"qvtp_profile_set" + args, Module::Tp, unknown, [field] {
                             EXPECT_EQ(qvtp_profile_set(0, field, "x"), ERR_UNKNOWN_FIELD);
                         }});
        cases.push_back({"qvtp_profile_get" + args, Module::Tp, unknown,
                         [field] { EXPECT_EQ(qvtp_profile_get(0, field), nullptr); }});
        cases.push_back({"qvtp_profile_field_valid" + args, Module::Tp, unknown,
                         [field] { EXPECT_EQ(qvtp_profile_field_valid(0, field), 0); }});
        // As with a missing profile, this getter returns 0 and keeps the text, even for a null
        // name.
        cases.push_back({"qvtp_profile_parsed_uint" + args, Module::Tp, kept,
                         [field] { EXPECT_EQ(qvtp_profile_parsed_uint(0, field), 0u); }});
    }
    run_cases(cases);
}

TEST_F(Hostile, CreateIntoAFullTable) {
    // Slot 1 is the lowest free one, then come 3 to 63. With 0 and 2 already taken, the table is
    // full.
    ASSERT_EQ(qvtp_profile_create(nullptr), 1);
    for (int32_t p = 3; p < kSlots; ++p) ASSERT_EQ(qvtp_profile_create(nullptr), p);
    std::vector<Case> cases;
    // Creation returns a slot index on success, so the error is the negated status. It does not
    // depend on the name, which may be null or not even text.
    for (const char *name : {static_cast<const char *>(nullptr), "", "x", "\xFF"})
        cases.push_back({std::string("qvtp_profile_create(") + (name ? name : "NULL") + ")",
                         Module::Tp, writes("ERR_OOM"),
                         [name] { EXPECT_EQ(qvtp_profile_create(name), -ERR_OOM); }});
    run_cases(cases);
}

// ---------------------------------------------------------------------------
// Profiles: hostile texts are stored, cut and judged as documented
// ---------------------------------------------------------------------------

const std::string k127(127, 'x');
// Joins copies of a whole unit, so a multi-byte character is never split while a test text is
// being built.
std::string repeat(const std::string &unit, std::size_t times) {
    std::string s;
    while (times-- > 0) s += unit;
    return s;
}

struct Store {
    const char *field;
    std::string text;
    std::string stored;
    // The expected verdict on the stored text, which is separate from the status: a text can be
    // stored and flagged invalid while the call returns OK.
    int32_t valid;
    StatusCode status;
    // A dot and at most the first 14 characters of the creator, as in ".mkv". Creators containing
    // a space, a slash, a line break or a non-ASCII letter give an empty file type.
    std::string file_type; // FormatCreator rows only
};

TEST_F(Hostile, StoringHostileTexts) {
    // Their encodings take 2, 3 and 4 bytes. A field keeps at most 127 bytes and is cut between
    // characters: 64 two-byte characters shrink to 63 (126 bytes), "xx" keeps 41 of the three-byte
    // ones (125), and "x" keeps 31 of the four-byte ones (125).
    const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", note = "\xF0\x9F\x8E\xB5";
    // Bytes that are not UTF-8 are stored unchanged. For numbers, leading blanks are accepted but
    // a trailing blank is not. FormatQuality takes a minus sign and 127 digits, while AudioBitrate
    // has to fit 32 bits, so 4294967296 is invalid. A number that is too long is judged after the
    // cut.
    const Store stores[] = {
        {"ProfileName", "", "", 1, OK, ""},
        {"ProfileName", k127, k127, 1, OK, ""},
        {"ProfileName", k127 + "y", k127, 1, OK, ""},
        {"ProfileName", std::string(5000, 'z'), std::string(127, 'z'), 1, OK, ""},
        {"ProfileName", repeat(e_acute, 64), repeat(e_acute, 63), 1, OK, ""},
        {"ProfileName", "xx" + repeat(euro, 43), "xx" + repeat(euro, 41), 1, OK, ""},
        {"ProfileName", "x" + repeat(note, 32), "x" + repeat(note, 31), 1, OK, ""},
        {"ProfileName", "\xFF\xFE\xC3", "\xFF\xFE\xC3", 1, OK, ""},
        {"ProfileName", "\x01\x02\x1B\x7F\t\n", "\x01\x02\x1B\x7F\t\n", 1, OK, ""},
        {"FormatCreator", "a b", "a b", 1, OK, ""},
        {"FormatCreator", "mp4;rm -rf /", "mp4;rm -rf /", 1, OK, ""},
        {"FormatCreator", "../../etc", "../../etc", 1, OK, ""},
        {"FormatCreator", "mkv\n", "mkv\n", 1, OK, ""},
        {"FormatCreator", "m\xC3\xA9v", "m\xC3\xA9v", 1, OK, ""},
        {"FormatCreator", std::string(200, 'w'), std::string(127, 'w'), 1, OK,
         "." + std::string(14, 'w')},
        {"FormatQuality", "\xFF", "\xFF", 0, OK, ".mkv"},
        {"FormatQuality", std::string(200, '9'), std::string(127, '9'), 1, OK, ".mkv"},
        {"FormatQuality", " -7", " -7", 1, OK, ".mkv"},
        {"FormatQuality", "7 ", "7 ", 0, OK, ".mkv"},
        {"AlwaysReencode", "TRUE", "TRUE", 0, OK, ".mkv"},
        {"AlwaysReencode", "true\n", "true\n", 0, OK, ".mkv"},
        {"AudioBitrate", "4294967296", "4294967296", 0, ERR_FIELD_INVALID, ".mkv"},
        {"AudioBitrate", "\x01", "\x01", 0, ERR_FIELD_INVALID, ".mkv"},
        {"AudioBitrate", "+1", "+1", 0, ERR_FIELD_INVALID, ".mkv"},
        {"AudioBitrate", std::string(200, '0'), std::string(127, '0'), 1, OK, ".mkv"},
        {"AudioBitrate", "\t\n\v\f\r42", "\t\n\v\f\r42", 1, OK, ".mkv"},
    };
    std::vector<Case> cases;
    for (const Store &st : stores) {
        // Just these rows write an error and log a warning. An invalid FormatQuality or
        // AlwaysReencode shows in its validity flag alone.
        const bool reported = st.status == ERR_FIELD_INVALID;
        const std::string message = std::string("ERR_FIELD_INVALID:") + st.field;
        cases.push_back(
            {std::string("qvtp_profile_set(0, ") + st.field + ", " +
                 std::to_string(st.text.size()) + " bytes)",
             Module::Tp, reported ? writes(message) : cleared,
             [st] { EXPECT_EQ(qvtp_profile_set(0, st.field, st.text.c_str()), st.status); },
             [st, reported, message](Snapshot &s) {
                 ProfileView &v = s.profile[0];
                 for (int f = 0; f < kFields; ++f) {
                     // Looks for the position of the field by name, because the view is indexed in
                     // the library's field order.
                     if (std::strcmp(qvtp_profile_field_name(f), st.field) != 0) continue;
                     // Applies to refused values as well: ERR_FIELD_INVALID does not mean that the
                     // old text was kept.
                     v.value[f] = st.stored;
                     v.valid[f] = st.valid;
                 }
                 if (std::strcmp(st.field, "FormatCreator") == 0) v.file_type = st.file_type;
                 if (reported) s.warnings.push_back(message);
             }});
    }
    // Each case starts from profile 0 as the fixture left it, but for
    // FormatCreator, which the first FormatCreator case changes for the rest.
    for (const Case &c : cases) {
        // Set before run_case takes its snapshot, so this step does not count as a change made by
        // the case.
        ASSERT_EQ(qvtp_profile_set(0, "FormatCreator", "mkv"), OK);
        run_case(c);
    }
}

// A text that lies in the library's own storage is stored as if it had been
// copied first, even where it overlaps the field it is stored into.
TEST_F(Hostile, TextsFromTheLibrarysOwnStorage) {
    // The address of the field itself, not a copy. Reading it later shows whatever the field holds
    // at that moment.
    const char *alpha = qvtp_profile_get(0, "ProfileName");
    // Copied now because the expected result is worked out from it later.
    const std::string json0 = g_json_at[0];
    const std::string warning0 = qv_warning(0);
    struct Own {
        std::string what;
        int32_t profile;
        const char *field;
        // Evaluated inside the call, after planting, so the last-error row really passes the text
        // that was planted for it.
        std::function<const char *()> text; // evaluated right before the call
        std::string stored;
        TextRule rule;
        StatusCode status;
    };
    // The order matters: the second row reads from the third byte of the name the first row
    // stored, so "alpha" becomes "pha". The last-error row expects the planted "ERR_INVALID_ARG"
    // in the field, which means that the argument is read before the new error overwrites it.
    const Own owns[] = {
        {"its own text", 0, "ProfileName", [alpha] { return alpha; }, "alpha", cleared, OK},
        {"its own text, from the third byte", 0, "ProfileName", [alpha] { return alpha + 2; },
         "pha", cleared, OK},
        {"the profile's JSON text", 0, "ProfileName", [] { return g_json_at[0]; },
         json0.substr(0, 127), cleared, OK},
        {"a warning", 2, "ProfileName", [] { return qv_warning(0); }, warning0, cleared, OK},
        {"the last-error text it rewrites", 2, "AudioBitrate", [] { return qvtp_last_error(); },
         "ERR_INVALID_ARG", writes("ERR_FIELD_INVALID:AudioBitrate"), ERR_FIELD_INVALID},
        {"a field name", 0, "FormatCreator", [] { return qvtp_profile_field_name(3); },
         "ProfileEnableMrfCrf444", cleared, OK},
    };
    std::vector<Case> cases;
    for (const Own &o : owns) {
        cases.push_back(
            {"qvtp_profile_set from " + o.what, Module::Tp, o.rule,
             [o] { EXPECT_EQ(qvtp_profile_set(o.profile, o.field, o.text()), o.status); },
             [o](Snapshot &s) {
                 ProfileView &v = s.profile[o.profile];
                 for (int f = 0; f < kFields; ++f) {
                     if (std::strcmp(qvtp_profile_field_name(f), o.field) != 0) continue;
                     v.value[f] = o.stored;
                     // In these rows the status and the validity flag agree, so one can be derived
                     // from the other.
                     v.valid[f] = o.status == OK;
                 }
                 // "ProfileEnableMrfCrf444" is cut after 14 characters and gives
                 // ".ProfileEnableM".
                 if (std::strcmp(o.field, "FormatCreator") == 0)
                     v.file_type = "." + o.stored.substr(0, 14);
                 if (o.status == ERR_FIELD_INVALID)
                     s.warnings.push_back("ERR_FIELD_INVALID:AudioBitrate");
             }});
    }
    run_cases(cases);
}

// The name of a destroyed profile is still readable at its address; creating
// a profile from it into that very slot keeps the name.
TEST_F(Hostile, CreateFromTheNameOfTheSlotItTakes) {
    // Slot 1 is the lowest free one, so the new profile goes exactly where its name argument lies.
    // The name has to be read before the slot is reset.
    run_case({"qvtp_profile_create(name of free slot 1)", Module::Tp, cleared,
              [] { EXPECT_EQ(qvtp_profile_create(g_scratch_name), 1); },
              [](Snapshot &s) {
                  ProfileView &v = s.profile[1];
                  v.live = true;
                  // A new profile has all its fields valid, the empty ones included.
                  for (int f = 0; f < kFields; ++f) v.valid[f] = 1;
                  v.value[0] = "scratch";
                  // Fields 2 to 5 start with "0" and "false". The others, except for the name,
                  // start empty, and so does the file type.
                  v.value[2] = "0";
                  v.value[3] = v.value[4] = v.value[5] = "false";
                  // Creating a profile empties both export buffers of its slot, so no text of an
                  // earlier owner remains readable.
                  s.json[1].clear();
                  s.args[1].clear();
              }});
}

// ---------------------------------------------------------------------------
// JSON: rejected imports and failed exports change nothing but the text
// ---------------------------------------------------------------------------

// Texts the strict import rejects: no object at the root, malformed or
// non-standard JSON, bytes that are not UTF-8.
const std::vector<std::string> &rejected_documents() {
    // The last entry contains a zero byte. Passed as a C string it ends there, so the parser sees
    // a string that is never closed.
    static const std::vector<std::string> docs = {"",
                                                  " \t\n",
                                                  "[]",
                                                  "3",
                                                  "null",
                                                  "true",
                                                  "\"{}\"",
                                                  "{",
                                                  "}",
                                                  "{}}",
                                                  "{\"a\":1,}",
                                                  "[{}]",
                                                  "/*c*/{}",
                                                  "{}//c",
                                                  "\xEF\xBB\xBF{}",
                                                  "{\"a\":NaN}",
                                                  "{\"a\":Infinity}",
                                                  "{} {}",
                                                  "{'a':1}",
                                                  "{a:1}",
                                                  "{\"a\":01}",
                                                  "{\"a\":+1}",
                                                  "{\"a\":.5}",
                                                  "{\"a\":\"\xFF\"}",
                                                  "{\"a\":\"\xC3\"}",
                                                  "{\"a\":\"\\uD800\"}",
                                                  "{\"a\":\"\\uDC00x\"}",
                                                  "{\"a\":\"\\x41\"}",
                                                  "{\"a\":\"tab\there\"}",
                                                  "{\"ProfileName\":\"x\"",
                                                  "{\"ProfileName\" \"x\"}",
                                                  std::string("{\"a\":\"\0\"}", 8)};
    return docs;
}

TEST_F(Hostile, RejectedImports) {
    std::vector<Case> cases;
    // An import returns the new slot's index on success, so its errors are negated as well.
    cases.push_back({"qvtp_profile_from_json(NULL)", Module::Tp, writes("ERR_INVALID_ARG"),
                     [] { EXPECT_EQ(qvtp_profile_from_json(nullptr), -ERR_INVALID_ARG); }});
    // The snapshots cover all slots, so they would also show a profile left half made in free slot
    // 1 by a rejected text.
    for (const std::string &doc : rejected_documents())
        cases.push_back(
            {"qvtp_profile_from_json('" + doc + "')", Module::Tp, writes("ERR_INVALID_ARG"),
             [doc] { EXPECT_EQ(qvtp_profile_from_json(doc.c_str()), -ERR_INVALID_ARG); }});
    run_cases(cases);
}

TEST_F(Hostile, ImportIntoAFullTable) {
    // Takes slot 1 and then 3 to 63, the slots the fixture left free.
    ASSERT_EQ(qvtp_profile_create(nullptr), 1);
    for (int32_t p = 3; p < kSlots; ++p) ASSERT_EQ(qvtp_profile_create(nullptr), p);
    // "[]" is refused as an invalid text even though the table is full, so the document is judged
    // before a slot is looked for.
    run_cases({
        {"qvtp_profile_from_json('{}') into a full table", Module::Tp, writes("ERR_OOM"),
         [] { EXPECT_EQ(qvtp_profile_from_json("{\"ProfileName\":\"x\"}"), -ERR_OOM); }},
        {"qvtp_profile_from_json('[]') into a full table", Module::Tp, writes("ERR_INVALID_ARG"),
         [] { EXPECT_EQ(qvtp_profile_from_json("[]"), -ERR_INVALID_ARG); }},
    });
}

// An export that cannot be written whole fails and keeps the last text.
TEST_F(Hostile, FailedExports) {
    struct Unwritable {
        std::string what;
        std::vector<std::pair<const char *, std::string>> fields;
    };
    // A control byte grows to six bytes in JSON. Six fields of 127 make 4572 bytes, more than the
    // 4095 that fit.
    const std::string control(127, '\x01'); // 762 bytes as \u0001 escapes
    const Unwritable unwritable[] = {
        {"a byte that is not UTF-8", {{"ProfileName", "ab\xFF"}}},
        {"a lone continuation byte", {{"VideoWidth", "\x80"}}},
        {"half a character", {{"AudioBitrate", "\xE2\x82"}}},
        {"an overlong form", {{"FormatCreator", "\xC0\xAF"}}},
        {"an encoded surrogate", {{"ProfileName", "\xED\xA0\x80"}}},
        {"a text longer than 4095 bytes",
         {{"ProfileName", control},
          {"FormatCreator", control},
          {"AudioBitrate", control},
          {"AudioBitsPerSample", control},
          {"AudioChannelCount", control},
          {"AudioSampleRate", control}}},
    };
    for (const Unwritable &u : unwritable) {
        SCOPED_TRACE(u.what);
        // A successful export first, so the buffer holds a known good text that the failing export
        // has to leave in place.
        ASSERT_NE(qvtp_profile_to_json(2), nullptr);
        // The result is ignored because some of these texts are invalid for their field, yet they
        // are stored all the same. Their warnings are logged before run_case takes its snapshot.
        for (const auto &[field, text] : u.fields) qvtp_profile_set(2, field, text.c_str());
        // The failures all report ERR_OOM, whether the text was too long or not valid UTF-8.
        run_case({"qvtp_profile_to_json with " + u.what, Module::Tp, writes("ERR_OOM"),
                  [] { EXPECT_EQ(qvtp_profile_to_json(2), nullptr); }});
        // Empties the fields again. Otherwise the export at the start of the next round would fail
        // too.
        for (const auto &field : u.fields) qvtp_profile_set(2, field.first, "");
    }
}

} // namespace
