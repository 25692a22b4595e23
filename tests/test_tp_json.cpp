// Profile JSON: the exported text byte for byte, the conversions, the
// failures of the export, the strictness of the import, the value kinds it
// takes, and the round trip.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "profile_model.h"
#include "test_tp_support.h"

namespace {

// Tests the export of a profile to JSON and the import of JSON into a new profile. Tests mostly
// store field texts through the C interface, export them, and compare either the whole text or the
// one member that member() cuts out. Import tests go the other way: they parse a text, then read
// the fields, their validity and the logged warnings. The export buffer belongs to the profile's
// slot, outlives destroy and is cleared by create, so several tests hold its pointer across calls.
// The three table-driven suites derive from this fixture and run each case separately.
class ProfileJson : public ProfileTest {
  protected:
    // Copies the text, since the next export of the same profile writes over the buffer.
    static std::string exported(int32_t p) {
        const char *text = qvtp_profile_to_json(p);
        return text != nullptr ? text : "(null)";
    }
    // The text of one member as exported, e.g. member(p, "FormatQuality")
    // gives "7" for '"FormatQuality":7'.
    static std::string member(int32_t p, const std::string &key) {
        const std::string text = exported(p);
        // The quotes and the colon make the match exact. A quote inside a stored text is exported
        // with a backslash before it, so a value cannot pass for a key.
        const std::string start = "\"" + key + "\":";
        const std::size_t at = text.find(start);
        if (at == std::string::npos) return "(missing)";
        const std::size_t from = at + start.size();
        // A member ends where a comma and the next key's quote follow; FileType comes last and
        // ends before the closing brace. For "FormatQuality":7 the search starts after the colon
        // and stops one byte later, giving 7. Texts tested this way must not end in a comma, which
        // would look like the end of the member.
        const std::size_t end = key == "FileType" ? text.size() - 1 : text.find(",\"", from);
        return text.substr(from, end - from);
    }
};

// The number fields whose text travels as a string are empty, while FormatQuality is a bare 0 and
// the booleans are false. Member order is part of the expected text.
const char *const kFresh =
    "{\"ProfileName\":\"\",\"FormatCreator\":\"\",\"FormatQuality\":0,"
    "\"ProfileEnableMrfCrf444\":false,\"HardwareAccelerationEnabled\":false,"
    "\"AlwaysReencode\":false,\"AudioBitrate\":\"\",\"AudioBitsPerSample\":\"\","
    "\"AudioChannelCount\":\"\",\"AudioSampleRate\":\"\",\"VideoWidth\":\"\","
    "\"VideoHeight\":\"\",\"VideoBitrate\":\"\",\"VideoFrameRateNumerator\":\"\","
    "\"VideoFrameRateDenominator\":\"\",\"VideoPixelAspectRatioNumerator\":\"\","
    "\"VideoPixelAspectRatioDenominator\":\"\",\"FileType\":\"\"}";

// The fields exported as JSON strings (string and uint_string), in order.
std::vector<const char *> string_fields() {
    std::vector<const char *> names;
    // Walks the field table rather than a list kept here, so the tests follow the table's own
    // order and names.
    for (const profilemodel::Field &f : profilemodel::kFieldTable)
        if (f.type == profilemodel::Type::String || f.type == profilemodel::Type::Uint)
            names.push_back(f.name);
    return names;
}
// Built once before the tests run. The size tests index into it, so they need at least six
// entries.
const std::vector<const char *> kStringFields = string_fields();

TEST_F(ProfileJson, FreshProfile) {
    const int32_t p = qvtp_profile_create(nullptr);
    // Fails on purpose to leave an error text behind; the "OK" below then has to come from the
    // export.
    qvtp_profile_destroy(99);
    const std::string text = exported(p);
    EXPECT_EQ(text, kFresh);
    // The size tests below count up from these 430 bytes, so a changed member name or default
    // alters their sums too.
    EXPECT_EQ(text.size(), 430u);
    EXPECT_STREQ(qvtp_last_error(), "OK");
}

TEST_F(ProfileJson, FilledProfile) {
    const int32_t p = qvtp_profile_create("Film \"cut\" \\ 1/2 \xC3\xA9\t\x01\x7F");
    qvtp_profile_set(p, "FormatCreator", "hevc");
    qvtp_profile_set(p, "FormatQuality", "-23");
    qvtp_profile_set(p, "ProfileEnableMrfCrf444", "1");
    qvtp_profile_set(p, "HardwareAccelerationEnabled", "True");
    // Not one of the true texts, so it is exported as false although the field keeps "yes".
    qvtp_profile_set(p, "AlwaysReencode", "yes");
    const struct {
        const char *field, *text;
    } numbers[] = {{"AudioBitrate", "128000"},
                   {"AudioBitsPerSample", "16"},
                   {"AudioChannelCount", "2"},
                   {"AudioSampleRate", "48000"},
                   {"VideoWidth", "1920"},
                   {"VideoHeight", "1080"},
                   {"VideoBitrate", "2000000"},
                   {"VideoFrameRateNumerator", "30000"},
                   {"VideoFrameRateDenominator", "1001"},
                   {"VideoPixelAspectRatioNumerator", "1"},
                   {"VideoPixelAspectRatioDenominator", "12k"}};
    for (const auto &n : numbers) qvtp_profile_set(p, n.field, n.text);
    // The invalid "12k" is exported as it was stored, and FileType is worked out from "hevc"
    // rather than stored by the test.
    EXPECT_EQ(exported(p),
              "{\"ProfileName\":\"Film \\\"cut\\\" \\\\ 1/2 \xC3\xA9\\t\\u0001\x7F\","
              "\"FormatCreator\":\"hevc\",\"FormatQuality\":-23,"
              "\"ProfileEnableMrfCrf444\":true,\"HardwareAccelerationEnabled\":true,"
              "\"AlwaysReencode\":false,\"AudioBitrate\":\"128000\",\"AudioBitsPerSample\":\"16\","
              "\"AudioChannelCount\":\"2\",\"AudioSampleRate\":\"48000\",\"VideoWidth\":\"1920\","
              "\"VideoHeight\":\"1080\",\"VideoBitrate\":\"2000000\","
              "\"VideoFrameRateNumerator\":\"30000\",\"VideoFrameRateDenominator\":\"1001\","
              "\"VideoPixelAspectRatioNumerator\":\"1\","
              "\"VideoPixelAspectRatioDenominator\":\"12k\",\"FileType\":\".mp4\"}");
}

// One stored text and the text of its exported member.
struct MemberCase {
    const char *field;
    const char *stored;
    // The raw JSON, so string values include their surrounding quotes and escapes.
    const char *exported;
};

void PrintTo(const MemberCase &c, std::ostream *os) {
    *os << c.field << "='" << printable(c.stored) << "'";
}

class ExportedMember : public ProfileJson, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(ExportedMember, Conversion) {
    const MemberCase &c = GetParam();
    const int32_t p = qvtp_profile_create(nullptr);
    // The status is not checked: an invalid text is still kept, and its conversion on export is
    // what matters here.
    qvtp_profile_set(p, c.field, c.stored);
    EXPECT_EQ(member(p, c.field), c.exported);
}

// The cases hold only c_str() pointers, so these strings must live at namespace scope for the
// whole run.
const std::string kThirtyDigits(30, '9');
const std::string kMinusThirtyDigits = "-" + kThirtyDigits;

// Keeping the low 32 bits makes large numbers wrap: 5000000000 - 4294967296 = 705032704, and
// 2147483648 becomes the lowest negative value. Thirty nines first saturate to the largest 64-bit
// value, whose low half is all ones, hence -1; the negative ones saturate to the smallest, whose
// low half is 0. A trailing blank refuses the number, a leading one does not.
INSTANTIATE_TEST_SUITE_P(
    Table, ExportedMember,
    ::testing::Values(
        // FormatQuality: 0 unless the text converts whole; then the low 32
        // bits of the saturated 64-bit value.
        MemberCase{"FormatQuality", "", "0"}, MemberCase{"FormatQuality", "abc", "0"},
        MemberCase{"FormatQuality", "7 ", "0"}, MemberCase{"FormatQuality", " 7", "7"},
        MemberCase{"FormatQuality", "+7", "7"}, MemberCase{"FormatQuality", "007", "7"},
        MemberCase{"FormatQuality", "-7", "-7"},
        MemberCase{"FormatQuality", "2147483647", "2147483647"},
        MemberCase{"FormatQuality", "2147483648", "-2147483648"},
        MemberCase{"FormatQuality", "5000000000", "705032704"},
        MemberCase{"FormatQuality", "4294967296", "0"},
        MemberCase{"FormatQuality", kThirtyDigits.c_str(), "-1"},
        MemberCase{"FormatQuality", kMinusThirtyDigits.c_str(), "0"},
        // The booleans: true only for the three true texts.
        MemberCase{"AlwaysReencode", "1", "true"}, MemberCase{"AlwaysReencode", "true", "true"},
        MemberCase{"AlwaysReencode", "True", "true"}, MemberCase{"AlwaysReencode", "0", "false"},
        MemberCase{"AlwaysReencode", "false", "false"},
        MemberCase{"AlwaysReencode", "False", "false"}, MemberCase{"AlwaysReencode", "", "false"},
        MemberCase{"AlwaysReencode", "yes", "false"}, MemberCase{"AlwaysReencode", "TRUE", "false"},
        // uint_string fields travel as strings, invalid ones too.
        MemberCase{"AudioSampleRate", "48000", "\"48000\""},
        MemberCase{"AudioBitrate", "12k", "\"12k\""},
        // String escapes: \b \t \n \f \r, \u00XX with uppercase hex for the
        // other control bytes, the slash, DEL and UTF-8 as they are.
        MemberCase{"ProfileName", "\"\\", "\"\\\"\\\\\""},
        MemberCase{"ProfileName", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        MemberCase{"ProfileName", "\x01\x1B\x1F\x0B", "\"\\u0001\\u001B\\u001F\\u000B\""},
        MemberCase{"ProfileName", "a/b\x7F", "\"a/b\x7F\""},
        MemberCase{"ProfileName", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
                   "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\""},
        // FileType comes from FormatCreator.
        MemberCase{"FormatCreator", "hevc", "\"hevc\""}));

TEST_F(ProfileJson, FileTypeMember) {
    const int32_t p = qvtp_profile_create(nullptr);
    // The first pair spells out the element type that the bare braces after it take on. One
    // profile serves all rows, so the empty row also shows that ".h264" is cleared again.
    for (const auto &[format, file_type] :
         {std::pair<const char *, const char *>{"hevc", "\".mp4\""},
          {"mp4", "\".mp4\""},
          {"h264", "\".h264\""},
          {"", "\"\""},
          {"a/b", "\"\""}}) {
        qvtp_profile_set(p, "FormatCreator", format);
        EXPECT_EQ(member(p, "FileType"), file_type) << format;
    }
}

TEST_F(ProfileJson, CutUtf8TextsStayExportable) {
    const int32_t p = qvtp_profile_create(nullptr);
    // 64 characters of two bytes make 128, one more than fits. Cutting at byte 127 would leave
    // half a character, so 63 characters (126 bytes) remain; a half character would make the
    // export fail.
    ASSERT_EQ(qvtp_profile_set(p, "ProfileName", repeat("\xC3\xA9", 64).c_str()), OK);
    EXPECT_EQ(member(p, "ProfileName"), "\"" + repeat("\xC3\xA9", 63) + "\"");
}

// A failed export returns NULL with "ERR_OOM" and keeps the last text.
TEST_F(ProfileJson, TextsThatCannotBeExported) {
    const int32_t p = qvtp_profile_create("kept");
    const char *json = qvtp_profile_to_json(p);
    ASSERT_NE(json, nullptr);
    // A copy to compare with, because json points into the buffer that must stay unchanged.
    const std::string before = json;

    // In order: a byte that never occurs in UTF-8, a character cut short, an overlong NUL, an
    // encoded surrogate, and a code point just above U+10FFFF.
    for (const char *bad : {"\xFF", "a\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        SCOPED_TRACE(printable(bad));
        // A plain string, a number kept as text, and the field from which the file type is
        // derived.
        for (const char *field : {"ProfileName", "VideoBitrate", "FormatCreator"}) {
            qvtp_profile_set(p, field, bad);
            EXPECT_EQ(qvtp_profile_to_json(p), nullptr) << field;
            EXPECT_STREQ(qvtp_last_error(), "ERR_OOM");
            EXPECT_EQ(json, before);
            // Unsets the field again, so the next round has exactly one bad text.
            qvtp_profile_set(p, field, nullptr);
        }
    }
    // Only the address is compared: ProfileName has been unset by now, so the new text no longer
    // contains "kept".
    EXPECT_EQ(qvtp_profile_to_json(p), json);
    EXPECT_STREQ(qvtp_last_error(), "OK");
}

// Control bytes take six bytes each: thirteen fields of 127 of them need
// far more than the 4095 bytes a slot holds.
TEST_F(ProfileJson, TextThatDoesNotFitFailsWhole) {
    const int32_t p = qvtp_profile_create(nullptr);
    const char *json = qvtp_profile_to_json(p);
    ASSERT_NE(json, nullptr);
    const std::string controls(127, '\x02');
    // 13 * 127 * 6 = 9906 bytes of escapes, before the member names are even counted.
    for (const char *field : kStringFields) qvtp_profile_set(p, field, controls.c_str());
    EXPECT_EQ(qvtp_profile_to_json(p), nullptr);
    EXPECT_STREQ(qvtp_last_error(), "ERR_OOM");
    // Equal to the complete fresh text, so the failed export left no partial output in the buffer.
    EXPECT_STREQ(json, kFresh) << "the last text is kept";
}

TEST_F(ProfileJson, TheLongestTextThatFits) {
    // 430 bytes fresh; each control byte adds 6 and each letter 1.
    const int32_t p = qvtp_profile_create(nullptr);
    const std::string controls(127, '\x02');
    // Four full fields hold 508 control bytes, which leaves 102 for the fifth. Such bytes are not
    // allowed in a file type, so FileType stays empty and adds nothing to the sum.
    for (int i = 0; i < 4; ++i) qvtp_profile_set(p, kStringFields[i], controls.c_str());
    const std::string last = std::string(102, '\x02') + "aaaaa"; // 430 + 6 * 610 + 5 = 4095
    qvtp_profile_set(p, kStringFields[4], last.c_str());
    const char *json = qvtp_profile_to_json(p);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(std::string(json).size(), 4095u);
    // The closing brace shows that the text is complete and not merely cut at the limit.
    EXPECT_EQ(std::string(json).back(), '}');

    // One more letter would need 4096 bytes, so the export fails as a whole and the previous 4095
    // bytes stay readable.
    qvtp_profile_set(p, kStringFields[5], "a");
    EXPECT_EQ(qvtp_profile_to_json(p), nullptr);
    EXPECT_STREQ(qvtp_last_error(), "ERR_OOM");
    EXPECT_EQ(std::string(json).size(), 4095u);
}

TEST_F(ProfileJson, BufferBelongsToTheSlot) {
    const int32_t p = qvtp_profile_create("first");
    const char *json = qvtp_profile_to_json(p);
    ASSERT_NE(json, nullptr);
    qvtp_profile_set(p, "ProfileName", "second");
    // Same address after a change: a caller still holding json now sees the new name.
    EXPECT_EQ(qvtp_profile_to_json(p), json);
    EXPECT_EQ(member(p, "ProfileName"), "\"second\"");
    const std::string last = json;
    qvtp_profile_destroy(p);
    EXPECT_EQ(json, last) << "destroy leaves the text";
    // The freed slot is the first one available, so create returns the same number and the old
    // pointer now belongs to the new profile.
    ASSERT_EQ(qvtp_profile_create(nullptr), p);
    EXPECT_STREQ(json, "") << "create clears it";
}

// ---------------------------------------------------------------------------
// Import
// ---------------------------------------------------------------------------

struct RejectCase {
    const char *name;
    // May be NULL, for the case that passes no text at all.
    const char *json;
};

// Prints the name only, as json can be NULL or contain bytes that would garble the output.
void PrintTo(const RejectCase &c, std::ostream *os) { *os << c.name; }

class ImportRejects : public ProfileJson, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(ImportRejects, WithoutCreatingAProfile) {
    const RejectCase &c = GetParam();
    // Failures come back as the negated error code, which keeps them apart from slot numbers,
    // which start at 0.
    EXPECT_EQ(qvtp_profile_from_json(c.json), -ERR_INVALID_ARG);
    EXPECT_STREQ(qvtp_last_error(), "ERR_INVALID_ARG");
    EXPECT_EQ(qv_warning_count(), 0);
    // Create takes the lowest free slot, so getting 0 means the failed import did not hold on to
    // one.
    EXPECT_EQ(qvtp_profile_create(nullptr), 0) << "no slot was taken";

    // Parsing comes first: a full table does not change the answer.
    for (int32_t i = 1; i < 64; ++i) ASSERT_EQ(qvtp_profile_create(nullptr), i);
    // If a slot were looked for before parsing, the answer here would be -ERR_OOM.
    EXPECT_EQ(qvtp_profile_from_json(c.json), -ERR_INVALID_ARG);
    EXPECT_STREQ(qvtp_last_error(), "ERR_INVALID_ARG");
}

// The root must be one object with nothing but white space around it, in strict JSON and valid
// UTF-8. A single fault refuses the whole text, even when the other members could be read. An
// escaped surrogate counts as a fault when its partner is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportRejects,
    ::testing::Values(RejectCase{"null_pointer", nullptr}, RejectCase{"empty", ""},
                      RejectCase{"white_space", " \n\t"}, RejectCase{"array", "[]"},
                      RejectCase{"number", "3"}, RejectCase{"null", "null"},
                      RejectCase{"string", "\"ProfileName\""},
                      RejectCase{"unclosed", "{\"ProfileName\":\"a\""},
                      RejectCase{"trailing_comma", "{\"ProfileName\":\"a\",}"},
                      RejectCase{"comment", "{/* c */\"ProfileName\":\"a\"}"},
                      RejectCase{"line_comment", "{\"ProfileName\":\"a\"}// c"},
                      RejectCase{"byte_order_mark", "\xEF\xBB\xBF{\"ProfileName\":\"a\"}"},
                      RejectCase{"nan", "{\"FormatQuality\":NaN}"},
                      RejectCase{"infinity", "{\"FormatQuality\":Infinity}"},
                      RejectCase{"second_value", "{} {}"}, RejectCase{"trailing_text", "{}x"},
                      RejectCase{"leading_zero", "{\"AudioBitrate\":0128}"},
                      RejectCase{"leading_plus", "{\"AudioBitrate\":+128}"},
                      RejectCase{"single_quotes", "{'ProfileName':'a'}"},
                      RejectCase{"unquoted_key", "{ProfileName:\"a\"}"},
                      RejectCase{"invalid_utf8", "{\"ProfileName\":\"\xFF\"}"},
                      RejectCase{"truncated_utf8", "{\"ProfileName\":\"\xC3\"}"},
                      RejectCase{"encoded_surrogate", "{\"ProfileName\":\"\xED\xA0\x80\"}"},
                      RejectCase{"lone_high_surrogate", "{\"ProfileName\":\"\\uD800\"}"},
                      RejectCase{"lone_low_surrogate", "{\"ProfileName\":\"\\uDC00x\"}"}),
    [](const ::testing::TestParamInfo<RejectCase> &i) { return std::string(i.param.name); });

TEST_F(ProfileJson, ImportIntoAFullTable) {
    for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(qvtp_profile_create(nullptr), i);
    // The text itself is valid, so the lack of a free slot is the only thing left to fail.
    EXPECT_EQ(qvtp_profile_from_json("{\"ProfileName\":\"a\"}"), -ERR_OOM);
    EXPECT_STREQ(qvtp_last_error(), "ERR_OOM");
}

TEST_F(ProfileJson, EmptyObjectGivesAFreshProfile) {
    // Occupies slot 0, so the import must find slot 1 and cannot pass by returning a constant 0.
    qvtp_profile_create("taken");
    qvtp_profile_destroy(99);
    const int32_t p = qvtp_profile_from_json("{}");
    EXPECT_EQ(p, 1);
    EXPECT_STREQ(qvtp_last_error(), "OK");
    // Members that are absent leave the defaults, so the result equals a profile made by create.
    EXPECT_EQ(exported(p), kFresh);
    EXPECT_EQ(qvtp_profile_validate(p), OK);
}

// One imported object and what one field then holds.
struct ImportCase {
    const char *name;
    const char *json;
    const char *field;
    // The text held by the field, not its exported form: an integer appears as decimal digits.
    const char *stored;
    int valid;
    // Either 0 or 1, as each case looks at one field and the test checks the text of a single
    // warning.
    int warnings;
};

void PrintTo(const ImportCase &c, std::ostream *os) { *os << c.name; }

class ImportValue : public ProfileJson, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportValue, StoredThroughSet) {
    const ImportCase &c = GetParam();
    // Leaves an error text, so the "OK" below must come from the import.
    qvtp_profile_destroy(99);
    const int32_t p = qvtp_profile_from_json(c.json);
    ASSERT_EQ(p, 0);
    EXPECT_STREQ(qvtp_last_error(), "OK");
    // The std::string on the right makes this a comparison of texts and not of addresses.
    EXPECT_EQ(qvtp_profile_get(p, c.field), std::string(c.stored));
    EXPECT_EQ(qvtp_profile_field_valid(p, c.field), c.valid);
    // An invalid value does not fail the import: it is stored, marked invalid and, for a number
    // kept as text, reported as a warning.
    EXPECT_EQ(qv_warning_count(), c.warnings);
    if (c.warnings == 1) {
        EXPECT_EQ(qv_warning(0), std::string("ERR_FIELD_INVALID:") + c.field);
    }
}

const std::string kLongName = "{\"ProfileName\":\"" + std::string(200, 'n') + "\"}";
const std::string kLongUtf8 = "{\"ProfileName\":\"" + repeat("\xC3\xA9", 64) + "\"}";
// Each escape takes six bytes in the source but two once decoded. Expecting the same 63 characters
// as the raw form shows that the limit applies to the decoded text.
const std::string kLongEscaped = "{\"ProfileName\":\"" + repeat("\\u00e9", 64) + "\"}";
const std::string kName127 = std::string(127, 'n');
const std::string kE9x63 = repeat("\xC3\xA9", 63);

// A member of an unsuitable kind leaves the default, so the field stays valid without a warning.
// That holds for 48000.0 as well, although its value is whole, and for 18446744073709551616, one
// above the unsigned 64-bit range. Among invalid values, those in number-as-text fields are
// reported, while "yes" in a boolean field is marked invalid silently. With a repeated key even a
// null uses up the first place, so the later "b" is not stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportValue,
    ::testing::Values(
        // Numbers: integers as decimal text, reals set nothing.
        ImportCase{"integer", "{\"AudioSampleRate\":48000}", "AudioSampleRate", "48000", 1, 0},
        ImportCase{"digit_string", "{\"AudioSampleRate\":\"48000\"}", "AudioSampleRate", "48000", 1,
                   0},
        ImportCase{"real", "{\"AudioSampleRate\":48000.0}", "AudioSampleRate", "", 1, 0},
        ImportCase{"exponent", "{\"AudioSampleRate\":4.8e4}", "AudioSampleRate", "", 1, 0},
        ImportCase{"negative", "{\"FormatQuality\":-5}", "FormatQuality", "-5", 1, 0},
        ImportCase{"int64_min", "{\"FormatQuality\":-9223372036854775808}", "FormatQuality",
                   "-9223372036854775808", 1, 0},
        ImportCase{"uint64_max", "{\"FormatQuality\":18446744073709551615}", "FormatQuality",
                   "18446744073709551615", 1, 0},
        ImportCase{"beyond_uint64", "{\"FormatQuality\":18446744073709551616}", "FormatQuality",
                   "0", 1, 0},
        ImportCase{"negative_uint_string", "{\"AudioBitrate\":-1}", "AudioBitrate", "-1", 0, 1},
        // Booleans and bool fields.
        ImportCase{"true", "{\"ProfileEnableMrfCrf444\":true}", "ProfileEnableMrfCrf444", "true", 1,
                   0},
        ImportCase{"false", "{\"AlwaysReencode\":false}", "AlwaysReencode", "false", 1, 0},
        ImportCase{"one", "{\"ProfileEnableMrfCrf444\":1}", "ProfileEnableMrfCrf444", "1", 1, 0},
        ImportCase{"yes", "{\"ProfileEnableMrfCrf444\":\"yes\"}", "ProfileEnableMrfCrf444", "yes",
                   0, 0},
        ImportCase{"true_into_uint_string", "{\"VideoWidth\":true}", "VideoWidth", "true", 0, 1},
        // Kinds that set nothing.
        ImportCase{"null", "{\"ProfileName\":null}", "ProfileName", "", 1, 0},
        ImportCase{"array", "{\"ProfileName\":[\"a\"]}", "ProfileName", "", 1, 0},
        ImportCase{"object", "{\"ProfileName\":{\"a\":1}}", "ProfileName", "", 1, 0},
        ImportCase{"real_into_int", "{\"FormatQuality\":1.5}", "FormatQuality", "0", 1, 0},
        // Strings: up to an embedded NUL, cut to 127 bytes without
        // splitting a character.
        ImportCase{"embedded_nul", "{\"ProfileName\":\"ab\\u0000cd\"}", "ProfileName", "ab", 1, 0},
        ImportCase{"long", kLongName.c_str(), "ProfileName", kName127.c_str(), 1, 0},
        ImportCase{"long_utf8", kLongUtf8.c_str(), "ProfileName", kE9x63.c_str(), 1, 0},
        ImportCase{"long_escaped", kLongEscaped.c_str(), "ProfileName", kE9x63.c_str(), 1, 0},
        ImportCase{"surrogate_pair", "{\"ProfileName\":\"\\ud83c\\udfb5\"}", "ProfileName",
                   "\xF0\x9F\x8E\xB5", 1, 0},
        ImportCase{"invalid_uint_string", "{\"AudioBitrate\":\"abc\"}", "AudioBitrate", "abc", 0,
                   1},
        // Keys: decoded, exact, root members only, the first one counts.
        ImportCase{"escaped_key", "{\"Profile\\u004Eame\":\"n\"}", "ProfileName", "n", 1, 0},
        ImportCase{"lower_case_key", "{\"profilename\":\"n\"}", "ProfileName", "", 1, 0},
        ImportCase{"key_with_nul", "{\"ProfileName\\u0000\":\"n\"}", "ProfileName", "", 1, 0},
        ImportCase{"key_prefix", "{\"Profile\":\"n\"}", "ProfileName", "", 1, 0},
        ImportCase{"nested", "{\"x\":{\"ProfileName\":\"n\"}}", "ProfileName", "", 1, 0},
        ImportCase{"first_wins", "{\"ProfileName\":\"a\",\"ProfileName\":\"b\"}", "ProfileName",
                   "a", 1, 0},
        ImportCase{"first_null_wins", "{\"ProfileName\":null,\"ProfileName\":\"b\"}", "ProfileName",
                   "", 1, 0},
        ImportCase{"unknown_members", "{\"Extra\":1,\"VideoHeight\":\"720\",\"More\":[1]}",
                   "VideoHeight", "720", 1, 0}),
    [](const ::testing::TestParamInfo<ImportCase> &i) { return std::string(i.param.name); });

