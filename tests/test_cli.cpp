/*
 * test_cli.cpp - the qv command-line tool, run as a program.
 *
 * Each test runs the built qv binary (QV_CLI_PATH) in a fresh directory and
 * checks its files, output and exit status. Where the tool equalizes audio,
 * the expected samples come from calling this library directly on the same
 * input, so the tool must add nothing and lose nothing on the way.
 */
#include "cli_support.h"
#include "qv_common.h"
#include "qveq.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

/* Noise over the whole range, with the extremes and, for float, values
 * beyond full scale and one NaN: the cases where a careless path differs. */
std::vector<int16_t> s16_input(std::size_t count) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> s(count);
    for (int16_t &v : s) v = static_cast<int16_t>(d(rng));
    s[0] = -32768;
    s[1] = 32767;
    return s;
}

std::vector<float> f32_input(std::size_t count) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> s(count);
    for (float &v : s) v = d(rng);
    s[3] = 1.75f;
    s[4] = -2.5f;
    s[count / 2] = std::numeric_limits<float>::quiet_NaN();
    return s;
}

/* What the library makes of the samples in one call: the reference. */
void equalize_directly(std::vector<int16_t> &s, int channels) {
    qveq_process_s16(s.data(), static_cast<int32_t>(s.size() / channels), channels);
}
void equalize_directly(std::vector<float> &s, int channels) {
    qveq_process_f32(s.data(), static_cast<int32_t>(s.size() / channels), channels);
}

/* ------------------------------------------------------------------------
 * qv eq: the samples equal the library's own result
 * ---------------------------------------------------------------------- */

struct EqCase {
    const char *name;
    int format;      /* the input file's format */
    const char *out; /* output name: its extension picks the container */
    int channels;
    int rate;
    std::vector<std::string> setting; /* --preset / --gain / --rate arguments */
    const char *preset; /* the same setting through the library: this preset, then the gains */
    std::vector<std::pair<int, double>> gains;
    int design_rate;
};

void PrintTo(const EqCase &c, std::ostream *os) { *os << c.name; }

class CliEqTest : public CliTest, public ::testing::WithParamInterface<EqCase> {
  protected:
    template <typename Sample> void check(std::vector<Sample> input) {
        const EqCase &c = GetParam();
        write_audio(path("in.wav"), c.format, c.channels, c.rate, input);
        std::vector<std::string> args = {"eq", path("in.wav"), path(c.out)};
        args.insert(args.end(), c.setting.begin(), c.setting.end());
        RunResult r = qv(args);
        ASSERT_EQ(r.status, 0) << r.err;

        ASSERT_EQ(qveq_set_sample_rate(c.design_rate), OK);
        ASSERT_EQ(qveq_set_preset(c.preset), OK); /* "PS_none" zeroes what earlier tests left */
        for (auto [band, gain] : c.gains) ASSERT_EQ(qveq_set_gain(band, gain), OK);
        qveq_reset_state();
        std::vector<Sample> expected = input;
        equalize_directly(expected, c.channels);

        SF_INFO info{};
        std::vector<Sample> got = read_audio<Sample>(path(c.out), &info);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samplerate, c.rate);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.format & SF_FORMAT_SUBMASK);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(Sample)), 0)
            << "the tool's samples differ from the library's";
        EXPECT_NE(std::memcmp(got.data(), input.data(), got.size() * sizeof(Sample)), 0)
            << "nothing was equalized";
    }
};

/* 10000 frames: more than two of the tool's blocks and not a multiple of
 * one, so a history lost between blocks shows. */
constexpr std::size_t k_frames = 10000;

TEST_P(CliEqTest, OutputEqualsLibraryProcessing) {
    const EqCase &c = GetParam();
    std::size_t count = k_frames * static_cast<std::size_t>(c.channels);
    if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16)
        check(s16_input(count));
    else
        check(f32_input(count));
}

