// The warning log, the status names and last-error texts, and the bounded
// text copy shared by the modules.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "qv_common.h"
#include "qv_internal.h"

namespace {

// The log outlives a single test, so it is cleared on both sides: each test here counts from entry
// 0, and nothing it logs is left for tests that follow.
class WarningLog : public ::testing::Test {
  protected:
    void SetUp() override { qv_clear_warnings(); }
    void TearDown() override { qv_clear_warnings(); }
};

// Valid indexes run from 0 to count - 1. Any other index gives a null pointer, so with a count of
// 0 even index 0 does.
TEST_F(WarningLog, EmptyLogHandsOutNothing) {
    EXPECT_EQ(qv_warning_count(), 0);
    EXPECT_EQ(qv_warning(0), nullptr);
    EXPECT_EQ(qv_warning(-1), nullptr);
}

TEST_F(WarningLog, KeepsTheFirst64AndDropsTheRest) {
    // The calls log w0 to w69. The first 64 stay at indexes 0 to 63 and w64 to w69 are dropped, so
    // the oldest entries are never overwritten.
    for (int i = 0; i < 70; ++i) qv::qv_warn(("w" + std::to_string(i)).c_str());
    EXPECT_EQ(qv_warning_count(), 64);
    EXPECT_STREQ(qv_warning(0), "w0");
    EXPECT_STREQ(qv_warning(63), "w63");
    EXPECT_EQ(qv_warning(64), nullptr);
    EXPECT_EQ(qv_warning(-1), nullptr);
}

TEST_F(WarningLog, NullTextIsIgnored) {
    // A null text adds no entry at all, not even an empty one, so the count stays 0.
    qv::qv_warn(nullptr);
    EXPECT_EQ(qv_warning_count(), 0);
}

TEST_F(WarningLog, LongTextIsCutTo191Bytes) {
    const std::string text(300, 'x');
    qv::qv_warn(text.c_str());
    EXPECT_EQ(std::string(qv_warning(0)), text.substr(0, 191));
}

TEST_F(WarningLog, ClearStartsOverAtEntryZero) {
    qv::qv_warn("first");
    qv::qv_warn("second");
    qv_clear_warnings();
    EXPECT_EQ(qv_warning_count(), 0);
    EXPECT_EQ(qv_warning(0), nullptr);
    qv::qv_warn("third");
    EXPECT_STREQ(qv_warning(0), "third");
    // Index 1 held "second" before the clear. It must read as null again, because the count and
    // not the leftover storage decides what is handed out.
    EXPECT_EQ(qv_warning(1), nullptr);
}

// `cap` is the whole destination size including the terminator, so `want` holds at most cap - 1
// bytes.
struct CopyCase {
    const char *name;
    std::string src;
    std::size_t cap;
    std::string want;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name in place
// of a dump of the struct's bytes.
void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class CopyText : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyText, CutsWithoutSplittingACharacter) {
    const CopyCase &c = GetParam();
    // The four extra '#' bytes lie beyond the capacity passed to the copy, so a write one past the
    // end changes dst[cap] while staying inside the string's own storage.
    std::string dst(c.cap + 4, '#');
    const std::size_t n = qv::copy_text(dst.data(), c.cap, c.src.c_str());
    EXPECT_EQ(n, c.want.size());
    // Reading up to the first zero byte also checks the terminator: if it were missing, the '#'
    // filler would show up in the result.
    EXPECT_EQ(std::string(dst.c_str()), c.want);
    EXPECT_EQ(dst[c.cap], '#') << "wrote past the capacity";
}

const std::string kE9 = "\xC3\xA9";            // U+00E9, two bytes
const std::string kEuro = "\xE2\x82\xAC";      // U+20AC, three bytes
const std::string kEmoji = "\xF0\x9F\x8E\xB5"; // U+1F3B5, four bytes
const std::string kFullwidthA = "\xEF\xBC\xA1"; // U+FF21, led by 0xEF, the last three-byte lead

// A capacity of 8 leaves 7 bytes for text. "abcde" plus the three-byte euro sign needs 8, so the
// copy backs up to "abcde"; "abcde" plus the two-byte U+00E9 fills exactly 7 and only the "x" is
// lost. Backing up applies to well-formed characters only: F4 8F BF BF is U+10FFFF and goes as a
// whole, while F4 90 80 80 encodes nothing valid, so its first byte stays as the seventh.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyText,
    ::testing::Values(CopyCase{"fits", "abc", 8, "abc"},
                      CopyCase{"exactly_full", "abcdefg", 8, "abcdefg"},
                      CopyCase{"ascii_cut", "abcdefghij", 8, "abcdefg"},
                      CopyCase{"empty", "", 1, ""},
                      CopyCase{"two_byte_straddles", "abcdef" + kE9, 8, "abcdef"},
                      CopyCase{"two_byte_fits", "abcde" + kE9 + "x", 8, "abcde" + kE9},
                      CopyCase{"three_byte_straddles", "abcde" + kEuro, 8, "abcde"},
                      CopyCase{"ef_lead_cut_after_two", "abcde" + kFullwidthA, 8, "abcde"},
                      CopyCase{"ef_lead_cut_after_one", "abcdef" + kFullwidthA, 8, "abcdef"},
                      CopyCase{"ef_lead_fits", "abcd" + kFullwidthA + "x", 8, "abcd" + kFullwidthA},
                      CopyCase{"four_byte_straddles", "abcd" + kEmoji, 8, "abcd"},
                      CopyCase{"four_byte_cut_after_one", "abcdef" + kEmoji, 8, "abcdef"},
                      CopyCase{"sixty_four_two_byte_chars",
                               [] {
                                   // 64 characters take 128 bytes, but only 127 fit beside the
                                   // terminator, which would split the last one.
                                   std::string s;
                                   for (int i = 0; i < 64; ++i) s += kE9;
                                   return s;
                               }(),
                               128,
                               [] {
                                   // 63 characters take 126 bytes, so one byte of the capacity
                                   // goes unused.
                                   std::string s;
                                   for (int i = 0; i < 63; ++i) s += kE9;
                                   return s;
                               }()},
                      // Not valid UTF-8 to begin with: cut by bytes, as given.
                      CopyCase{"stray_continuation_bytes", "abcdef\x80\x80\x80", 8, "abcdef\x80"},
                      CopyCase{"truncated_lead",
                               "abcdef\xE2\x82"
                               "x",
                               8, "abcdef\xE2"},
                      // Byte patterns shaped like characters that are not well-formed.
                      CopyCase{"overlong_three_byte", "abcdef\xE0\x80\x80", 8, "abcdef\xE0"},
                      CopyCase{"encoded_surrogate", "abcdef\xED\xA0\x80", 8, "abcdef\xED"},
                      CopyCase{"beyond_u10ffff", "abcdef\xF4\x90\x80\x80", 8, "abcdef\xF4"},
                      CopyCase{"highest_code_point", "abcdef\xF4\x8F\xBF\xBF", 8, "abcdef"}),
    [](const ::testing::TestParamInfo<CopyCase> &i) { return std::string(i.param.name); });

