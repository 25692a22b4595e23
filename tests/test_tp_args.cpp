// The ffmpeg option text, and the FormatCreator rule it shares with the file
// type.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_tp_support.h"

namespace {

// Checks how the texts stored in one profile become ffmpeg options, both as a single text and as
// separate pieces, and which file type goes with them. Each test starts with a fresh profile in
// slot 0, stores fields through set(), then reads the result through args() or pieces(). The two
// table-driven suites derive from the same fixture, so each of their cases gets a new profile too.
// Other tests compare returned addresses, because callers hold pointers into buffers owned by the
// profile and need to know when those are rewritten.
class FfmpegArgs : public ProfileTest {
  protected:
    // The base set-up has to come first: create must find slot 0 free, or the assertion stops the
    // test before it uses a wrong profile.
    void SetUp() override {
        ProfileTest::SetUp();
        p_ = qvtp_profile_create(nullptr);
        ASSERT_EQ(p_, 0);
    }
    // Drops the status, so a test that depends on the store succeeding calls qvtp_profile_set
    // itself.
    void set(const char *field, const char *text) { qvtp_profile_set(p_, field, text); }
    // Copies the text, so a result stays comparable after a later call rewrites the profile's
    // buffer. NULL becomes a visible marker, since a std::string cannot be built from it.
    std::string args() {
        const char *text = qvtp_profile_to_ffmpeg_args(p_);
        return text != nullptr ? text : "(null)";
    }
    // The pieces qvtp_profile_ffmpeg_argc/argv give, each checked present.
    std::vector<std::string> pieces() {
        std::vector<std::string> out;
        const int32_t n = qvtp_profile_ffmpeg_argc(p_);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void. A negative count simply skips the loop.
        EXPECT_GE(n, 0);
        for (int32_t i = 0; i < n; ++i) {
            const char *piece = qvtp_profile_ffmpeg_argv(p_, i);
            EXPECT_NE(piece, nullptr) << i;
            out.push_back(piece != nullptr ? piece : "(null)");
        }
        return out;
    }
    // The pieces each followed by one blank: the option text they came from.
    static std::string joined(const std::vector<std::string> &pieces) {
        std::string text;
        // The last piece gets a blank as well, as in the option text: "-ac" and "2" give "-ac 2 ",
        // and no pieces give "".
        for (const std::string &p : pieces) text += p + " ";
        return text;
    }
    int32_t p_ = -1;
};

TEST_F(FfmpegArgs, FreshProfileGivesTheEmptyText) {
    // No slot 99 exists, so this call fails and leaves an error text. Finding "OK" afterwards
    // proves that args() set it.
    qvtp_profile_destroy(99);
    EXPECT_EQ(args(), "");
    EXPECT_STREQ(qvtp_last_error(), "OK");
}

TEST_F(FfmpegArgs, EveryOptionInOrder) {
    set("FormatCreator", "hevc");
    set("AudioBitrate", "128000");
    set("AudioChannelCount", "2");
    set("AudioSampleRate", "48000");
    set("AudioBitsPerSample", "16");
    set("VideoBitrate", "2000000");
    set("VideoWidth", "1920");
    set("VideoHeight", "1080");
    set("VideoFrameRateNumerator", "30000");
    set("VideoFrameRateDenominator", "1001");
    // Fields that take no part in the text.
    set("ProfileName", "name");
    set("FormatQuality", "23");
    set("AlwaysReencode", "true");
    set("VideoPixelAspectRatioNumerator", "4");
    set("VideoPixelAspectRatioDenominator", "3");
    // Bits per sample gain the prefix "s" (16 gives s16), width and height share one option, and
    // so do the two halves of the frame rate.
    EXPECT_EQ(args(), "-c:v libx265 -b:a 128000 -ac 2 -ar 48000 -sample_fmt s16 -b:v 2000000 "
                      "-s 1920x1080 -r 30000/1001 ");
    // Eight options of two pieces each. The blank that ends the text must not produce an empty
    // seventeenth piece.
    const std::vector<std::string> want = {
        "-c:v",        "libx265", "-b:a", "128000",  "-ac", "2",         "-ar", "48000",
        "-sample_fmt", "s16",     "-b:v", "2000000", "-s",  "1920x1080", "-r",  "30000/1001"};
    EXPECT_EQ(pieces(), want);
    EXPECT_STREQ(qvtp_last_error(), "OK");
}

TEST_F(FfmpegArgs, TheLongestText) {
    // 127 bytes is the most a field keeps, so this name is stored uncut.
    const std::string format(127, 'f');
    set("FormatCreator", format.c_str());
    // The largest unsigned 32-bit number, ten digits long, is the widest value each number field
    // can add.
    for (const char *f : {"AudioBitrate", "AudioChannelCount", "AudioSampleRate",
                          "AudioBitsPerSample", "VideoBitrate", "VideoWidth", "VideoHeight",
                          "VideoFrameRateNumerator", "VideoFrameRateDenominator"})
        set(f, "4294967295");
    const std::string n = "4294967295";
    const std::string want = "-f " + format + " -b:a " + n + " -ac " + n + " -ar " + n +
                             " -sample_fmt s" + n + " -b:v " + n + " -s " + n + "x" + n + " -r " +
                             n + "/" + n + " ";
    EXPECT_EQ(args(), want);
    // 127 bytes of format, nine numbers of 10 digits and 50 bytes of option names, blanks and
    // separators: 127 + 90 + 50 = 267.
    EXPECT_EQ(want.size(), 267u);
    const std::vector<std::string> got = pieces();
    EXPECT_EQ(got.size(), 16u);
    EXPECT_EQ(joined(got), want);
}

// One number option or pair: the texts stored and the text expected.
struct SettingsCase {
    const char *name;
    const char *first_field, *first;
    // With no second field the test leaves the other half of a pair unset, as in width_only.
    const char *second_field, *second; // NULL for none
    const char *want;
};

// gtest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const SettingsCase &c, std::ostream *os) { *os << c.name; }

class FfmpegSettings : public FfmpegArgs, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(FfmpegSettings, OptionNeedsEveryNumberNonZero) {
    const SettingsCase &c = GetParam();
    set(c.first_field, c.first);
    if (c.second_field != nullptr) set(c.second_field, c.second);
    // Storing an invalid number such as "128k" may itself log a warning, so the list is emptied
    // after the stores and before the text is built.
    qv_clear_warnings();
    EXPECT_EQ(args(), c.want);
    EXPECT_EQ(qv_warning_count(), 0) << "the builder logs nothing";
}

// Numbers are written in plain form, not as stored: " 2" gives 2 and "0024" gives s24. An invalid
// number drops just its own option, while a pair with one half missing, zero or invalid drops out
// whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, FfmpegSettings,
    ::testing::Values(
        SettingsCase{"sample_rate_only", "AudioSampleRate", "44100", nullptr, nullptr,
                     "-ar 44100 "},
        SettingsCase{"leading_blank", "AudioChannelCount", " 2", nullptr, nullptr, "-ac 2 "},
        SettingsCase{"leading_zeros", "AudioBitsPerSample", "0024", nullptr, nullptr,
                     "-sample_fmt s24 "},
        SettingsCase{"zero_is_unset", "AudioBitrate", "0", nullptr, nullptr, ""},
        SettingsCase{"invalid_is_left_out", "AudioBitrate", "128k", "AudioChannelCount", "1",
                     "-ac 1 "},
        SettingsCase{"size", "VideoWidth", "640", "VideoHeight", "480", "-s 640x480 "},
        SettingsCase{"width_only", "VideoWidth", "1920", nullptr, nullptr, ""},
        SettingsCase{"height_only", "VideoHeight", "1080", nullptr, nullptr, ""},
        SettingsCase{"zero_denominator", "VideoFrameRateNumerator", "25",
                     "VideoFrameRateDenominator", "0", ""},
        SettingsCase{"invalid_numerator", "VideoFrameRateNumerator", "x",
                     "VideoFrameRateDenominator", "1", ""},
        SettingsCase{"rate", "VideoFrameRateNumerator", "25", "VideoFrameRateDenominator", "1",
                     "-r 25/1 "},
        SettingsCase{"aspect_ratio_takes_no_part", "VideoPixelAspectRatioNumerator", "1",
                     "VideoPixelAspectRatioDenominator", "1", ""}),
    [](const ::testing::TestParamInfo<SettingsCase> &i) { return std::string(i.param.name); });

