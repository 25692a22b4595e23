// JSON at the edges of what a host can send: documents of ten megabytes,
// deep nesting, a hundred thousand members, one huge string, keys spelt with
// escapes and NUL characters. Each import comes back with its documented
// result (in bounded time: the test runs under a time limit), and the profile
// it creates, if any, holds exactly the documented texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qv_common.h"
#include "qvtp.h"

namespace {

constexpr std::size_t kTenMegabytes = std::size_t{10} << 20;

std::string nested_arrays(std::size_t bytes) {
    return std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
}

std::string repeat(const std::string &unit, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) s += unit;
    return s;
}

class HostileJson : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int32_t p = 0; p < 64; ++p) qvtp_profile_destroy(p);
        qv_clear_warnings();
    }
    void TearDown() override { SetUp(); }

    // Imports `doc`, which must be rejected without creating a profile.
    static void expect_rejected(const std::string &doc) {
        EXPECT_EQ(qvtp_profile_from_json(doc.c_str()), -ERR_INVALID_ARG);
        EXPECT_STREQ(qvtp_last_error(), "ERR_INVALID_ARG");
        EXPECT_EQ(qvtp_profile_create(nullptr), 0) << "no slot was taken";
        qvtp_profile_destroy(0);
    }

    // Imports `doc`, which must create profile 0; returns its ProfileName.
    static std::string imported_name(const std::string &doc) {
        const int32_t p = qvtp_profile_from_json(doc.c_str());
        EXPECT_EQ(p, 0);
        EXPECT_STREQ(qvtp_last_error(), "OK");
        const char *name = qvtp_profile_get(0, "ProfileName");
        const std::string out = name != nullptr ? name : "(no profile)";
        qvtp_profile_destroy(0);
        return out;
    }
};

TEST_F(HostileJson, TenMegabytesOfNestedArrays) {
    expect_rejected(nested_arrays(kTenMegabytes));
    expect_rejected(std::string(kTenMegabytes, '['));
    expect_rejected("{\"ProfileName\":" + std::string(kTenMegabytes, '{'));
    // As a member's value the nesting gives no text; the other members count.
    EXPECT_EQ(imported_name("{\"FormatCreator\":" + nested_arrays(kTenMegabytes) +
                            ",\"ProfileName\":\"after\"}"),
              "after");
}

TEST_F(HostileJson, AHundredThousandMembers) {
    std::string unknown = "{";
    for (int i = 0; i < 100000; ++i)
        unknown += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    EXPECT_EQ(imported_name(unknown + "\"ProfileName\":\"last\"}"), "last");

    std::string same_key = "{";
    for (int i = 0; i < 100000; ++i)
        same_key += std::string(i ? "," : "") + "\"ProfileName\":\"v" + std::to_string(i) + "\"";
    EXPECT_EQ(imported_name(same_key + "}"), "v0") << "the first member decides";

    // Every member a field whose text is invalid: one warning per field, not
    // per member.
    std::string invalid = "{";
    for (int i = 0; i < 100000; ++i)
        invalid += std::string(i ? "," : "") + "\"AudioBitrate\":\"x" + std::to_string(i) + "\"";
    ASSERT_EQ(qvtp_profile_from_json((invalid + "}").c_str()), 0);
    EXPECT_STREQ(qvtp_profile_get(0, "AudioBitrate"), "x0");
    EXPECT_EQ(qv_warning_count(), 1);
}

TEST_F(HostileJson, OneHugeString) {
    expect_rejected("\"" + std::string(kTenMegabytes, 'a') + "\"");
    const std::string e_acute = "\xC3\xA9";
    EXPECT_EQ(imported_name("{\"ProfileName\":\"" + repeat(e_acute, kTenMegabytes) + "\"}"),
              repeat(e_acute, 126))
        << "cut to 127 bytes without splitting a character";
    EXPECT_EQ(imported_name("{\"ProfileName\":\"" + repeat("\\u0001", kTenMegabytes) + "\"}"),
              std::string(127, '\x01'));
    EXPECT_EQ(
        imported_name("{\"ProfileName\":\"" + repeat("\\uD83C\\uDFB5", kTenMegabytes) + "\"}"),
        repeat("\xF0\x9F\x8E\xB5", 124));
    // A huge key that names no field is passed over.
    EXPECT_EQ(
        imported_name("{\"" + std::string(kTenMegabytes, 'K') + "\":1,\"ProfileName\":\"k\"}"),
        "k");
}

TEST_F(HostileJson, MegabytesOfWhiteSpace) {
    const std::string blanks = repeat(" \t\r\n", kTenMegabytes / 2);
    EXPECT_EQ(imported_name(blanks + "{\"ProfileName\":\"w\"}" + blanks), "w");
    expect_rejected(blanks);
}

struct KeyCase {
    const char *doc;
    const char *name; // the ProfileName the import stores
};

// Keys are compared as decoded, by length and bytes: an escape spells the same
// key, a NUL character makes another one.
TEST_F(HostileJson, KeysWithEscapesAndNuls) {
    const KeyCase cases[] = {
        {R"({"Profile\u004Eame":"a"})", "a"},
        {R"({"\u0050\u0072\u006f\u0066\u0069\u006c\u0065\u004e\u0061\u006d\u0065":"b"})", "b"},
        {R"({"ProfileNam\u0000":"c"})", ""},
        {R"({"ProfileName\u0000":"d"})", ""},
        {R"({"\u0000ProfileName":"e"})", ""},
        {R"({"Profile\u0000Name":"f"})", ""},
        {R"({"ProfileName":"g\u0000h"})", "g"},
        {R"({"ProfileName":"\u0000"})", ""},
        {R"({"profilename":"i"})", ""},
        {R"({"ProfileName\u0000":"x","ProfileName":"j"})", "j"},
        {R"({"ProfileName":"k","ProfileName\u0000":"x"})", "k"},
        {R"({"Profile\uD83C\uDFB5Name":"l"})", ""},
        {R"({"ProfileName":"m","Profile\u004Eame":"x"})", "m"},
        {R"({"ProfileName":null,"Profile\u004Eame":"n"})", ""},
    };
    for (const KeyCase &c : cases) EXPECT_EQ(imported_name(c.doc), c.name) << c.doc;
}

} // namespace