TEST_F(ProfileJson, FileTypeMemberIsIgnored) {
    // The imported FormatCreator decides the file type, whatever the text says about it.
    const int32_t a = qvtp_profile_from_json("{\"FileType\":\".exe\",\"FormatCreator\":\"mkv\"}");
    EXPECT_STREQ(qvtp_profile_file_type(a), ".mkv");
    // With no FormatCreator the ".exe" still does not get through, so the file type stays empty.
    const int32_t b = qvtp_profile_from_json("{\"FileType\":\".exe\"}");
    EXPECT_STREQ(qvtp_profile_file_type(b), "");
    const int32_t c = qvtp_profile_from_json("{\"FormatCreator\":\"mp4;reboot\"}");
    // The unusual text is kept exactly as imported; it is left out only where the file type and
    // the options are derived.
    EXPECT_STREQ(qvtp_profile_get(c, "FormatCreator"), "mp4;reboot");
    EXPECT_STREQ(qvtp_profile_file_type(c), "");
    EXPECT_STREQ(qvtp_profile_to_ffmpeg_args(c), "");
}

TEST_F(ProfileJson, ImportWarnsForEachInvalidUintStringInFieldOrder) {
    qvtp_profile_destroy(99);
    // VideoHeight comes first in the text but AudioBitrate first in the field order, so the order
    // of the warnings tells the two apart.
    const int32_t p = qvtp_profile_from_json(
        "{\"VideoHeight\":\"h\",\"FormatQuality\":\"q\",\"AudioBitrate\":\"b\","
        "\"AudioChannelCount\":\"2\"}");
    ASSERT_GE(p, 0);
    EXPECT_STREQ(qvtp_last_error(), "OK");
    // Stops here on a different count, since the next lines read warnings 0 and 1.
    ASSERT_EQ(qv_warning_count(), 2);
    EXPECT_STREQ(qv_warning(0), "ERR_FIELD_INVALID:AudioBitrate");
    EXPECT_STREQ(qv_warning(1), "ERR_FIELD_INVALID:VideoHeight");
    // Invalid as well, but not a number kept as text, which is why there are two warnings and not
    // three.
    EXPECT_EQ(qvtp_profile_field_valid(p, "FormatQuality"), 0);
    EXPECT_STREQ(qvtp_profile_get(p, "AudioChannelCount"), "2");
}