// clang-format off
const EqCase k_eq_cases[] = {
    {"s16_wav_rock", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", 2, 44100,
     {"--preset", "PS_rock"}, "PS_rock", {}, 44100},
    {"float_wav_gains_by_index_and_centre", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", 3, 48000,
     {"--gain", "0=6", "--gain", "9600=-3.5"}, "PS_none", {{0, 6.0}, {7, -3.5}}, 48000},
    {"s16_wav_to_flac_preset_plus_gain", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac", 1, 22050,
     {"--preset", "PS_bass_boost", "--gain", "3=-6"}, "PS_bass_boost", {{3, -6.0}}, 22050},
    {"float_wav_designed_for_another_rate", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", 2, 44100,
     {"--preset", "PS_dance", "--rate", "96000"}, "PS_dance", {}, 96000},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Formats, CliEqTest, ::testing::ValuesIn(k_eq_cases),
                         [](const ::testing::TestParamInfo<EqCase> &info) {
                             return info.param.name;
                         });

/* ------------------------------------------------------------------------
 * Failures: one line on standard error, non-zero status, no output file
 * ---------------------------------------------------------------------- */

struct FailureCase {
    const char *name;
    std::vector<std::string> args; /* "IN" and "OUT" stand for the files below */
    const char *error;             /* expected in the message */
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class CliFailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, LeavesNoOutputBehind) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, s16_input(2000));
    write_audio(path("nine.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 9, 44100, s16_input(900));
    write_file(path("text.wav"), "not audio at all\n");
    std::vector<std::string> before = listing(dir_);
    std::string in_bytes = read_file(path("in.wav"));

    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(a == "IN" ? path("in.wav") : a == "OUT" ? path("out.wav") : a);
    RunResult r = qv(args);

    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.rfind("qv: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().error), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir_), before) << "a file was left behind";
    EXPECT_EQ(read_file(path("in.wav")), in_bytes);
}

// clang-format off
const FailureCase k_failure_cases[] = {
    {"unknown_preset", {"eq", "IN", "OUT", "--preset", "PS_Rock"}, "ERR_NO_SUCH_PRESET"},
    {"unknown_band", {"eq", "IN", "OUT", "--gain", "8=3"}, "ERR_NO_SUCH_BAND"},
    {"gain_not_a_number", {"eq", "IN", "OUT", "--gain", "0=loud"}, "BAND=DB"},
    {"missing_input", {"eq", "/nonexistent/in.wav", "OUT"}, "No such file or directory"},
    {"input_not_audio", {"eq", "text.wav", "OUT", "--preset", "PS_rock"}, "not an audio file"},
    {"nine_channels", {"eq", "nine.wav", "OUT", "--preset", "PS_rock"}, "9 channels"},
    {"output_is_input", {"eq", "IN", "IN", "--preset", "PS_rock"}, "is the input file"},
    {"bad_design_rate", {"eq", "IN", "OUT", "--preset", "PS_rock", "--rate", "0"},
     "ERR_BAD_SAMPLE_RATE"},
    {"rate_and_rate_from_file", {"eq", "IN", "OUT", "--rate", "48000", "--rate-from-file"},
     "excludes"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Eq, CliFailureTest, ::testing::ValuesIn(k_failure_cases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                             return info.param.name;
                         });

TEST_F(CliTest, FailureKeepsAnExistingOutputUntouched) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, s16_input(100));
    write_file(path("out.wav"), "the old output");
    RunResult r = qv({"eq", path("in.wav"), path("out.wav"), "--preset", "nope"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(read_file(path("out.wav")), "the old output");
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST_F(CliTest, FloatInputIntoFlacIsRefusedWithoutOutput) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, f32_input(100));
    RunResult r = qv({"eq", path("in.wav"), path("out.flac"), "--preset", "PS_rock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot hold"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.wav"}));
}

/* ------------------------------------------------------------------------
 * qv curve and qv tone
 * ---------------------------------------------------------------------- */

TEST_F(CliTest, CurveTableIsTheLibrarysResponse) {
    RunResult r = qv({"curve", "--preset", "PS_acoustic", "--rate", "48000", "--points", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(qveq_set_sample_rate(48000), OK);
    ASSERT_EQ(qveq_set_preset("PS_acoustic"), OK);
    std::istringstream lines(r.out);
    std::string title, header;
    std::getline(lines, title);
    std::getline(lines, header);
    EXPECT_EQ(title, "PS_acoustic, 48000 Hz");
    std::vector<double> hz;
    double f = 0.0, db = 0.0;
    while (lines >> f >> db) {
        hz.push_back(f);
        EXPECT_NEAR(db, qveq_response_db(f), 0.0015) << "at " << f << " Hz";
    }
    ASSERT_EQ(hz.size(), 7u);
    EXPECT_DOUBLE_EQ(hz.front(), 20.0);
    EXPECT_DOUBLE_EQ(hz.back(), 24000.0);
    EXPECT_NEAR(hz[1] / hz[0], hz[6] / hz[5], 0.01) << "not log-spaced";
}

TEST_F(CliTest, CurveSvgMarksOnlyTheBandsBelowNyquist) {
    RunResult r = qv({"curve", "--preset", "PS_rock", "--rate", "8000", "--svg", path("c.svg")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = read_file(path("c.svg"));
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find(">PS_rock</text>"), std::string::npos);
    std::size_t markers = 0;
    for (std::size_t at = svg.find("class=\"marker\""); at != std::string::npos;
         at = svg.find("class=\"marker\"", at + 1))
        ++markers;
    EXPECT_EQ(markers, 6u) << "400 to 3700 Hz lie below 4000 Hz, 6200 and 9600 do not";
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST_F(CliTest, ToneWritesTheRequestedSignal) {
    RunResult r = qv({"tone", path("t.wav"), "--seconds", "0.5", "--rate", "16000", "--channels",
                      "1", "--float"});
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    std::vector<float> s = read_audio<float>(path("t.wav"), &info);
    EXPECT_EQ(info.frames, 8000);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    float peak = 0.0f;
    for (float v : s) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.45f);
    EXPECT_LE(peak, 0.5f);
    EXPECT_EQ(s.front(), 0.0f) << "the sweep fades in";
}

/* ------------------------------------------------------------------------
 * qv profile
 * ---------------------------------------------------------------------- */

/* The profile's own name is stored through JSON, so it can hold anything. */
std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

TEST_F(CliTest, ProfileCheckReportsEachInvalidField) {
    write_file(
        path("bad.json"),
        R"({"ProfileName":"x","AudioBitrate":"12k","FormatQuality":"abc","VideoWidth":"1920"})");
    RunResult r = qv({"profile", "check", path("bad.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find("AudioBitrate \"12k\": invalid uint_string (ERR_FIELD_INVALID:AudioBitrate)"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("FormatQuality \"abc\": invalid int"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERR_FIELD_INVALID:AudioBitrate"),
              r.out.rfind("ERR_FIELD_INVALID:AudioBitrate"))
        << "each invalid field is listed once\n"
        << r.out;
    EXPECT_EQ(r.out.find("VideoWidth \"1920\": invalid"), std::string::npos)
        << "a valid field was reported";

    write_file(path("good.json"), R"({"ProfileName":"ok","FormatCreator":"hevc"})");
    r = qv({"profile", "check", path("good.json")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("valid"), std::string::npos);
}

TEST_F(CliTest, ProfileNewPrintsJsonThatChecksAndGivesArgs) {
    RunResult r =
        qv({"profile", "new", "--set", "ProfileName=Phone", "--set", "FormatCreator=hevc", "--set",
            "AudioBitrate=128000", "--set", "VideoWidth=1280", "--set", "VideoHeight=720"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"ProfileName\":\"Phone\",\"FormatCreator\":\"hevc\"", 0), 0u) << r.out;
    write_file(path("p.json"), r.out);
    r = qv({"profile", "args", path("p.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ffmpeg options: -c:v libx265 -b:a 128000 -s 1280x720\nfile type: .mp4\n");
}

TEST_F(CliTest, BadProfileInputGivesTheLibrarysError) {
    write_file(path("broken.json"), R"({"ProfileName":"x",})");
    struct {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"profile", "new", "--set", "Bitrate=1"}, "ERR_UNKNOWN_FIELD"},
        {{"profile", "new", "--set", "AudioBitrate=12k"}, "ERR_FIELD_INVALID:AudioBitrate"},
        {{"profile", "new", "--set", "AlwaysReencode=yes"}, "ERR_FIELD_INVALID:AlwaysReencode"},
        {{"profile", "new", "--set", "NoEquals"}, "FIELD=VALUE"},
        {{"profile", "check", path("broken.json")}, "ERR_INVALID_ARG"},
        {{"profile", "args", path("missing.json")}, "No such file or directory"},
        {{"profile", "command", path("broken.json"), "in", "out"}, "ERR_INVALID_ARG"},
    };
    for (const auto &c : cases) {
        RunResult r = qv(c.args);
        EXPECT_NE(r.status, 0) << c.args.back();
        EXPECT_EQ(r.err.rfind("qv: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.args.back();
    }
}

struct CommandCase {
    const char *name;
    std::string profile_name;
    const char *format_creator;
    std::string input;
    std::string output_base;
    std::vector<std::string> expected; /* the arguments the shell must see */
};

void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class CliCommandTest : public CliTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CliCommandTest, ShellSplitsTheLineIntoTheExpectedArguments) {
    const CommandCase &c = GetParam();
    write_file(path("p.json"), "{\"ProfileName\":" + json_string(c.profile_name) +
                                   ",\"FormatCreator\":\"" + c.format_creator +
                                   "\",\"AudioBitrate\":\"96000\",\"AudioChannelCount\":\"2\"}");
    RunResult r = qv({"profile", "command", path("p.json"), "--", c.input, c.output_base});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.back(), '\n');
    std::string line = r.out.substr(0, r.out.size() - 1);

    /* The shell parses the line as a command's words and prints each one
     * followed by a NUL, so words holding newlines survive the trip. */
    RunResult sh = run_program(dir_, "/bin/sh",
                               {"-c", "eval \"set -- $1\"; printf '%s\\0' \"$@\"", "sh", line});
    ASSERT_EQ(sh.status, 0) << sh.err;
    std::vector<std::string> words;
    for (std::size_t start = 0, end; (end = sh.out.find('\0', start)) != std::string::npos;
         start = end + 1)
        words.push_back(sh.out.substr(start, end - start));
    EXPECT_EQ(words, c.expected) << line;
}

const std::string k_awkward_name = "Bob's \"best\" $HOME `id` \\ *.mp4\nsecond line";

// clang-format off
const CommandCase k_command_cases[] = {
    {"quotes_and_blanks_everywhere", k_awkward_name, "mkv",
     "my input's file (1).wav", "out dir/the \"final\" take",
     {"ffmpeg", "-n", "-i", "my input's file (1).wav", "-f", "mkv", "-b:a", "96000", "-ac", "2",
      "-metadata", "comment=" + k_awkward_name, "out dir/the \"final\" take.mkv"}},
    {"names_that_look_like_options", "", "hevc",
     "-in.mov", "-out", /* given after "--" */
     {"ffmpeg", "-n", "-i", "./-in.mov", "-c:v", "libx265", "-b:a", "96000", "-ac", "2", "./-out.mp4"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Profiles, CliCommandTest, ::testing::ValuesIn(k_command_cases),
                         [](const ::testing::TestParamInfo<CommandCase> &info) {
                             return info.param.name;
                         });

} // namespace
