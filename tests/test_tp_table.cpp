// The profile table: schema, slots, field storage and validation, the
// last-error text rules and the warnings of the profile module.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "profile_model.h"
#include "test_tp_support.h"

namespace {

using Profiles = ProfileTest;

using profilemodel::kFieldTable;
using profilemodel::kFields;

// The f >= 0 test keeps a name that the model does not know from indexing the table, so such a
// name counts as not uint_string. FieldValidation uses the answer to tell which invalid texts
// qvtp_profile_set must report.
bool is_uint_string_field(const char *field) {
    const int f = profilemodel::field_index(field);
    return f >= 0 && kFieldTable[f].type == profilemodel::Type::Uint;
}

TEST_F(Profiles, Schema) {
    // Plants a failure text before the queries. The last check reads it again, so any query that
    // wrote "OK" or an error of its own, even for a bad index, would show there.
    ASSERT_EQ(qvtp_profile_set(99, "ProfileName", "x"), ERR_NO_SUCH_PROFILE);
    EXPECT_EQ(qvtp_profile_field_count(), kFields);
    for (int32_t i = 0; i < kFields; ++i) {
        EXPECT_STREQ(qvtp_profile_field_name(i), kFieldTable[i].name);
        EXPECT_STREQ(qvtp_profile_field_type(i), profilemodel::type_name(kFieldTable[i].type)) << i;
    }
    // 17 is the field count, so it is the first index past the end.
    for (int32_t bad : {17, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(qvtp_profile_field_name(bad), nullptr);
        EXPECT_EQ(qvtp_profile_field_type(bad), nullptr);
    }
    EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE") << "schema queries write no text";
}

TEST_F(Profiles, CreateFillsTheDefaults) {
    for (const char *name : {static_cast<const char *>(nullptr), ""}) {
        // Leaves an older failure in the last-error text, so that the "OK" below proves that
        // create itself replaced it.
        qvtp_profile_set(99, "ProfileName", "x");
        const int32_t p = qvtp_profile_create(name);
        ASSERT_EQ(p, 0);
        EXPECT_STREQ(qvtp_last_error(), "OK");
        for (int i = 0; i < kFields; ++i) {
            // This name hides the loop's create argument: from here on it is the field's name.
            const char *name = kFieldTable[i].name;
            EXPECT_STREQ(qvtp_profile_get(p, name), profilemodel::default_text(i)) << name;
            EXPECT_EQ(qvtp_profile_field_valid(p, name), 1) << name;
        }
        EXPECT_STREQ(qvtp_profile_file_type(p), "");
        EXPECT_EQ(qvtp_profile_validate(p), OK);
        // Frees slot 0 again, so the second pass can also expect index 0.
        qvtp_profile_destroy(p);
    }
    EXPECT_EQ(qv_warning_count(), 0);
    const int32_t p = qvtp_profile_create("My profile");
    EXPECT_STREQ(qvtp_profile_get(p, "ProfileName"), "My profile");
}

TEST_F(Profiles, SlotsAreTakenLowestFirstAndClearedOnReuse) {
    // SetUp left the table empty, so the i-th create must return exactly i. The loop also fills
    // the table for the checks that follow.
    for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(qvtp_profile_create(nullptr), i);
    // A result of 0 or more is a slot index, so create returns its status negated. The last-error
    // text still carries the plain name, without a sign.
    EXPECT_EQ(qvtp_profile_create("one too many"), -ERR_OOM);
    EXPECT_STREQ(qvtp_last_error(), "ERR_OOM");

    // Slot 5 is dirtied in several ways before it is freed: an invalid field, a format that yields
    // options, and an option text already handed out. Whatever survived the reuse would fail one
    // of the checks below.
    ASSERT_EQ(qvtp_profile_set(5, "AudioBitrate", "x"), ERR_FIELD_INVALID);
    qvtp_profile_set(5, "FormatCreator", "mkv");
    // This pointer is read again at the end of the test, after the slot was freed and taken again.
    // That needs the option text to stay at the same address in the slot's storage through destroy
    // and create.
    const char *args = qvtp_profile_to_ffmpeg_args(5);
    ASSERT_STREQ(args, "-f mkv ");
    EXPECT_EQ(qvtp_profile_destroy(5), OK);
    EXPECT_EQ(qvtp_profile_destroy(5), ERR_NO_SUCH_PROFILE);
    EXPECT_EQ(qvtp_profile_get(5, "ProfileName"), nullptr);
    EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE");

    // The other 63 slots are still taken, so 5 is the one index create can return.
    EXPECT_EQ(qvtp_profile_create(nullptr), 5);
    EXPECT_STREQ(qvtp_profile_get(5, "AudioBitrate"), "");
    EXPECT_EQ(qvtp_profile_field_valid(5, "AudioBitrate"), 1);
    EXPECT_STREQ(qvtp_profile_file_type(5), "");
    EXPECT_STREQ(args, "") << "the option text of the old profile is cleared";
}

// Every profile argument outside 0..63, and a free slot, names no profile.
// Each failure must write its own text, so the text is emptied before each.
TEST_F(Profiles, IndexesThatNameNoProfile) {
    // The live profile takes slot 0, which makes index 1 in the list below a slot that is in range
    // but free. Its bitrate of 7 would show if a bad index were read as slot 0, where parsed_uint
    // must give 0.
    const int32_t live = qvtp_profile_create("live");
    ASSERT_EQ(qvtp_profile_set(live, "AudioBitrate", "7"), OK);
    // Validating a valid profile writes "OK" and changes no field. The ASSERT inside the lambda
    // leaves the lambda, not the test, when it fails.
    const auto empty_the_error = [live] { ASSERT_EQ(qvtp_profile_validate(live), OK); };
    // -1 and 64 are the neighbours of the valid range, and the INT32 extremes would expose index
    // arithmetic done before the range check.
    for (int32_t bad : {-1, 64, 65, INT32_MIN, INT32_MAX, 1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(qvtp_profile_destroy(bad), ERR_NO_SUCH_PROFILE);
        EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE");
        empty_the_error();
        EXPECT_EQ(qvtp_profile_set(bad, "ProfileName", "x"), ERR_NO_SUCH_PROFILE);
        EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE");
        empty_the_error();
        EXPECT_EQ(qvtp_profile_get(bad, "ProfileName"), nullptr);
        EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE");
        empty_the_error();
        EXPECT_EQ(qvtp_profile_field_valid(bad, "ProfileName"), 0);
        EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE");
        empty_the_error();
        EXPECT_EQ(qvtp_profile_file_type(bad), nullptr);
        EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE");
        empty_the_error();
        EXPECT_EQ(qvtp_profile_validate(bad), ERR_NO_SUCH_PROFILE);
        EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE");
        empty_the_error();
        EXPECT_EQ(qvtp_profile_to_ffmpeg_args(bad), nullptr);
        EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE");
        empty_the_error();
        EXPECT_EQ(qvtp_profile_to_json(bad), nullptr);
        EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE");
        empty_the_error();
        EXPECT_EQ(qvtp_profile_parsed_uint(bad, "AudioBitrate"), 0u);
        EXPECT_STREQ(qvtp_last_error(), "OK") << "parsed_uint writes no text";
    }
    EXPECT_STREQ(qvtp_profile_get(live, "ProfileName"), "live");
    EXPECT_EQ(qv_warning_count(), 0);
}

TEST_F(Profiles, FieldNamesAreExact) {
    const int32_t p = qvtp_profile_create("keep");
    // The near misses differ from ProfileName by letter case, a trailing blank, one letter less
    // and one letter more, so a prefix or case-blind comparison would accept at least one of them.
    for (const char *bad : {static_cast<const char *>(nullptr), "", "profilename", "ProfileName ",
                            "ProfileNam", "ProfileNameX", "PROFILENAME"}) {
        SCOPED_TRACE(bad ? bad : "(null)");
        EXPECT_EQ(qvtp_profile_set(p, bad, "x"), ERR_UNKNOWN_FIELD);
        EXPECT_STREQ(qvtp_last_error(), "ERR_UNKNOWN_FIELD");
        // Called for its side effect: the profile is valid, so the text returns to "OK" and the
        // next call has to write its own error.
        qvtp_profile_validate(p);
        EXPECT_EQ(qvtp_profile_get(p, bad), nullptr);
        EXPECT_STREQ(qvtp_last_error(), "ERR_UNKNOWN_FIELD");
        qvtp_profile_validate(p);
        EXPECT_EQ(qvtp_profile_field_valid(p, bad), 0);
        EXPECT_STREQ(qvtp_last_error(), "ERR_UNKNOWN_FIELD");
        qvtp_profile_validate(p);
        EXPECT_EQ(qvtp_profile_parsed_uint(p, bad), 0u);
        EXPECT_STREQ(qvtp_last_error(), "OK");
    }
    EXPECT_STREQ(qvtp_profile_get(p, "ProfileName"), "keep");
}

// One stored text: its status, validity, last-error text, warning and the
// number qvtp_profile_parsed_uint gives.
struct FieldCase {
    const char *field;
    const char *text; // NULL stores the empty text
    // What qvtp_profile_field_valid gives. This is not the status of set, which is OK for an
    // invalid int or bool text.
    bool valid;
    // 0 stands for an invalid text as well as for a real zero, so valid is needed to tell "0" from
    // "12k".
    uint32_t parsed;
};

// GoogleTest finds this overload by argument type. Without it the struct would be printed as raw
// bytes, pointers included; printable() also copes with a null text and with control bytes.
void PrintTo(const FieldCase &c, std::ostream *os) {
    *os << c.field << "='" << printable(c.text) << "'";
}

// Deriving from the fixture gives each table row its own SetUp, so a row starts with free slots
// and an empty warning log.
class FieldValidation : public Profiles, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldValidation, StoresJudgesAndReports) {
    const FieldCase &c = GetParam();
    const int32_t p = qvtp_profile_create(nullptr);
    qvtp_profile_set(99, "ProfileName", "x"); // an older failure, to see set clear it
    // An invalid text is reported by set just for uint_string fields. "12k" in AudioBitrate gives
    // ERR_FIELD_INVALID and a warning, while "abc" in FormatQuality is stored with OK and no
    // warning.
    const bool reports = !c.valid && is_uint_string_field(c.field);
    const StatusCode st = qvtp_profile_set(p, c.field, c.text);

    EXPECT_EQ(st, reports ? ERR_FIELD_INVALID : OK);
    EXPECT_STREQ(qvtp_profile_get(p, c.field), c.text ? c.text : "")
        << "stored whether valid or not";
    EXPECT_EQ(qvtp_profile_field_valid(p, c.field), c.valid ? 1 : 0);
    EXPECT_EQ(qvtp_profile_parsed_uint(p, c.field), c.parsed);
    const std::string message = std::string("ERR_FIELD_INVALID:") + c.field;
    if (reports) {
        EXPECT_EQ(qvtp_last_error(), message);
        // An ASSERT, so that entry 0 is not read from an empty log.
        ASSERT_EQ(qv_warning_count(), 1);
        EXPECT_EQ(qv_warning(0), message);
    } else {
        EXPECT_STREQ(qvtp_last_error(), "OK");
        EXPECT_EQ(qv_warning_count(), 0);
    }
    // Drops the warning set may have logged, so the count below is that of validate alone.
    qv_clear_warnings();
    // The other fields still hold their valid defaults, so the verdict depends on this field.
    // Unlike set, validate also reports invalid int and bool texts.
    EXPECT_EQ(qvtp_profile_validate(p), c.valid ? OK : ERR_FIELD_INVALID);
    EXPECT_EQ(qvtp_last_error(), c.valid ? std::string("OK") : message);
    EXPECT_EQ(qv_warning_count(), c.valid ? 0 : 1);
}

// FieldCase keeps just a pointer, so this string must live as long as the tests; a temporary's
// c_str() would dangle. Thirty nines exceed any 64-bit integer, which shows that an int field has
// no range limit.
const std::string kThirtyDigits(30, '9');

// The first rows straddle the limit: 4294967295 is 2^32 - 1 and passes, 4294967296 is one too
// many. 18446744073709551616 is 2^64, which a 64-bit accumulator would wrap to 0 and wrongly
// accept. The long row with leading zeros shows that the value decides, not the number of digits.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldValidation,
    ::testing::Values(
        // uint_string: leading blanks and zeros allowed, no sign, below 2^32.
        FieldCase{"AudioBitrate", "4294967295", true, 4294967295u},
        FieldCase{"AudioBitrate", "4294967296", false, 0},
        FieldCase{"AudioBitrate", "18446744073709551616", false, 0},
        FieldCase{"AudioBitrate", " 128", true, 128},
        FieldCase{"AudioBitrate", "\t\n\v\f\r7", true, 7},
        FieldCase{"AudioBitrate", "00042", true, 42},
        FieldCase{"AudioBitrate", "0000000000004294967295", true, 4294967295u},
        FieldCase{"AudioBitrate", "0", true, 0}, FieldCase{"AudioBitrate", "", true, 0},
        FieldCase{"AudioBitrate", nullptr, true, 0}, FieldCase{"AudioBitrate", "128 ", false, 0},
        FieldCase{"AudioBitrate", "+128", false, 0}, FieldCase{"AudioBitrate", "-1", false, 0},
        FieldCase{"AudioBitrate", " -1", false, 0}, FieldCase{"AudioBitrate", "   ", false, 0},
        FieldCase{"AudioBitrate", "12k", false, 0}, FieldCase{"AudioBitrate", "0x10", false, 0},
        FieldCase{"AudioSampleRate", "48000", true, 48000},
        FieldCase{"VideoPixelAspectRatioDenominator", "4/3", false, 0},
        // int: strtol rules, no range limit, nothing after the digits.
        FieldCase{"FormatQuality", "abc", false, 0}, FieldCase{"FormatQuality", " -7", true, 0},
        FieldCase{"FormatQuality", "+7", true, 0}, FieldCase{"FormatQuality", "7 ", false, 0},
        FieldCase{"FormatQuality", "   ", false, 0}, FieldCase{"FormatQuality", "-", false, 0},
        FieldCase{"FormatQuality", kThirtyDigits.c_str(), true, 0},
        FieldCase{"FormatQuality", "", true, 0},
        // bool: six exact texts.
        FieldCase{"AlwaysReencode", "true", true, 0}, FieldCase{"AlwaysReencode", "True", true, 0},
        FieldCase{"AlwaysReencode", "1", true, 0}, FieldCase{"AlwaysReencode", "false", true, 0},
        FieldCase{"AlwaysReencode", "False", true, 0}, FieldCase{"AlwaysReencode", "0", true, 0},
        FieldCase{"AlwaysReencode", "", true, 0}, FieldCase{"AlwaysReencode", "yes", false, 0},
        FieldCase{"AlwaysReencode", "TRUE", false, 0},
        FieldCase{"AlwaysReencode", " true", false, 0},
        FieldCase{"ProfileEnableMrfCrf444", "true ", false, 0},
        // string: anything; parsed_uint is 0 for fields that are not uint_string.
        FieldCase{"ProfileName", "42", true, 0},
        FieldCase{"FormatCreator", "\x01 not a format \xff", true, 0}));

TEST_F(Profiles, GettersLeaveAnOlderErrorVisible) {
    const int32_t p = qvtp_profile_create(nullptr);
    ASSERT_EQ(qvtp_profile_set(p, "VideoWidth", "wide"), ERR_FIELD_INVALID);
    EXPECT_STREQ(qvtp_profile_get(p, "VideoWidth"), "wide");
    EXPECT_EQ(qvtp_profile_field_valid(p, "VideoWidth"), 0);
    EXPECT_STREQ(qvtp_profile_file_type(p), "");
    EXPECT_EQ(qvtp_profile_parsed_uint(p, "VideoWidth"), 0u);
    EXPECT_EQ(qvtp_profile_field_count(), 17);
    EXPECT_STREQ(qvtp_last_error(), "ERR_FIELD_INVALID:VideoWidth");
    // A successful set does replace the older text, even though the value it stored is invalid.
    EXPECT_EQ(qvtp_profile_set(p, "FormatQuality", "bad"), OK);
    EXPECT_STREQ(qvtp_last_error(), "OK") << "an invalid int field is stored silently";
    // The one warning comes from VideoWidth.
    EXPECT_EQ(qv_warning_count(), 1);
}

TEST_F(Profiles, ValidateReportsEveryInvalidFieldInFieldOrder) {
    const int32_t p = qvtp_profile_create(nullptr);
    // The later field is set first, so a report in the order of the set calls would fail the
    // checks below.
    qvtp_profile_set(p, "VideoWidth", "y");
    qvtp_profile_set(p, "AudioBitrate", "x");
    qv_clear_warnings();
    EXPECT_EQ(qvtp_profile_validate(p), ERR_FIELD_INVALID);
    // The text holds one field, the first invalid one in field order; the warnings name them all.
    EXPECT_STREQ(qvtp_last_error(), "ERR_FIELD_INVALID:AudioBitrate");
    ASSERT_EQ(qv_warning_count(), 2);
    EXPECT_STREQ(qv_warning(0), "ERR_FIELD_INVALID:AudioBitrate");
    EXPECT_STREQ(qv_warning(1), "ERR_FIELD_INVALID:VideoWidth");

    // Int and bool fields, stored without a report, are named here.
    qvtp_profile_set(p, "HardwareAccelerationEnabled", "yes");
    qvtp_profile_set(p, "FormatQuality", "abc");
    qv_clear_warnings();
    EXPECT_EQ(qvtp_profile_validate(p), ERR_FIELD_INVALID);
    EXPECT_STREQ(qvtp_last_error(), "ERR_FIELD_INVALID:FormatQuality");
    const std::vector<std::string> want = {"FormatQuality", "HardwareAccelerationEnabled",
                                           "AudioBitrate", "VideoWidth"};
    // Stops here on a wrong count, since the loop compares entries 0 to 3 as strings and a missing
    // entry could be null.
    ASSERT_EQ(qv_warning_count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(qv_warning(i), "ERR_FIELD_INVALID:" + want[i]);

    // NULL stores the empty text, which is valid for uint_string, int and bool fields alike, so
    // the profile becomes valid again.
    for (const char *f :
         {"VideoWidth", "AudioBitrate", "HardwareAccelerationEnabled", "FormatQuality"})
        qvtp_profile_set(p, f, nullptr);
    qvtp_profile_set(99, "ProfileName", "x");
    qv_clear_warnings();
    EXPECT_EQ(qvtp_profile_validate(p), OK);
    EXPECT_STREQ(qvtp_last_error(), "OK");
    EXPECT_EQ(qv_warning_count(), 0);
}

// With the log full, warnings are lost but results and texts are not.
TEST_F(Profiles, AFullWarningLogChangesNoResult) {
    const int32_t p = qvtp_profile_create(nullptr);
    // Equal messages are not merged: 64 failing calls on one field take 64 entries and fill the
    // log.
    for (int i = 0; i < 64; ++i) qvtp_profile_set(p, "VideoHeight", "h");
    ASSERT_EQ(qv_warning_count(), 64);
    EXPECT_EQ(qvtp_profile_set(p, "AudioBitrate", "x"), ERR_FIELD_INVALID);
    EXPECT_STREQ(qvtp_last_error(), "ERR_FIELD_INVALID:AudioBitrate");
    EXPECT_EQ(qvtp_profile_validate(p), ERR_FIELD_INVALID);
    // VideoHeight is invalid too, but AudioBitrate comes before it in field order.
    EXPECT_STREQ(qvtp_last_error(), "ERR_FIELD_INVALID:AudioBitrate");
    // The last entry is unchanged, so a full log drops new warnings and does not overwrite old
    // ones.
    EXPECT_STREQ(qv_warning(63), "ERR_FIELD_INVALID:VideoHeight");
}

// Stored texts are cut to 127 bytes, never inside a UTF-8 character; texts
// that are not UTF-8 are cut by bytes.
struct CutCase {
    // Also becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    std::string given;
    std::string stored;
};

void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class TextCut : public Profiles, public ::testing::WithParamInterface<CutCase> {};

TEST_P(TextCut, FieldsAndTheCreateName) {
    const CutCase &c = GetParam();
    const int32_t p = qvtp_profile_create(c.given.c_str());
    EXPECT_EQ(qvtp_profile_get(p, "ProfileName"), c.stored);
    // FormatCreator is a string field, so set returns OK for any bytes, and the cut itself is not
    // reported as an error.
    ASSERT_EQ(qvtp_profile_set(p, "FormatCreator", c.given.c_str()), OK);
    EXPECT_EQ(qvtp_profile_get(p, "FormatCreator"), c.stored);
}

// 64 of these make 128 bytes. A cut at 127 would split the last one, so 63 characters, 126 bytes,
// are kept.
const std::string kE9 = "\xC3\xA9";           // two bytes
// One letter and 42 of these make 1 + 126 = 127 bytes, so the cut falls between characters and the
// text fills the limit.
const std::string kEuro = "\xE2\x82\xAC";     // three bytes
// Three letters and 31 of these make 3 + 124 = 127 bytes, so the 32nd is dropped whole.
const std::string kNote = "\xF0\x9F\x8E\xB5"; // four bytes
// Three bytes led by 0xEF, the highest lead of a three-byte character.
const std::string kFullwidthA = "\xEF\xBC\xA1";

// The 0xEF cases place the cut at each position in a character. After "abc" and 41 characters (126
// bytes) one byte of the next would fit, after "ab" and 41 (125 bytes) two would; both partial
// characters are dropped. After "a" and 42 the text ends exactly at 127. 0xFF occurs nowhere in
// UTF-8, so that text has no character to protect and keeps its full 127 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextCut,
    ::testing::Values(CutCase{"ascii_200", std::string(200, 'a'), std::string(127, 'a')},
                      CutCase{"ascii_127", std::string(127, 'a'), std::string(127, 'a')},
                      CutCase{"two_byte_64", repeat(kE9, 64), repeat(kE9, 63)},
                      CutCase{"two_byte_fits", "a" + repeat(kE9, 63) + "b", "a" + repeat(kE9, 63)},
                      CutCase{"three_byte", "a" + repeat(kEuro, 43), "a" + repeat(kEuro, 42)},
                      CutCase{"three_byte_ef_cut_after_one", "abc" + repeat(kFullwidthA, 43),
                              "abc" + repeat(kFullwidthA, 41)},
                      CutCase{"three_byte_ef_cut_after_two", "ab" + repeat(kFullwidthA, 43),
                              "ab" + repeat(kFullwidthA, 41)},
                      CutCase{"three_byte_ef_ends_at_the_cut", "a" + repeat(kFullwidthA, 43),
                              "a" + repeat(kFullwidthA, 42)},
                      CutCase{"four_byte", "abc" + repeat(kNote, 32), "abc" + repeat(kNote, 31)},
                      CutCase{"not_utf8", std::string(200, '\xFF'), std::string(127, '\xFF')}),
    [](const ::testing::TestParamInfo<CutCase> &i) { return std::string(i.param.name); });

TEST_F(Profiles, ValidationJudgesTheTextAfterTheCut) {
    const int32_t p = qvtp_profile_create(nullptr);
    // 126 blanks and the 7 fill the 127 bytes, and the x is cut off. Leading blanks are allowed,
    // so the stored text is a valid 7; judged before the cut, the x would make it invalid.
    const std::string text = std::string(126, ' ') + "7" + "x";
    EXPECT_EQ(qvtp_profile_set(p, "AudioChannelCount", text.c_str()), OK);
    EXPECT_EQ(qvtp_profile_parsed_uint(p, "AudioChannelCount"), 7u);
}

// A text handed out by the library can be given back to it.
TEST_F(Profiles, TextsFromTheLibrarysOwnStorage) {
    const std::string name = std::string(100, 'n') + repeat(kE9, 13) + "tail"; // 130 bytes
    const int32_t p = qvtp_profile_create(name.c_str());
    // A copy, because the calls below overwrite the storage the returned pointer refers to.
    const std::string stored = qvtp_profile_get(p, "ProfileName");
    ASSERT_EQ(stored, std::string(100, 'n') + repeat(kE9, 13) + "t");

    // Source and destination are the same text here, so clearing the field before copying would
    // lose it.
    EXPECT_EQ(qvtp_profile_set(p, "ProfileName", qvtp_profile_get(p, "ProfileName")), OK);
    EXPECT_EQ(qvtp_profile_get(p, "ProfileName"), stored);
    // Source and destination overlap: the last 127 - 90 = 37 bytes move to the front of the same
    // field.
    EXPECT_EQ(qvtp_profile_set(p, "ProfileName", qvtp_profile_get(p, "ProfileName") + 90), OK);
    EXPECT_EQ(qvtp_profile_get(p, "ProfileName"), stored.substr(90));
    EXPECT_EQ(qvtp_profile_set(p, "FormatCreator", qvtp_profile_get(p, "ProfileName")), OK);
    EXPECT_EQ(qvtp_profile_get(p, "FormatCreator"), stored.substr(90));

    qvtp_profile_set(p, "FormatCreator", "mkv");
    // The argument is a text derived from the very field being replaced. It must be stored as it
    // was at the call, ".mkv", which itself gives no file type.
    EXPECT_EQ(qvtp_profile_set(p, "FormatCreator", qvtp_profile_file_type(p)), OK);
    EXPECT_STREQ(qvtp_profile_get(p, "FormatCreator"), ".mkv");
    EXPECT_STREQ(qvtp_profile_file_type(p), "");

    // Fails on purpose, to put a known error into the last-error text.
    qvtp_profile_destroy(99);
    // A successful set writes "OK" to the last-error text, which is its own argument here. Writing
    // that before the copy would store "OK" as the name.
    EXPECT_EQ(qvtp_profile_set(p, "ProfileName", qvtp_last_error()), OK);
    EXPECT_STREQ(qvtp_profile_get(p, "ProfileName"), "ERR_NO_SUCH_PROFILE");

    // A name read from a slot before it was freed, given to the create that
    // takes that slot again.
    qvtp_profile_set(p, "ProfileName", stored.c_str());
    // The pointer is kept through the destroy, so create receives a name lying in the slot it is
    // about to fill. It has to take the name before it resets the slot to defaults.
    const char *old_name = qvtp_profile_get(p, "ProfileName");
    qvtp_profile_destroy(p);
    ASSERT_EQ(qvtp_profile_create(old_name), p);
    EXPECT_EQ(qvtp_profile_get(p, "ProfileName"), stored);
}

} // namespace