// FormatCreator decides both the leading option and the file type. Apart
// from the five named formats, only a safe token (ASCII letters, digits,
// underscore) is ever placed in either.
struct FormatCase {
    const char *format;
    // Ends in a blank when not empty, so the test can append the next option directly.
    const char *leading_piece;
    const char *file_type;
};

// These cases carry no name, so the format text itself identifies them in a failure message.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << "'" << printable(c.format) << "'"; }

class FormatCreator : public FfmpegArgs, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatCreator, LeadingPieceAndFileType) {
    const FormatCase &c = GetParam();
    // Storing succeeds even for texts such as "a/b" that are later kept out of both results; the
    // field also counts as valid.
    ASSERT_EQ(qvtp_profile_set(p_, "FormatCreator", c.format), OK);
    EXPECT_EQ(qvtp_profile_field_valid(p_, "FormatCreator"), 1);
    EXPECT_STREQ(qvtp_profile_file_type(p_), c.file_type);
    set("AudioSampleRate", "8000");
    // The second option shows that a refused format leaves out its own part and nothing else.
    EXPECT_EQ(args(), std::string(c.leading_piece) + "-ar 8000 ");
    EXPECT_EQ(joined(pieces()), args()) << "the pieces are the text split at its blanks";
    // Asked again to show that building the text and the pieces did not alter the file type.
    EXPECT_STREQ(qvtp_profile_file_type(p_), c.file_type);
}

