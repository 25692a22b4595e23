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
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

/* Noise over the whole range, with the extremes and, for float, values
 * beyond full scale and one NaN: the cases where a careless path differs. */
std::vector<int16_t> s16_input(std::size_t count) {
    // The fixed seed repeats the same samples on every run with a given standard library, so a
    // mismatch can be reproduced.
    std::mt19937 rng(7);
    // Both bounds are inclusive and are exactly the limits of int16_t, so the cast in the loop
    // below never changes a drawn value.
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> s(count);
    for (int16_t &v : s) v = static_cast<int16_t>(d(rng));
    // Set by hand, because a random draw need not hit either end of the range. The count must
    // therefore be at least 2; the smallest one requested in these tests is 100.
    s[0] = -32768;
    s[1] = 32767;
    return s;
}

// The float counterpart of s16_input, with its own seed. The fixed positions 3 and 4 need a count
// of at least 5, and from 10 up the NaN in the middle cannot overwrite either of them.
std::vector<float> f32_input(std::size_t count) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> s(count);
    for (float &v : s) v = d(rng);
    // Noise from the distribution stays within -1 to 1, so these two are the samples beyond full
    // scale. In a stereo file they are the right sample of frame 1 and the left one of frame 2;
    // with three channels both lie in frame 1.
    s[3] = 1.75f;
    s[4] = -2.5f;
    // For 10000 stereo frames this is index 10000, the first channel of frame 5000, so half of the
    // signal still follows the NaN. Since a NaN never compares equal to itself, the results are
    // compared with memcmp and not with ==.
    s[count / 2] = std::numeric_limits<float>::quiet_NaN();
    return s;
}

/* What the library makes of the samples in one call: the reference. */
void equalize_directly(std::vector<int16_t> &s, int channels) {
    // The library takes a count of frames, not of samples: 20000 samples on 2 channels are 10000
    // frames. It works in place, so a caller that still needs the input passes a copy.
    qveq_process_s16(s.data(), static_cast<int32_t>(s.size() / channels), channels);
}
// An overload with the same name lets the template CliEqTest::check pick the library call by its
// sample type.
void equalize_directly(std::vector<float> &s, int channels) {
    qveq_process_f32(s.data(), static_cast<int32_t>(s.size() / channels), channels);
}

/* ------------------------------------------------------------------------
 * qv eq: the samples equal the library's own result
 * ---------------------------------------------------------------------- */

struct EqCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char *name;
    // A libsndfile container combined with a sample encoding, such as SF_FORMAT_WAV |
    // SF_FORMAT_PCM_16. The encoding also decides whether the test runs on int16_t or on float
    // samples.
    int format;      /* the input file's format */
    const char *out; /* output name: its extension picks the container */
    int channels;
    // The input file's rate, which the output file must carry too.
    int rate;
    std::vector<std::string> setting; /* --preset / --gain / --rate arguments */
    const char *preset; /* the same setting through the library: this preset, then the gains */
    // Bands by index, even where the command line names one by its centre frequency: "9600=-3.5"
    // in the arguments corresponds to {7, -3.5} here.
    std::vector<std::pair<int, double>> gains;
    // The rate the filters are computed for. It equals the file's rate except in the case with
    // --rate 96000, where the file stays at 44100.
    int design_rate;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of EqCase.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const EqCase &c, std::ostream *os) { *os << c.name; }

// CliTest also serves plain TEST_F tests and has no parameter, so the parameter comes in through
// the separate WithParamInterface base.
class CliEqTest : public CliTest, public ::testing::WithParamInterface<EqCase> {
  protected:
    // Runs one case twice, once through the tool and files and once through the library in memory,
    // and compares the two bit for bit. The input is left as it was, because the last check
    // compares the output with it.
    template <typename Sample> void check(std::vector<Sample> input) {
        const EqCase &c = GetParam();
        write_audio(path("in.wav"), c.format, c.channels, c.rate, input);
        std::vector<std::string> args = {"eq", path("in.wav"), path(c.out)};
        args.insert(args.end(), c.setting.begin(), c.setting.end());
        RunResult r = qv(args);
        // An ASSERT leaves check() at once, so a failed run shows the tool's own message and not
        // the later errors about a file that was not written.
        ASSERT_EQ(r.status, 0) << r.err;

        // The tool ran as a process of its own, so none of its settings exist here. The same
        // setting is built again in this process's library state.
        ASSERT_EQ(qveq_set_sample_rate(c.design_rate), OK);
        ASSERT_EQ(qveq_set_preset(c.preset), OK); /* "PS_none" zeroes what earlier tests left */
        // The gains follow the preset, since the preset sets the bands itself and would replace
        // them. With PS_bass_boost and 3=-6, band 3 ends at -6 dB and the other bands keep the
        // preset's gains.
        for (auto [band, gain] : c.gains) ASSERT_EQ(qveq_set_gain(band, gain), OK);
        // Cases can share one test process, so the filters may still hold the samples of an
        // earlier case, while the tool starts with none. Without the reset the first samples could
        // differ for that reason alone.
        qveq_reset_state();
        std::vector<Sample> expected = input;
        equalize_directly(expected, c.channels);

        SF_INFO info{};
        std::vector<Sample> got = read_audio<Sample>(path(c.out), &info);
        EXPECT_EQ(info.channels, c.channels);
        // Holds for the 96000 case as well: --rate changes the filters' design and does not
        // resample, so the file keeps its 44100 Hz and, by the size check below, its number of
        // samples.
        EXPECT_EQ(info.samplerate, c.rate);
        // Only the encoding is compared, because the container may change on the way: the FLAC
        // case reads a WAV file, and both hold 16-bit PCM.
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.format & SF_FORMAT_SUBMASK);
        // Must stop the check on a mismatch, because both memcmp calls below take their length
        // from got and would read past the end of a shorter vector.
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(Sample)), 0)
            << "the tool's samples differ from the library's";
        // Guards the comparison above: if the tool and the library both passed the samples through
        // unchanged, they would agree and prove nothing.
        EXPECT_NE(std::memcmp(got.data(), input.data(), got.size() * sizeof(Sample)), 0)
            << "nothing was equalized";
    }
};