TEST(CopyTextOverlap, CopiesFromItsOwnStorage) {
    char buf[16] = "hello world";
    // Source and destination share one buffer here, so the copy has to tolerate overlap; the
    // second call below passes the very same pointer for both.
    qv::copy_text(buf, sizeof buf, buf + 6);
    EXPECT_STREQ(buf, "world");
    qv::copy_text(buf, sizeof buf, buf);
    EXPECT_STREQ(buf, "world");
}

TEST(StatusNames, EachCodeHasItsEnumeratorsName) {
    // The array is indexed by status value, so its order must follow the codes from QV_OK to
    // QV_ERR_OOM. A code inserted between them needs its string here too, or the loop reads past
    // the end.
    const char *const want[] = {"OK",
                                "ERR_NO_SUCH_PRESET",
                                "ERR_NO_SUCH_BAND",
                                "ERR_NO_SUCH_PROFILE",
                                "ERR_FIELD_INVALID",
                                "ERR_UNKNOWN_FIELD",
                                "ERR_BAD_SAMPLE_RATE",
                                "ERR_INVALID_ARG",
                                "ERR_OOM"};
    for (qv_status s = QV_OK; s <= QV_ERR_OOM; ++s) EXPECT_STREQ(qv::status_name(s), want[s]);
    // Values just outside the range give an empty string, not null.
    EXPECT_STREQ(qv::status_name(-1), "");
    EXPECT_STREQ(qv::status_name(QV_ERR_OOM + 1), "");
}

TEST(ErrorText, NameDetailAndClear) {
    // A zero-initialized object already reads as "OK", with no call to set() or clear() first.
    qv::ErrorText err = {};
    EXPECT_STREQ(err.get(), "OK");
    err.set(QV_ERR_OOM);
    EXPECT_STREQ(err.get(), "ERR_OOM");
    err.set(QV_ERR_FIELD_INVALID, "AudioBitrate");
    EXPECT_STREQ(err.get(), "ERR_FIELD_INVALID:AudioBitrate");
    err.clear();
    EXPECT_STREQ(err.get(), "OK");
    // A message with a detail is formatted within 159 bytes.
    const std::string detail(300, 'd');
    // The name and colon take 18 bytes, so 141 of the 300 detail bytes remain; the cut falls on
    // the detail and the status name survives.
    err.set(QV_ERR_FIELD_INVALID, detail.c_str());
    EXPECT_EQ(std::string(err.get()), ("ERR_FIELD_INVALID:" + detail).substr(0, 159));
}

TEST_F(WarningLog, StatusWarningsAreFormattedLikeErrorTexts) {
    // The status and detail end up as one ordinary log entry, joined by a colon as in
    // ErrorText::set.
    qv::warn_status(QV_ERR_FIELD_INVALID, "VideoWidth");
    EXPECT_STREQ(qv_warning(0), "ERR_FIELD_INVALID:VideoWidth");
}

} // namespace