// Names match by exact case, so "MP3" misses the named "mp3" and goes through as a plain token
// with -f. One byte outside the safe set refuses the whole text, even after a known name, as in
// "mp4 ". The file type holds at most 15 bytes: the twenty-letter format keeps 14 letters after
// the dot, while its option keeps all twenty.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatCreator,
    ::testing::Values(
        FormatCase{"", "", ""}, FormatCase{"hevc", "-c:v libx265 ", ".mp4"},
        FormatCase{"mp4", "-c:v libx264 ", ".mp4"}, FormatCase{"h264", "-c:v libx264 ", ".h264"},
        FormatCase{"aac", "-c:a aac ", ".aac"}, FormatCase{"mp3", "-c:a libmp3lame ", ".mp3"},
        FormatCase{"mkv", "-f mkv ", ".mkv"}, FormatCase{"MP3", "-f MP3 ", ".MP3"},
        FormatCase{"HEVC", "-f HEVC ", ".HEVC"},
        FormatCase{"mpeg_ts2", "-f mpeg_ts2 ", ".mpeg_ts2"},
        FormatCase{"abcdefghijklmnopqrst", "-f abcdefghijklmnopqrst ", ".abcdefghijklmn"},
        // The first and last of each range let through, and the byte just
        // outside each end of every range.
        FormatCase{"0a9zAZ_", "-f 0a9zAZ_ ", ".0a9zAZ_"}, FormatCase{"a/", "", ""},
        FormatCase{"a:", "", ""}, FormatCase{"a@", "", ""}, FormatCase{"a[", "", ""},
        FormatCase{"a`", "", ""}, FormatCase{"a{", "", ""}, FormatCase{"a^", "", ""},
        FormatCase{"a b", "", ""}, FormatCase{"mp4;rm", "", ""}, FormatCase{"mp4;reboot", "", ""},
        FormatCase{"$(cmd)", "", ""}, FormatCase{"a/b", "", ""}, FormatCase{"../x", "", ""},
        FormatCase{"../../x", "", ""}, FormatCase{".mp4", "", ""}, FormatCase{"mp4 ", "", ""},
        FormatCase{"mkv\n", "", ""}, FormatCase{"-y", "", ""}, FormatCase{"m\xC3\xA9", "", ""}));

TEST_F(FfmpegArgs, FileTypeFollowsFormatCreator) {
    set("FormatCreator", "mkv");
    const char *file_type = qvtp_profile_file_type(p_);
    ASSERT_STREQ(file_type, ".mkv");
    set("FormatCreator", "webm");
    // The pointer was taken before the second store, yet reads the new value, so a caller who
    // needs the old one must copy it.
    EXPECT_STREQ(file_type, ".webm") << "recomputed when FormatCreator is stored";
    qvtp_profile_destroy(99);
    // Compares addresses. The failed destroy before it supplies the error text that the getter
    // must leave in place.
    EXPECT_EQ(qvtp_profile_file_type(p_), file_type);
    EXPECT_STREQ(qvtp_last_error(), "ERR_NO_SUCH_PROFILE") << "a getter leaves the text";
}