/* 10000 frames: more than two of the tool's blocks and not a multiple of
 * one, so a history lost between blocks shows. */
constexpr std::size_t k_frames = 10000;

// Picks the sample type that matches the file's encoding, so libsndfile converts nothing when
// writing or reading. The count is in interleaved samples: 10000 frames on 3 channels make 30000.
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
                             // Names each test after its case instead of its index, so inserting a
                             // row does not rename the tests behind it.
                             return info.param.name;
                         });

/* ------------------------------------------------------------------------
 * Refusals: the exact exit status (2 for a command line that does not
 * parse, 1 for a failure while working), one line on standard error,
 * nothing on standard output, and every file as it was
 * ---------------------------------------------------------------------- */

struct RefusalCase {
    // Used as part of the test's name, under the same limits as EqCase::name.
    const char *name;
    // The first element must be the subcommand, because the usage check looks for it in the
    // message.
    std::vector<std::string> args; /* run in the directory of the files below */
    // Besides the exit status this selects the extra check for usage errors, which runs only for
    // 2.
    int status;
    // A part of the message and not the whole, so a case can pin down as much of the wording as
    // matters to it.
    const char *error; /* expected in the message */
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class CliRefusalTest : public CliTest, public ::testing::WithParamInterface<RefusalCase> {};

// Every case gets the same directory with all the files any row may name, so a row needs no set-up
// of its own. Names such as missing.wav and missing.json are absent on purpose. A new row that
// needs another file has to have it created here, before the snapshot.
TEST_P(CliRefusalTest, ExactStatusOneLineAndNothingLeftBehind) {
    const RefusalCase &c = GetParam();
    // 2000 samples on 2 channels are 1000 frames; the nine-channel file below has 900 samples,
    // which are 100 frames. Both counts divide evenly, so no frame is left incomplete.
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, s16_input(2000));
    write_audio(path("nine.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 9, 44100, s16_input(900));
    // Carries an audio extension, so the refusal has to come from the contents and not from the
    // name.
    write_file(path("text.wav"), "not audio at all\n");
    // Stands for an earlier result at the output path. A refused run that opened its output for
    // writing too soon would truncate it, and the final snapshot would show that.
    write_file(path("old.wav"), "the old output");
    // A regular file where some batch cases ask for a directory: "file" as the output directory
    // itself, and "file/sub" beneath it.
    write_file(path("file"), "");
    // The comma before the closing brace makes this invalid JSON, whereas array.json below parses
    // well and fails only because it is not an object. The two reach different refusals.
    write_file(path("broken.json"), R"({"ProfileName":"x",})");
    write_file(path("array.json"), "[]");
    write_file(path("p.json"), R"({"ProfileName":"x","FormatCreator":"mkv"})");
    // The target is relative and so resolves beside the link, to the p.json written just above.
    // The refused "profile set" cases go through this link, and several give a valid setting
    // before the bad one, so a change applied halfway would show.
    fs::create_symlink("p.json", path("link.json"));
    // The .wav extension lets this name pass as an output file, which leaves being a directory as
    // the reason for the refusal.
    fs::create_directory(path("dir.wav"));
    // Taken after all the set-up and before the run, so any difference found at the end is the
    // tool's doing.
    const std::map<std::string, std::string> before = snapshot(dir_);

    RunResult r = qv(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the very start, so this is a test for the prefix
    // "qv: ".
    EXPECT_EQ(r.err.rfind("qv: ", 0), 0u) << r.err;
    // Counting newlines rejects a message of two lines and also one that lacks its final newline.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    // A usage error must point to the help of its own subcommand: "(see qv eq" for eq, "(see qv
    // profile" for {"profile", "bogus"}. The closing parenthesis is left out of the search, so
    // more words may follow.
    if (c.status == 2) {
        EXPECT_TRUE(contains(r.err, "(see qv " + c.args[0])) << r.err;
    }
    // Comparing whole maps finds added, removed and altered entries alike, including a temporary
    // file that was not cleaned up.
    EXPECT_EQ(snapshot(dir_), before) << "a file was left behind or changed";
}

/* Whatever the command line alone shows to be wrong is a usage error,
 * reported through the parser: also a --gain that is no BAND=DB, names no
 * band or has a DB that is no finite number, for eq before any file is
 * opened as for curve. */
// clang-format off
const RefusalCase k_refusal_cases[] = {
    /* qv eq: the setting */
    {"unknown_preset", {"eq", "in.wav", "out.wav", "--preset", "PS_Rock"}, 1, "ERR_NO_SUCH_PRESET"},
    {"unknown_preset_keeps_the_old_output", {"eq", "in.wav", "old.wav", "--preset", "nope"}, 1,
     "ERR_NO_SUCH_PRESET"},
    {"unknown_band", {"eq", "in.wav", "out.wav", "--gain", "8=3"}, 2, "ERR_NO_SUCH_BAND"},
    {"gain_not_a_number", {"eq", "in.wav", "out.wav", "--gain", "0=loud"}, 2, "BAND=DB"},
    {"gain_band_not_whole", {"eq", "in.wav", "out.wav", "--gain", "2.5=6"}, 2,
     "--gain: Value 2.5=6: BAND is not a whole number; expected BAND=DB"},
    {"eq_gain_nan_before_any_file", {"eq", "missing.wav", "out.wav", "--gain", "0=nan"}, 2,
     "--gain: Value 0=nan"},
    {"eq_gain_no_band_before_any_file", {"eq", "missing.wav", "out.wav", "--gain", "9=1"}, 2,
     "ERR_NO_SUCH_BAND"},
    {"bad_design_rate", {"eq", "in.wav", "out.wav", "--preset", "PS_rock", "--rate", "0"}, 1,
     "ERR_BAD_SAMPLE_RATE"},
    {"rate_and_rate_from_file", {"eq", "in.wav", "out.wav", "--rate", "48000", "--rate-from-file"},
     2, "excludes"},
    /* qv eq: the files */
    {"missing_input", {"eq", "/nonexistent/in.wav", "out.wav"}, 1, "No such file or directory"},
    {"input_not_audio", {"eq", "text.wav", "out.wav", "--preset", "PS_rock"}, 1,
     "not an audio file"},
    {"nine_channels", {"eq", "nine.wav", "out.wav", "--preset", "PS_rock"}, 1, "9 channels"},
    {"output_is_input", {"eq", "in.wav", "in.wav", "--preset", "PS_rock"}, 1, "is the input file"},
    {"output_is_a_directory", {"eq", "in.wav", "dir.wav"}, 1, "dir.wav: is a directory"},
    {"tone_into_a_directory", {"tone", "dir.wav"}, 1, "dir.wav: is a directory"},
    {"svg_into_a_directory", {"curve", "--svg", "dir.wav"}, 1, "dir.wav: is a directory"},
    /* output types */
    {"unknown_extension", {"eq", "in.wav", "out.txt"}, 1, "unknown file name extension .txt"},
    {"no_extension", {"eq", "in.wav", "out"}, 1, "no file name extension"},
    {"unknown_type", {"eq", "in.wav", "out.wav", "--type", "wma"}, 1,
     "--type wma: unknown output type"},
    {"tone_unknown_extension", {"tone", "t.mp4"}, 1, "unknown file name extension .mp4"},
    {"opus_at_44100", {"eq", "in.wav", "out.opus"}, 1, "Opus only supports sample rates"},
    {"mp3_with_six_channels", {"tone", "t.mp3", "--channels", "6"}, 1,
     "cannot hold MPEG Layer III samples"},
    /* encoder options */
    {"quality_for_wav", {"eq", "in.wav", "out.wav", "--quality", "0.5"}, 1,
     "--quality: applies to the lossy types"},
    {"quality_for_flac", {"eq", "in.wav", "out.flac", "--quality", "0.5"}, 1,
     "--quality: applies to the lossy types"},
    {"compression_for_ogg", {"eq", "in.wav", "out.ogg", "--compression", "5"}, 1,
     "--compression: applies to FLAC"},
    {"quality_above_1", {"eq", "in.wav", "out.ogg", "--quality", "1.5"}, 2, "--quality"},
    {"quality_nan", {"eq", "in.wav", "out.ogg", "--quality", "nan"}, 2, "not a number"},
    {"compression_9", {"eq", "in.wav", "out.flac", "--compression", "9"}, 2, "--compression"},
    /* --preamp, -96 to 24 */
    {"preamp_nan", {"eq", "in.wav", "out.wav", "--preamp", "nan"}, 2,
     "--preamp: Value nan is neither auto nor a number of dB"},
    {"preamp_inf", {"eq", "in.wav", "out.wav", "--preamp", "inf"}, 2,
     "--preamp: Value inf is neither auto nor a number of dB"},
    {"preamp_25", {"eq", "in.wav", "out.wav", "--preamp", "25"}, 2,
     "--preamp: Value 25 not in range -96 to 24 dB"},
    {"preamp_just_above_24", {"eq", "in.wav", "out.wav", "--preamp", "24.01"}, 2,
     "--preamp: Value 24.01 not in range"},
    {"preamp_minus_97", {"eq", "in.wav", "out.wav", "--preamp", "-97"}, 2,
     "--preamp: Value -97 not in range -96 to 24 dB"},
    {"preamp_just_below_minus_96", {"eq", "in.wav", "out.wav", "--preamp", "-96.01"}, 2,
     "--preamp: Value -96.01 not in range"},
    {"preamp_loud", {"eq", "in.wav", "out.wav", "--preamp", "loud"}, 2,
     "--preamp: Value loud is neither"},
    {"preamp_empty", {"eq", "in.wav", "out.wav", "--preamp", ""}, 2, "--preamp"},
    /* numbers and gains on the command line alone */
    {"seconds_nan", {"tone", "t.wav", "--seconds", "nan"}, 2, "--seconds: Value nan is not a number"},
    {"seconds_inf", {"tone", "t.wav", "--seconds", "inf"}, 2, "not in range"},
    {"curve_gain_nan", {"curve", "--gain", "0=nan"}, 2,
     "--gain: Value 0=nan: DB must be a finite number"},
    {"curve_gain_inf", {"curve", "--gain", "0=inf"}, 2,
     "--gain: Value 0=inf: DB must be a finite number"},
    {"curve_gain_minus_infinity", {"curve", "--gain", "400=-Infinity"}, 2,
     "DB must be a finite number"},
    {"curve_gain_no_band", {"curve", "--gain", "=5"}, 2,
     "--gain: Value =5: BAND is missing; expected BAND=DB"},
    {"curve_gain_no_equals", {"curve", "--gain", "0"}, 2, "--gain: Value 0: no '='; expected BAND=DB"},
    {"curve_gain_no_db", {"curve", "--gain", "0="}, 2, "DB is not a number"},
    {"curve_gain_band_not_whole", {"curve", "--gain", "1.5=2"}, 2, "BAND is not a whole number"},
    {"curve_gain_band_2_5", {"curve", "--gain", "2.5=6"}, 2,
     "--gain: Value 2.5=6: BAND is not a whole number; expected BAND=DB"},
    {"curve_gain_band_8", {"curve", "--gain", "8=3"}, 2,
     "--gain: Value 8=3: no such band: ERR_NO_SUCH_BAND"},
    {"curve_gain_band_minus_1", {"curve", "--gain", "-1=3"}, 2, "ERR_NO_SUCH_BAND"},
    {"curve_gain_centre_401", {"curve", "--gain", "401=3"}, 2, "ERR_NO_SUCH_BAND"},
    {"curve_second_gain_nan", {"curve", "--gain", "0=3", "--gain", "0=nan"}, 2,
     "--gain: Value 0=nan"},
    /* batches */
    {"three_files_without_out_dir", {"eq", "in.wav", "y.wav", "z.wav"}, 2,
     "expected an input and an output file"},
    {"one_file_without_out_dir", {"eq", "in.wav"}, 2, "expected an input and an output file"},
    {"jobs_without_out_dir", {"eq", "-j", "2", "in.wav", "y.wav"}, 2, "--jobs requires --out-dir"},
    {"jobs_0", {"eq", "--out-dir", ".", "-j", "0", "in.wav"}, 2, "not in range"},
    {"jobs_257", {"eq", "--out-dir", ".", "-j", "257", "in.wav"}, 2, "not in range"},
    {"out_dir_under_a_file", {"eq", "--out-dir", "file/sub", "in.wav"}, 1,
     "file/sub: Not a directory"},
    {"out_dir_not_creatable", {"eq", "--out-dir", "/proc/qv-none", "in.wav"}, 1,
     "cannot create it"},
    {"out_dir_is_a_file", {"eq", "--out-dir", "file", "in.wav"}, 1, "not a directory"},
    {"batch_of_standard_input", {"eq", "--out-dir", ".", "-"}, 1,
     "standard input cannot be one file of a batch"},
    /* qv profile */
    {"new_unknown_field", {"profile", "new", "--set", "Bitrate=1"}, 1, "ERR_UNKNOWN_FIELD"},
    {"new_invalid_uint", {"profile", "new", "--set", "AudioBitrate=12k"}, 1,
     "ERR_FIELD_INVALID:AudioBitrate"},
    {"new_invalid_bool", {"profile", "new", "--set", "AlwaysReencode=yes"}, 1,
     "ERR_FIELD_INVALID:AlwaysReencode"},
    {"new_without_equals", {"profile", "new", "--set", "NoEquals"}, 1, "FIELD=VALUE"},
    {"check_broken_json", {"profile", "check", "broken.json"}, 1, "ERR_INVALID_ARG"},
    {"args_missing_file", {"profile", "args", "missing.json"}, 1, "No such file or directory"},
    {"command_broken_json", {"profile", "command", "broken.json", "in", "out"}, 1,
     "ERR_INVALID_ARG"},
    {"command_empty_input", {"profile", "command", "p.json", "", "out"}, 1, "IN is empty"},
    {"command_empty_output", {"profile", "command", "p.json", "in.wav", ""}, 1, "OUTBASE is empty"},
    {"set_unknown_field", {"profile", "set", "link.json", "VideoWidth=640", "Bitrate=1"}, 1,
     "ERR_UNKNOWN_FIELD"},
    {"set_invalid_uint", {"profile", "set", "link.json", "VideoWidth=640", "AudioBitrate=12k"}, 1,
     "AudioBitrate=12k: ERR_FIELD_INVALID:AudioBitrate"},
    {"set_invalid_bool", {"profile", "set", "link.json", "VideoWidth=640", "AlwaysReencode=yes"}, 1,
     "ERR_FIELD_INVALID:AlwaysReencode"},
    {"set_without_equals", {"profile", "set", "link.json", "VideoWidth=640", "NoEquals"}, 1,
     "FIELD=VALUE"},
    {"set_without_settings", {"profile", "set", "link.json"}, 2, "SETTINGS"},
    {"set_standard_input", {"profile", "set", "-", "VideoWidth=640"}, 1,
     "standard input cannot be changed"},
    {"set_a_directory", {"profile", "set", ".", "VideoWidth=640"}, 1, "not a regular file"},
    {"show_an_array", {"profile", "show", "array.json"}, 1,
     "qv: array.json: ERR_INVALID_ARG (the JSON text is not an object)"},
    {"check_an_array", {"profile", "check", "array.json"}, 1, "not an object"},
    {"unknown_command", {"profile", "bogus"}, 2, "unknown command: bogus"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Commands, CliRefusalTest, ::testing::ValuesIn(k_refusal_cases),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) {
                             return info.param.name;
                         });

// The listing at the end matters as much as the old text: it fails if the tool prepared its output
// under another name in the directory and left it there.
TEST_F(CliTest, FailureKeepsAnExistingOutputUntouched) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, s16_input(100));
    write_file(path("out.wav"), "the old output");
    RunResult r = qv({"eq", path("in.wav"), path("out.wav"), "--preset", "nope"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("out.wav")), "the old output");
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// FLAC holds integer samples only, so the tool has to refuse float input instead of converting it
// silently. The 16-bit WAV to FLAC case in the table above is the counterpart that succeeds.
TEST_F(CliTest, FloatInputIntoFlacIsRefusedWithoutOutput) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, f32_input(100));
    RunResult r = qv({"eq", path("in.wav"), path("out.flac"), "--preset", "PS_rock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot hold"), std::string::npos) << r.err;
    // The preset and the extension are both valid here, so the refusal depends on the pairing of
    // encoding and container, and even then no output file may appear.
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.wav"}));
}