// ---------------------------------------------------------------------------
// Round trip
// ---------------------------------------------------------------------------

TEST_F(ProfileJson, RoundTrip) {
    const int32_t a = qvtp_profile_create("Trip \"\xC3\xA9\" \\ \x01/");
    qvtp_profile_set(a, "FormatCreator", "mkv");
    qvtp_profile_set(a, "AudioBitrate", "12k");
    // Blank and zeros must come back unchanged, as such fields are exported as text and not as
    // converted numbers.
    qvtp_profile_set(a, "AudioSampleRate", " 0044100");
    qvtp_profile_set(a, "VideoWidth", "1280");
    qvtp_profile_set(a, "HardwareAccelerationEnabled", "1");
    qvtp_profile_set(a, "AlwaysReencode", "yes");
    struct Quality {
        // The two texts differ because FormatQuality is exported as a number, so the original
        // spelling is lost.
        const char *stored, *imported;
    };
    // " +7" is exported as 7 and imported as "7"; "abc" is exported as 0 and comes back as a valid
    // "0". The text changes, but the exported number does not.
    for (const Quality q : {Quality{"", "0"}, Quality{"abc", "0"}, Quality{" +7", "7"},
                            Quality{"5000000000", "705032704"}}) {
        SCOPED_TRACE(q.stored);
        qvtp_profile_set(a, "FormatQuality", q.stored);
        // Copied before the import, to show afterwards that both profiles export exactly this.
        const std::string before = exported(a);

        const int32_t b = qvtp_profile_from_json(qvtp_profile_to_json(a));
        // A slot above that of the source, so the import made a new profile and did not write into
        // the one it reads from.
        ASSERT_GT(b, a);
        EXPECT_STREQ(qvtp_last_error(), "OK");
        EXPECT_EQ(exported(a), before) << "the exported profile is untouched";
        for (const char *f : kStringFields) {
            EXPECT_STREQ(qvtp_profile_get(b, f), qvtp_profile_get(a, f)) << f;
            // The invalid "12k" must arrive still marked invalid, not repaired or dropped.
            EXPECT_EQ(qvtp_profile_field_valid(b, f), qvtp_profile_field_valid(a, f)) << f;
        }
        EXPECT_STREQ(qvtp_profile_get(b, "FormatQuality"), q.imported);
        // Booleans come back as "true" or "false" whatever was stored: "1" turns into "true",
        // "yes" and an unset field into "false".
        EXPECT_STREQ(qvtp_profile_get(b, "ProfileEnableMrfCrf444"), "false");
        EXPECT_STREQ(qvtp_profile_get(b, "HardwareAccelerationEnabled"), "true");
        EXPECT_STREQ(qvtp_profile_get(b, "AlwaysReencode"), "false");
        EXPECT_STREQ(qvtp_profile_file_type(b), ".mkv");
        EXPECT_EQ(exported(b), before) << "exporting again gives the same text";
        // Gives the slot back, so every round imports into the same free place.
        qvtp_profile_destroy(b);
    }
}

// The export of a destroyed profile stays readable, and importing it takes
// that very slot again.
TEST_F(ProfileJson, ImportTheTextOfTheSlotItReuses) {
    const int32_t p = qvtp_profile_create("again");
    qvtp_profile_set(p, "VideoHeight", "720");
    const char *json = qvtp_profile_to_json(p);
    // The comparison at the end needs a copy, because json points into a buffer that the import is
    // about to reuse.
    const std::string text = json;
    qvtp_profile_destroy(p);
    // Creating a profile in this slot clears the buffer being read, so the import must have taken
    // all it needs from the text before that happens.
    ASSERT_EQ(qvtp_profile_from_json(json), p);
    EXPECT_STREQ(qvtp_profile_get(p, "ProfileName"), "again");
    EXPECT_STREQ(qvtp_profile_get(p, "VideoHeight"), "720");
    // This export goes into the same buffer once more and must reproduce the text it was imported
    // from.
    EXPECT_EQ(exported(p), text);
}

} // namespace