TEST_F(FfmpegArgs, SameBufferRewrittenOnEachCall) {
    set("AudioBitrate", "96000");
    const char *first = qvtp_profile_to_ffmpeg_args(p_);
    ASSERT_STREQ(first, "-b:a 96000 ");
    // Both sides are plain char pointers, so this checks the address; the text is checked
    // separately.
    EXPECT_EQ(qvtp_profile_to_ffmpeg_args(p_), first);
    EXPECT_STREQ(first, "-b:a 96000 ");
    set("AudioBitrate", nullptr);
    set("FormatCreator", "aac");
    // Storing NULL has unset AudioBitrate, so its option is gone and the shorter text replaces the
    // old one in the same buffer.
    EXPECT_EQ(qvtp_profile_to_ffmpeg_args(p_), first);
    EXPECT_STREQ(first, "-c:a aac ");

    const int32_t other = qvtp_profile_create(nullptr);
    EXPECT_STREQ(qvtp_profile_to_ffmpeg_args(other), "");
    EXPECT_STREQ(first, "-c:a aac ") << "each profile has its own buffer";
}

TEST_F(FfmpegArgs, NoPiecesForAFreshProfile) {
    EXPECT_EQ(qvtp_profile_ffmpeg_argc(p_), 0);
    // With a count of 0, index 0 is already past the end: the answer is NULL and an error, which
    // the next successful count resets to "OK".
    EXPECT_EQ(qvtp_profile_ffmpeg_argv(p_, 0), nullptr);
    EXPECT_STREQ(qvtp_last_error(), "ERR_INVALID_ARG");
    EXPECT_EQ(qvtp_profile_ffmpeg_argc(p_), 0);
    EXPECT_STREQ(qvtp_last_error(), "OK");
}

// A host collects the pointers into one argument vector: each piece stays
// where it was returned while the profile is unchanged, whatever else is
// asked of it or of another profile, and the option text keeps its own place.
TEST_F(FfmpegArgs, PiecesStayWhereTheyWereReturned) {
    set("FormatCreator", "mp3");
    set("AudioBitrate", "192000");
    set("AudioChannelCount", "2");
    const std::string text = args();
    const char *text_at = qvtp_profile_to_ffmpeg_args(p_);
    const int32_t n = qvtp_profile_ffmpeg_argc(p_);
    ASSERT_EQ(n, 6);
    std::vector<const char *> argv;
    // Asks for the pieces from last to first, so their places cannot depend on being fetched in
    // order; inserting at the front restores index order.
    for (int32_t i = n - 1; i >= 0; --i) argv.insert(argv.begin(), qvtp_profile_ffmpeg_argv(p_, i));
    const int32_t other = qvtp_profile_create(nullptr);
    // A second profile builds its own pieces while the first one's pointers are still held.
    qvtp_profile_set(other, "FormatCreator", "hevc");
    EXPECT_EQ(qvtp_profile_ffmpeg_argc(other), 2);
    EXPECT_STREQ(qvtp_profile_ffmpeg_argv(other, 1), "libx265");
    EXPECT_EQ(qvtp_profile_ffmpeg_argc(p_), n);
    EXPECT_EQ(args(), text);
    const std::vector<std::string> want = {"-c:a", "libmp3lame", "-b:a", "192000", "-ac", "2"};
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_STREQ(argv[i], want[i].c_str()) << i;
        EXPECT_EQ(qvtp_profile_ffmpeg_argv(p_, i), argv[i]) << i;
    }

    set("AudioBitrate", "64000");
    // Index 3 is the value after "-b:a". The pointers in argv are not read after this change, as
    // their promise ends with it.
    EXPECT_EQ(pieces()[3], "64000");
    // args() has not run since the bitrate changed, so the old 192000 must still be here even
    // though the pieces were rebuilt.
    EXPECT_STREQ(text_at, text.c_str()) << "the pieces are kept apart from the option text";
}

TEST_F(FfmpegArgs, LeavesTheProfileAlone) {
    set("AudioBitrate", "fast");
    set("FormatQuality", "q");
    // Clears what storing the invalid bitrate logged, so the count below covers the two builders
    // alone.
    qv_clear_warnings();
    args();
    pieces();
    EXPECT_STREQ(qvtp_profile_get(p_, "AudioBitrate"), "fast");
    EXPECT_EQ(qvtp_profile_field_valid(p_, "AudioBitrate"), 0);
    EXPECT_EQ(qvtp_profile_field_valid(p_, "FormatQuality"), 0);
    EXPECT_EQ(qv_warning_count(), 0);
    EXPECT_STREQ(qvtp_last_error(), "OK");
}

} // namespace