/* ------------------------------------------------------------------------
 * qv curve and qv tone
 * ---------------------------------------------------------------------- */

TEST_F(CliTest, CurveTableIsTheLibrarysResponse) {
    // Seven points from 20 Hz to half of 48000 Hz leave six equal ratios. Each step multiplies the
    // frequency by the sixth root of 1200, about 3.26.
    RunResult r = qv({"curve", "--preset", "PS_acoustic", "--rate", "48000", "--points", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Puts this process's library into the state the tool was asked for, so that qveq_response_db
    // below answers for the same curve.
    ASSERT_EQ(qveq_set_sample_rate(48000), OK);
    ASSERT_EQ(qveq_set_preset("PS_acoustic"), OK);
    std::istringstream lines(r.out);
    std::string title, header;
    // The title and the header must be taken off first: the loop below reads numbers, and text in
    // front of them would end it before the first row.
    std::getline(lines, title);
    std::getline(lines, header);
    EXPECT_EQ(title, "PS_acoustic, 48000 Hz");
    std::vector<double> hz;
    double f = 0.0, db = 0.0;
    // Ends at the end of the text or at the first thing that is not a number. A malformed row
    // therefore shows up as a wrong count in the check after the loop.
    while (lines >> f >> db) {
        hz.push_back(f);
        // Both the frequency and the level come from printed text, so the tolerance leaves room
        // for rounding.
        EXPECT_NEAR(db, qveq_response_db(f), 0.0015) << "at " << f << " Hz";
    }
    // Stops the test on a wrong count, since front(), back() and the indexes up to 6 below need
    // all seven points.
    ASSERT_EQ(hz.size(), 7u);
    EXPECT_DOUBLE_EQ(hz.front(), 20.0);
    EXPECT_DOUBLE_EQ(hz.back(), 24000.0);
    // Compares the first step's ratio with the last one's. Evenly spaced frequencies would give
    // about 201 for the first and 1.2 for the last, so they could not pass.
    EXPECT_NEAR(hz[1] / hz[0], hz[6] / hz[5], 0.01) << "not log-spaced";
}

TEST_F(CliTest, CurveSvgMarksOnlyTheBandsBelowNyquist) {
    RunResult r = qv({"curve", "--preset", "PS_rock", "--rate", "8000", "--svg", path("c.svg")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = read_file(path("c.svg"));
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find(">PS_rock</text>"), std::string::npos);
    std::size_t markers = 0;
    // Each search resumes one character after the previous hit, so every marker is counted once
    // and the loop ends when none is left.
    for (std::size_t at = svg.find("class=\"marker\""); at != std::string::npos;
         at = svg.find("class=\"marker\"", at + 1))
        ++markers;
    EXPECT_EQ(markers, 6u) << "400 to 3700 Hz lie below 4000 Hz, 6200 and 9600 do not";
    // The closing tag and its newline are 7 characters. Finding them at the very end shows that
    // the file was written completely.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

/* The frequency axis starts at 20 Hz, and so do its grid lines and
 * labels: the first major line lies on the plot's left edge (where the
 * horizontal lines start), labelled 20. */
TEST_F(CliTest, CurveSvgKeepsItsTwentyHertzGridLineAndLabel) {
    RunResult r = qv({"curve", "--preset", "PS_rock", "--svg", path("c.svg")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = read_file(path("c.svg"));
    // The leading quote closes the attribute before text-anchor, and the text between the tags
    // must be exactly 20, so labels such as 200 or 2000 do not match.
    const std::string label = "\" text-anchor=\"middle\">20</text>";
    std::size_t at = svg.find(label);
    ASSERT_NE(at, std::string::npos) << "no 20 Hz label";
    // Searches backwards from the label, so the nearest tick element before it is found, which is
    // the one the label belongs to.
    std::size_t x_at = svg.rfind("<text class=\"tick\" x=\"", at);
    ASSERT_NE(x_at, std::string::npos);
    // Moves from the start of the element to the first character of its x value. The next line
    // then cuts up to the closing quote: from x="60" it would take 60.
    x_at += std::strlen("<text class=\"tick\" x=\"");
    std::string x = svg.substr(x_at, svg.find('"', x_at) - x_at);
    // The coordinate is matched as text, not as a number, so the label and its grid line must
    // print the same position in the same way.
    EXPECT_TRUE(contains(svg, "<line class=\"grid\" x1=\"" + x + "\" y1=")) << "no line at x " << x;
    // The first grid line in the document supplies the left edge, so this check depends on the
    // order in which the lines are written.
    std::size_t left_at =
        svg.find("<line class=\"grid\" x1=\"") + std::strlen("<line class=\"grid\" x1=\"");
    EXPECT_EQ(svg.substr(left_at, svg.find('"', left_at) - left_at), x)
        << "the 20 Hz line is not at the left edge";
}

/* Without options: 5 s of a stereo 16-bit sweep at 44100 Hz, as the
 * help says, and a summary that says so in the plural. */
TEST_F(CliTest, ToneDefaultsToFiveSecondsOfStereo16BitAt44100) {
    // 5 s at 44100 Hz give the 220500 frames expected below. The summary repeats the output name
    // as it was given, which is why the test passes a relative one.
    RunResult r = qv({"tone", "t.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "t.wav: sine sweep, 220500 frames, 2 channels, 44100 Hz, WAV (Microsoft), Signed 16 "
              "bit PCM\n");
    EXPECT_EQ(r.err, "");
    SF_INFO info{};
    std::vector<int16_t> s = read_audio<int16_t>(path("t.wav"), &info);
    EXPECT_EQ(info.frames, 220500);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    // Compares the whole format, container and encoding together, since both are defaults here.
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // 0.1 s at 44100 Hz are 4410 frames, and a single channel must be reported in the singular.
    r = qv({"tone", "m.wav", "--channels", "1", "--seconds", "0.1"});
    EXPECT_EQ(r.out,
              "m.wav: sine sweep, 4410 frames, 1 channel, 44100 Hz, WAV (Microsoft), Signed 16 bit "
              "PCM\n");
}

/* --noise: white noise, at most -6 dBFS, different on each channel and the
 * same bits on every run. */
TEST_F(CliTest, ToneNoiseIsTheSameOnEveryRun) {
    std::string first;
    // Two separate runs with the same options; only the output name differs, and the summary has
    // to show it.
    for (const char *name : {"a.wav", "b.wav"}) {
        RunResult r = qv({"tone", name, "--noise", "--seconds", "0.5"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(name) +
                             ": white noise, 22050 frames, 2 channels, 44100 Hz, WAV (Microsoft), "
                             "Signed 16 bit PCM\n");
    }
    // Compares the whole files, so the header has to be the same on every run as well as the
    // samples.
    EXPECT_EQ(read_file(path("a.wav")), read_file(path("b.wav"))) << "the noise differs by run";
    SF_INFO info{};
    std::vector<int16_t> s = read_audio<int16_t>(path("a.wav"), &info);
    // 0.5 s are 22050 frames, or 44100 samples on two channels. The even size is also what lets
    // the loop below read s[i + 1] for its last pair.
    ASSERT_EQ(s.size(), 44100u);
    int peak = 0;
    std::size_t same_on_both = 0;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        // The samples are widened to int before taking the absolute value, because 32768, the
        // magnitude of the lowest sample, does not fit in int16_t.
        peak = std::max({peak, std::abs(int(s[i])), std::abs(int(s[i + 1]))});
        // The comparison adds 1 for each frame whose two channels hold the same value, and 0
        // otherwise.
        same_on_both += s[i] == s[i + 1];
    }
    // -6 dB is a factor of about 0.5012, and 0.5012 times 32767 is about 16422.4, rounded up here
    // to the next whole sample value.
    EXPECT_LE(peak, 16423) << "above -6 dBFS";
    // The lower limit rejects silence and noise that is far too quiet: 8000 is roughly -12 dBFS.
    EXPECT_GT(peak, 8000) << "not noise at -6 dBFS";
    // Independent noise still gives both channels the same value now and then, so a few of the
    // 22050 frames may match. A copied channel would match in all of them.
    EXPECT_LT(same_on_both, 100u) << "the channels are the same";
    // The same length without --noise: if the option changed only the summary and not the signal,
    // the two files would be equal.
    qv({"tone", "sweep.wav", "--seconds", "0.5"});
    EXPECT_NE(read_file(path("sweep.wav")), read_file(path("a.wav")));
}

TEST_F(CliTest, ToneWritesTheRequestedSignal) {
    // 0.5 s at 16000 Hz are 8000 frames on one channel. Each option departs from the tool's
    // default, so an ignored one shows in the checks on the file.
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
    // The peak is half of full scale. The lower limit lies a little under it, because the samples
    // of a sine need not fall exactly on its crests.
    EXPECT_GT(peak, 0.45f);
    EXPECT_LE(peak, 0.5f);
    EXPECT_EQ(s.front(), 0.0f) << "the sweep fades in";
}

/* ------------------------------------------------------------------------
 * qv profile
 * ---------------------------------------------------------------------- */

/* The profile's own name is stored through JSON, so it can hold anything. */
std::string json_string(const std::string &text) {
    // Returns the text as a quoted JSON string. It escapes the quote, the backslash and the
    // newline, which is what the names in this table need, and copies every other character
    // unchanged.
    std::string out = "\"";
    for (char c : text) {
        // Only the backslash is added here; the character itself follows at the end of the loop
        // body, so a quote becomes a backslash and a quote.
        if (c == '"' || c == '\\') out += '\\';
        // A raw newline is not allowed inside a JSON string. The two characters of the escape
        // replace it, and the continue keeps the newline itself from being appended as well.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

/* Without an ffmpeg on PATH, check judges the fields alone: its whole
 * output is known. Each invalid field once, the notes, and the count in
 * the singular or the plural; a valid profile says so. */
TEST_F(CliTest, ProfileCheckReportsEachInvalidFieldAndNothingElse) {
    // Kept apart because every case expects it, always after the lines on the fields and before
    // the closing verdict.
    const std::string no_ffmpeg =
        "note: no ffmpeg on PATH (--ffmpeg PATH names one): checked the profile's validity only\n";
    // The expected lines are in the tool's own order, not the JSON text's: the first case gives
    // AudioBitrate before FormatQuality, but FormatQuality is reported first. That case also shows
    // that notes are not counted, since its two notes leave the total at 2 problems.
    struct {
        const char *json;
        int status;
        std::vector<std::string> lines; /* each after "p.json: " */
    } cases[] = {
        {R"({"ProfileName":"x","AudioBitrate":"12k","FormatQuality":"abc","VideoWidth":"1920"})",
         1,
         {"FormatQuality \"abc\": invalid int (ERR_FIELD_INVALID:FormatQuality)\n",
          "AudioBitrate \"12k\": invalid uint_string (ERR_FIELD_INVALID:AudioBitrate)\n",
          "note: VideoWidth \"1920\" without VideoHeight (\"\"): no -s option; the output keeps "
          "the input's\n",
          no_ffmpeg, "2 problems\n"}},
        {R"({"FormatCreator":"wav","AudioBitrate":"12k"})",
         1,
         {"AudioBitrate \"12k\": invalid uint_string (ERR_FIELD_INVALID:AudioBitrate)\n", no_ffmpeg,
          "1 problem\n"}},
        {R"({"ProfileName":"ok","FormatCreator":"hevc"})",
         0,
         {no_ffmpeg, "valid profile \"ok\", file type \".mp4\"; not checked against ffmpeg\n"}},
    };
    for (const auto &c : cases) {
        write_file(path("p.json"), c.json);
        // PATH names a directory that this test never creates, so an ffmpeg installed on the
        // machine cannot change the result. The tool itself is started by its full path and does
        // not depend on PATH.
        RunResult r = run_program(dir_, QV_CLI_PATH, {"profile", "check", "p.json"},
                                  {"PATH=" + path("nowhere")});
        // The complete output is assembled and compared as one string, so a missing, repeated,
        // extra or misplaced line fails.
        std::string expected;
        for (const std::string &line : c.lines) expected += "p.json: " + line;
        EXPECT_EQ(r.status, c.status) << c.json;
        EXPECT_EQ(r.out, expected) << c.json;
        EXPECT_EQ(r.err, "") << c.json;
    }
}

TEST_F(CliTest, ProfileNewPrintsJsonThatChecksAndGivesArgs) {
    // Takes a profile through a full round: "new" prints it, the test stores that output as a
    // file, and "args" reads it back.
    RunResult r =
        qv({"profile", "new", "--set", "ProfileName=Phone", "--set", "FormatCreator=hevc", "--set",
            "AudioBitrate=128000", "--set", "VideoWidth=1280", "--set", "VideoHeight=720"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the start is compared, which fixes the order of the first two fields and leaves the
    // rest of the object open.
    EXPECT_EQ(r.out.rfind("{\"ProfileName\":\"Phone\",\"FormatCreator\":\"hevc\"", 0), 0u) << r.out;
    write_file(path("p.json"), r.out);
    r = qv({"profile", "args", path("p.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The size option appears because width and height are both set; with a width alone, the check
    // test above expects a note and no -s. The file type follows from the hevc creator.
    EXPECT_EQ(r.out, "ffmpeg options: -c:v libx265 -b:a 128000 -s 1280x720\nfile type: .mp4\n");
}

// One profile with an input and an output name, and the exact words the printed command must turn
// into.
struct CommandCase {
    const char *name;
    std::string profile_name;
    const char *format_creator;
    std::string input;
    // Given without an extension. The tool adds the one that belongs to the profile's file type,
    // so "-out" ends up as "./-out.mp4" for hevc.
    std::string output_base;
    std::vector<std::string> expected; /* the arguments the shell must see */
};

void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class CliCommandTest : public CliTest, public ::testing::WithParamInterface<CommandCase> {};

// Checks the quoting by its effect and not by its spelling: a real shell splits the printed line,
// and the words it sees are compared. The tool may change how it quotes as long as the arguments
// stay the same.
TEST_P(CliCommandTest, ShellSplitsTheLineIntoTheExpectedArguments) {
    const CommandCase &c = GetParam();
    // Only the profile name goes through json_string. The creator is inserted as it stands, so the
    // table may use only plain words for it.
    write_file(path("p.json"), "{\"ProfileName\":" + json_string(c.profile_name) +
                                   ",\"FormatCreator\":\"" + c.format_creator +
                                   "\",\"AudioBitrate\":\"96000\",\"AudioChannelCount\":\"2\"}");
    // The "--" ends the options, so names that start with a dash, such as "-in.mov", reach the
    // tool as plain arguments.
    RunResult r = qv({"profile", "command", path("p.json"), "--", c.input, c.output_base});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.back(), '\n');
    // Removes just the newline that ends the output. One inside a quoted name belongs to the
    // command and has to stay.
    std::string line = r.out.substr(0, r.out.size() - 1);

    /* The shell parses the line as a command's words and prints each one
     * followed by a NUL, so words holding newlines survive the trip. */
    RunResult sh = run_program(dir_, "/bin/sh",
                               {"-c", "eval \"set -- $1\"; printf '%s\\0' \"$@\"", "sh", line});
    // In the call above, "sh" fills $0 and the line becomes $1. eval parses it again as shell
    // source, set -- turns its words into the positional parameters, and printf repeats its format
    // for each. An unbalanced quote makes eval fail, which this status check reports.
    ASSERT_EQ(sh.status, 0) << sh.err;
    std::vector<std::string> words;
    // Cuts at each NUL and continues behind it: "a", NUL, "bc", NUL gives the words "a" and "bc",
    // and the search from index 5 then ends the loop. Two NULs in a row yield an empty word, so an
    // empty argument is not lost.
    for (std::size_t start = 0, end; (end = sh.out.find('\0', start)) != std::string::npos;
         start = end + 1)
        words.push_back(sh.out.substr(start, end - start));
    // The dash case also expects "./" in front of both names, because quoting alone would not stop
    // ffmpeg from reading "-in.mov" as an option.
    EXPECT_EQ(words, c.expected) << line;
}

// Each part upsets a different kind of quoting: the apostrophe ends single quotes, $HOME and the
// backquotes expand inside double quotes, the star is a file pattern and a bare newline ends a
// command. It must stay above k_command_cases, which copies it during start-up: objects in one
// source file are initialized from top to bottom.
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
                             // The case's name serves as the test's name here too, so it must keep
                             // to letters, digits and underscores.
                             return info.param.name;
                         });

} // namespace
