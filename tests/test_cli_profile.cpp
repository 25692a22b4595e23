/*
 * test_cli_profile.cpp - `qv profile` against the real ffmpeg.
 *
 * The verdict table (profile_verdicts.tsv) holds profiles and whether
 * ffmpeg runs the command they give. Each row is one test: `qv profile
 * check` and ffmpeg itself, run on the one-second clip that the ctest
 * fixture generates once per test run (QV_TEST_CLIP), must both give the
 * row's verdict. The other tests run `qv profile run`, `show`, `set`,
 * `args --raw` and `command` end to end, and `check` on JSON texts that the
 * import treats in its own ways.
 */
#include "cli_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qvtest::contains;
using qvtest::read_file;
using qvtest::run_program;
using qvtest::RunResult;
using qvtest::write_file;
using Clock = std::chrono::steady_clock;

namespace {

/* The clip every test here reads: 160x120 4:2:0 video and a stereo sine,
 * one second, raw in NUT so that reading it costs nothing. Made by the ctest
 * fixture profile_clip, once per test run, before the other tests. */
TEST(ClipSetup, DISABLED_MakeTheClip) {
    fs::path clip = QV_TEST_CLIP;
    RunResult r = run_program(clip.parent_path(), "ffmpeg",
                              {"-hide_banner",
                               "-nostdin",
                               "-loglevel",
                               "error",
                               "-y",
                               "-f",
                               "lavfi",
                               "-i",
                               "testsrc=size=160x120:rate=25:duration=1",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=duration=1",
                               "-ac",
                               "2",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:v",
                               "rawvideo",
                               "-c:a",
                               "pcm_s16le",
                               clip.string()});
    ASSERT_EQ(r.status, 0) << r.err;
}

class ProfileCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv-profile-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(fs::exists(QV_TEST_CLIP)) << "the clip fixture did not run";
    }
    void TearDown() override { fs::remove_all(dir_); }

    RunResult qv(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        return run_program(dir_, QV_CLI_PATH, args, env);
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    /* The command `qv profile command` prints, run by the shell it is quoted
     * for, with ffmpeg's banner off and only its errors shown. */
    RunResult ffmpeg_runs(const std::string &profile, const std::string &output_base) {
        RunResult line = qv({"profile", "command", profile, QV_TEST_CLIP, output_base});
        EXPECT_EQ(line.status, 0) << line.err;
        return run_program(dir_, "/bin/sh",
                           {"-c",
                            "eval \"set -- $1\"; shift; exec ffmpeg -hide_banner -nostdin "
                            "-loglevel error \"$@\"",
                            "sh", line.out});
    }

    /* An executable script in the test's directory. */
    std::string script(const std::string &name, const std::string &text) {
        write_file(path(name), "#!/bin/sh\n" + text);
        fs::permissions(path(name), fs::perms::owner_all);
        return path(name);
    }

    /* The duration of a media file in seconds, as ffprobe gives it. */
    double duration_of(const std::string &file) {
        RunResult r = run_program(dir_, "ffprobe",
                                  {"-v", "error", "-show_entries", "format=duration", "-of",
                                   "default=noprint_wrappers=1:nokey=1", file});
        return r.status == 0 ? std::atof(r.out.c_str()) : -1;
    }

    /* Whether every pid listed in `file` (one a line) is gone: none is left
     * running (a zombie waiting for init counts as gone). */
    bool all_gone(const std::string &file) {
        std::ifstream in(path(file));
        for (long pid; in >> pid;) {
            bool gone = false;
            for (int i = 0; i < 100 && !gone; ++i) {
                std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
                std::string::size_type paren = stat.rfind(')');
                gone = stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() &&
                                        stat[paren + 2] == 'Z');
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!gone) {
                kill(static_cast<pid_t>(pid), SIGKILL); /* leave nothing behind */
                return false;
            }
        }
        return true;
    }

    /* The codec of each stream of a media file, as ffprobe names them. */
    std::string codecs_of(const std::string &file) {
        RunResult r = run_program(dir_, "ffprobe",
                                  {"-v", "error", "-show_entries", "stream=codec_name", "-of",
                                   "default=noprint_wrappers=1:nokey=1", file});
        return r.out;
    }

    fs::path dir_;
};

/* ------------------------------------------------------------------------
 * The verdict table
 * ---------------------------------------------------------------------- */

struct VerdictCase {
    std::string name;
    bool accepted;
    std::string json;
};

void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.name; }

std::vector<VerdictCase> load_verdicts() {
    std::vector<VerdictCase> cases;
    std::ifstream in(QV_VERDICT_TABLE);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::string::size_type a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        cases.push_back(
            {line.substr(0, a), line.substr(a + 1, b - a - 1) == "accept", line.substr(b + 1)});
    }
    return cases;
}

class VerdictTest : public ProfileCliTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTest, CheckAndFfmpegAgree) {
    const VerdictCase &c = GetParam();
    write_file(path("p.json"), c.json);
    RunResult check = qv({"profile", "check", path("p.json")});
    ASSERT_TRUE(check.status == 0 || check.status == 1) << check.err;
    RunResult ffmpeg = ffmpeg_runs(path("p.json"), path("out"));
    bool check_accepts = check.status == 0;
    bool ffmpeg_accepts = ffmpeg.status == 0;
    EXPECT_EQ(check_accepts, ffmpeg_accepts) << "check:\n"
                                             << check.out << check.err << "ffmpeg:\n"
                                             << ffmpeg.err;
    EXPECT_EQ(ffmpeg_accepts, c.accepted) << "ffmpeg's verdict is not the table's:\n" << ffmpeg.err;
    if (!check_accepts) {
        EXPECT_NE(check.out.find("ffmpeg: \""), std::string::npos) << "no ffmpeg words\n"
                                                                   << check.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VerdictTest, ::testing::ValuesIn(load_verdicts()),
                         [](const ::testing::TestParamInfo<VerdictCase> &info) {
                             return info.param.name;
                         });

/* ------------------------------------------------------------------------
 * check: messages, fixes and notes
 * ---------------------------------------------------------------------- */

/* The lines of `text`, each without its newline; a last line without
 * one is a line too. */
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/* One finding that names the field, ffmpeg's words and the fix, then the
 * count: nothing else. */
TEST_F(ProfileCliTest, CheckNamesTheFieldFfmpegsWordsAndTheFix) {
    struct {
        const char *json;
        std::vector<std::string> expected; /* in the finding */
    } cases[] = {
        {R"({"FormatCreator":"mkv"})",
         {"FormatCreator \"mkv\"", "Requested output format 'mkv' is not a suitable output format",
          "use \"matroska\""}},
        {R"({"FormatCreator":"ts"})", {"FormatCreator \"ts\"", "use \"mpegts\""}},
        {R"({"FormatCreator":"m4a"})", {"FormatCreator \"m4a\"", "use \"ipod\""}},
        {R"({"FormatCreator":"vp9"})",
         {"FormatCreator \"vp9\"", "Requested output format 'vp9' is not a suitable output format",
          "use \"webm\""}},
        {R"({"FormatCreator":"aac","AudioBitsPerSample":"16"})",
         {"AudioBitsPerSample \"16\"", "Specified sample format s16 is invalid or not supported"}},
        {R"({"FormatCreator":"mp3","AudioSampleRate":"96000"})",
         {"AudioSampleRate \"96000\"", "use 48000"}},
        {R"({"FormatCreator":"mp4","VideoWidth":"641","VideoHeight":"361"})",
         {"VideoWidth x VideoHeight \"641x361\"", "use 640x360"}},
        {R"({"FormatCreator":"mp4","AudioBitrate":"128"})",
         {"AudioBitrate \"128\"", "maybe you mean 128k", "use 128000"}},
    };
    for (const auto &c : cases) {
        write_file(path("p.json"), c.json);
        RunResult r = qv({"profile", "check", "p.json"});
        EXPECT_EQ(r.status, 1) << c.json;
        EXPECT_EQ(r.err, "") << c.json;
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 2u) << c.json << "\n" << r.out;
        EXPECT_EQ(lines[0].rfind("p.json: " + c.expected[0] + ": ", 0), 0u) << lines[0];
        for (const std::string &text : c.expected)
            EXPECT_NE(lines[0].find(text), std::string::npos) << text << "\n" << r.out;
        EXPECT_EQ(lines[1], "p.json: 1 problem");
    }
}

/* Each note in full, and no other line but the verdict. */
TEST_F(ProfileCliTest, CheckReportsWhatTheImportIgnores) {
    struct {
        std::string json;
        int status;
        std::vector<std::string> notes; /* each after "p.json: " */
    } cases[] = {
        {R"({"formatcreator":"wav","FormatCreator":"wav"})",
         0,
         {"note: unknown member \"formatcreator\" (member 1) is ignored on import; did you mean "
          "\"FormatCreator\"?"}},
        {R"({"FormatCreator":"wav","AudioSampleRate":48000.0})",
         0,
         {"note: AudioSampleRate 48000.0 is not an integer: the import drops it; write it as "
          "\"48000\""}},
        {R"({"FormatCreator":"wav","FormatCreator":"mkv"})",
         0,
         {"note: FormatCreator appears again (member 2): the first one counts, this one is "
          "ignored"}},
        {R"({"FormatCreator":"wav","FileType":".mkv"})",
         0,
         {"note: FileType \".mkv\" is ignored on import: the file type comes from FormatCreator "
          "(\".wav\")"}},
        {R"({"FormatCreator":"wav","FormatQuality":5000000000})",
         0,
         {"note: FormatQuality \"5000000000\" does not fit 32 bits: the JSON export holds "
          "705032704 (its low 32 bits are kept)",
          "note: FormatQuality \"5000000000\": the ffmpeg options never use this field"}},
        {"\xEF\xBB\xBF{\"FormatCreator\":\"wav\"}",
         1,
         {"the text starts with a UTF-8 byte-order mark (bytes EF BB BF, added by some editors); "
          "strict JSON has no such mark and the library refuses the text (ERR_INVALID_ARG): save "
          "it without the mark. The rest is checked as if it were not there"}},
        {R"({"FormatCreator":"wav","HardwareAccelerationEnabled":true})",
         0,
         {"note: HardwareAccelerationEnabled \"true\": the ffmpeg options never use this field"}},
        {R"({"FormatCreator":"wav","VideoWidth":"640"})",
         0,
         {"note: VideoWidth \"640\" without VideoHeight (\"\"): no -s option; the output keeps "
          "the input's"}},
        {R"({"FormatCreator":"wav","VideoBitrate":"1000000"})",
         0,
         {"note: the video settings: wav output carries no video, so these settings have no "
          "effect"}},
        {R"({"FormatCreator":"wav"})", 0, {}},
        {R"({"FormatCreator":"matroska"})",
         0,
         {"note: the output is named OUTBASE.matroska; matroska files are usually .mkv (ffmpeg "
          "writes matroska whatever the name)"}},
    };
    for (const auto &c : cases) {
        write_file(path("p.json"), c.json);
        RunResult r = qv({"profile", "check", "p.json"});
        EXPECT_EQ(r.status, c.status) << c.json << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << c.json;
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), c.notes.size() + 1) << c.json << "\n" << r.out;
        for (std::size_t i = 0; i < c.notes.size(); ++i)
            EXPECT_EQ(lines[i], "p.json: " + c.notes[i]) << c.json;
        EXPECT_EQ(lines.back().rfind(c.status == 0 ? "p.json: valid profile \"\", file type \"."
                                                   : "p.json: 1 problem",
                                     0),
                  0u)
            << lines.back();
    }
}

TEST_F(ProfileCliTest, CheckIgnoresSampleRatesNoEncoderHas) {
    /* An ffmpeg whose encoder help lists absurd rates besides the real ones:
     * the nearest rate is still a real one, and nothing overflows. */
    script("ffmpeg", "ffmpeg \"$@\" | sed 's/Supported sample rates: /Supported sample rates: "
                     "-9223372036854775808 99999999999999999999 0 12x /'\n");
    write_file(path("p.json"), R"({"FormatCreator":"mp3","AudioSampleRate":"96000"})");
    RunResult r = qv({"profile", "check", "--ffmpeg", path("ffmpeg"), path("p.json")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("use 48000, the nearest rate it takes"), std::string::npos) << r.out;
}

TEST_F(ProfileCliTest, CheckWithoutFfmpegSaysSoAndChecksValidityOnly) {
    write_file(path("p.json"), R"({"FormatCreator":"mkv"})");
    RunResult r = qv({"profile", "check", "p.json"}, {"PATH=" + dir_.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "p.json: note: no ffmpeg on PATH (--ffmpeg PATH names one): checked the "
              "profile's validity only\n"
              "p.json: valid profile \"\", file type \".mkv\"; not checked against ffmpeg\n");

    r = qv({"profile", "check", "--ffmpeg", path("missing"), path("p.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no executable program"), std::string::npos) << r.err;
    r = qv({"profile", "check", "--bogus", path("p.json")});
    EXPECT_EQ(r.status, 2) << r.err;
}

/* ------------------------------------------------------------------------
 * run
 * ---------------------------------------------------------------------- */

TEST_F(ProfileCliTest, RunTranscodesWithTheProfilesCodecs) {
    write_file(path("p.json"),
               R"({"ProfileName":"Phone","FormatCreator":"mp4","AudioBitrate":"96000"})");
    RunResult r = qv({"profile", "run", path("p.json"), QV_TEST_CLIP, path("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("out.mp4: done"), std::string::npos) << r.out;
    EXPECT_EQ(codecs_of(path("out.mp4")), "h264\naac\n");
}

TEST_F(ProfileCliTest, RunRefusesAProfileFfmpegWouldRefuse) {
    write_file(path("p.json"), R"({"FormatCreator":"aac","AudioBitsPerSample":"16"})");
    RunResult r = qv({"profile", "run", path("p.json"), QV_TEST_CLIP, path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Specified sample format s16"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was run"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.aac")));

    /* The streams of the real input count: mp3 and flac take video only as
     * a cover picture beside audio, wav takes no video at all, so a clip
     * without sound is refused before ffmpeg would fail on it. */
    r = run_program(dir_, "ffmpeg",
                    {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                     "testsrc=size=64x48:rate=5:duration=0.4", "-c:v", "mpeg4", "silent.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *format : {"mp3", "flac", "wav"}) {
        write_file(path("a.json"), std::string(R"({"FormatCreator":")") + format + R"("})");
        r = qv({"profile", "run", path("a.json"), path("silent.mp4"), path("sound")});
        EXPECT_EQ(r.status, 1) << format << ": " << r.err;
        EXPECT_NE(r.err.find("nothing was run"), std::string::npos) << format << ": " << r.err;
        EXPECT_FALSE(fs::exists(path(std::string("sound.") + format))) << format;
    }
}

TEST_F(ProfileCliTest, RunPassesFfmpegsFailureThrough) {
    write_file(path("p.json"), R"({"FormatCreator":"aac","AudioBitsPerSample":"16"})");
    RunResult r = qv({"profile", "run", "--force", path("p.json"), QV_TEST_CLIP, path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[aac @"), std::string::npos) << "ffmpeg's own line\n" << r.err;
    EXPECT_NE(r.err.find("ffmpeg failed (exit status 1)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.aac"))) << "a partial output stays behind";

    /* The exit status is ffmpeg's own: an ffmpeg that answers questions like
     * the real one but fails the transcode with status 7. */
    write_file(path("ffmpeg"), "#!/bin/sh\ncase \" $* \" in *\" -progress \"*) echo 'fake: no "
                               "luck' >&2; exit 7;; esac\nexec ffmpeg \"$@\"\n");
    fs::permissions(path("ffmpeg"), fs::perms::owner_all);
    write_file(path("q.json"), R"({"FormatCreator":"wav"})");
    r = qv(
        {"profile", "run", "--ffmpeg", path("ffmpeg"), path("q.json"), QV_TEST_CLIP, path("out")});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find("fake: no luck"), std::string::npos) << r.err;
}

/* The signal bits of `field` ("SigIgn", "SigBlk") in a copy of
 * /proc/PID/status. */
unsigned long long signal_bits(const std::string &status, const std::string &field) {
    std::string::size_type at = status.find(field + ":");
    if (at == std::string::npos) return ~0ULL;
    return std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

bool has_signal(unsigned long long bits, int signal_number) {
    return (bits >> (signal_number - 1)) & 1;
}

TEST_F(ProfileCliTest, FfmpegGetsTheSignalStateQvStartedWith) {
    /* qv ignores SIGXFSZ for its own writes and SIGINT, SIGQUIT while ffmpeg
     * runs; ffmpeg must see none of that, but keep SIGHUP ignored as nohup
     * left it. The fake ffmpeg notes its state and runs the real one. */
    write_file(path("ffmpeg"), "#!/bin/sh\ncase \" $* \" in *\" -progress \"*) grep '^Sig' "
                               "/proc/self/status > signals.txt;; esac\nexec ffmpeg \"$@\"\n");
    fs::permissions(path("ffmpeg"), fs::perms::owner_all);
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    RunResult r =
        run_program(dir_, "/bin/sh",
                    {"-c", "trap '' HUP; exec \"$0\" \"$@\"", QV_CLI_PATH, "profile", "run",
                     "--ffmpeg", path("ffmpeg"), path("p.json"), QV_TEST_CLIP, path("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string status = read_file(path("signals.txt"));
    unsigned long long ignored = signal_bits(status, "SigIgn");
    EXPECT_TRUE(has_signal(ignored, SIGHUP)) << status;
    for (int s : {SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGPIPE})
        EXPECT_FALSE(has_signal(ignored, s)) << "signal " << s << " ignored\n" << status;
    EXPECT_EQ(signal_bits(status, "SigBlk"), 0u) << status;
}

TEST_F(ProfileCliTest, FfmpegPastTheFileSizeLimitDiesAsItWouldWithoutQv) {
    /* qv ignores SIGXFSZ for itself only: ffmpeg is killed by it, and the
     * report names the signal. */
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    RunResult r = run_program(dir_, "/bin/sh",
                              {"-c", "ulimit -f 20; exec \"$0\" \"$@\"", QV_CLI_PATH, "profile",
                               "run", path("p.json"), QV_TEST_CLIP, path("out")});
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
    EXPECT_NE(r.err.find("ffmpeg was killed by SIGXFSZ"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

TEST_F(ProfileCliTest, RunPassesATerminatingSignalOnToFfmpeg) {
    /* Killing qv must not leave ffmpeg transcoding on its own: the fake
     * ffmpeg (the real one answers the questions) waits, at most 10 s, for
     * the signal that qv passes on and exits with status 9. */
    write_file(path("ffmpeg"),
               "#!/bin/sh\ncase \" $* \" in *\" -progress \"*)\n"
               "  trap 'echo passed > signal.txt; exit 9' TERM; : > started\n"
               "  i=0; while [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; exit 0;;\n"
               "esac\nexec ffmpeg \"$@\"\n");
    fs::permissions(path("ffmpeg"), fs::perms::owner_all);
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    RunResult r = run_program(
        dir_, "/bin/sh",
        {"-c",
         "\"$0\" \"$@\" & qv=$!; i=0; while [ ! -e started ] && [ $i -lt 200 ]; do sleep "
         "0.05; i=$((i+1)); done; kill -TERM $qv; wait $qv; echo \"qv: $?\"",
         QV_CLI_PATH, "profile", "run", "--ffmpeg", path("ffmpeg"), path("p.json"), QV_TEST_CLIP,
         path("out")});
    EXPECT_EQ(r.out, "qv: 9\n") << r.err;
    EXPECT_EQ(read_file(path("signal.txt")), "passed\n") << r.err;
    EXPECT_NE(r.err.find("ffmpeg was interrupted by SIGTERM (Terminated) (exit status 9)"),
              std::string::npos)
        << r.err;
}

TEST_F(ProfileCliTest, RunNeverReplacesUnaskedNorWritesOverItsInput) {
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    write_file(path("out.wav"), "keep me");
    RunResult r = qv({"profile", "run", path("p.json"), QV_TEST_CLIP, path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists; give --overwrite"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("out.wav")), "keep me");

    r = qv({"profile", "run", "--overwrite", path("p.json"), QV_TEST_CLIP, path("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(codecs_of(path("out.wav")), "pcm_s16le\n");

    /* The input reached through a link, and written to its own name. */
    fs::copy_file(QV_TEST_CLIP, path("clip.nut"));
    fs::create_symlink(path("clip.nut"), path("link"));
    write_file(path("nut.json"), R"({"FormatCreator":"nut"})");
    std::uintmax_t size = fs::file_size(path("clip.nut"));
    r = qv({"profile", "run", "--overwrite", path("nut.json"), path("link"), path("clip")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(path("clip.nut")), size);

    /* ffmpeg makes no folder: a missing one is said before anything runs. */
    for (const char *base : {"missing/out", "p.json/out"}) {
        r = qv({"profile", "run", path("p.json"), QV_TEST_CLIP, path(base)});
        EXPECT_EQ(r.status, 1) << base;
        EXPECT_NE(r.err.find("nothing was run"), std::string::npos) << r.err;
        EXPECT_FALSE(contains(r.err, "ffmpeg")) << r.err;
    }
    EXPECT_FALSE(fs::exists(path("missing")));
}

/* ------------------------------------------------------------------------
 * run: names, inputs and the children
 * ---------------------------------------------------------------------- */

TEST_F(ProfileCliTest, RunReadsAndWritesNamesThatLookLikeProtocolsAsFiles) {
    /* ffmpeg reads "file:clip.nut" as the file clip.nut and "pipe:1.nut" as
     * its standard output: each must be the file of that very name. */
    struct {
        std::string input, output_base, written;
    } cases[] = {
        {"clip.nut", "file:clip", "file:clip.nut"},
        {"clip.nut", "pipe:1", "pipe:1.nut"},
        {"file:clip.nut", "out", "out.nut"},
    };
    for (const auto &c : cases) {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        write_file(path("nut.json"), R"({"FormatCreator":"nut"})");
        fs::copy_file(QV_TEST_CLIP, path("clip.nut"));
        fs::copy_file(QV_TEST_CLIP, path("file:clip.nut"));
        fs::remove(path(c.written));
        std::string clip = read_file(QV_TEST_CLIP);
        RunResult r = qv({"profile", "run", "--overwrite", "nut.json", c.input, c.output_base});
        EXPECT_EQ(r.status, 0) << c.output_base << "\n" << r.err;
        EXPECT_EQ(r.out.rfind(c.input + " -> " + c.written + ": done in ", 0), 0u) << r.out;
        EXPECT_EQ(read_file(path(c.input)), clip) << c.input << " was changed";
        EXPECT_NEAR(duration_of(path(c.written)), 1.0, 0.05) << c.written;
    }
}

TEST_F(ProfileCliTest, RunReadsQvsOwnDescriptorsAndRefusesToWriteThem) {
    /* /dev/stdin is /dev/null inside ffmpeg: the name must reach qv's own
     * standard input there too. An output through qv's descriptors is
     * refused before anything runs. */
    write_file(path("wav.json"), R"({"FormatCreator":"wav"})");
    write_file(path("none.json"), R"({"FormatCreator":""})");
    fs::create_symlink("/dev/stdin", path("link"));
    struct {
        std::vector<std::string> args;
        int status;
        std::string expected;
    } cases[] = {
        {{"wav.json", "/dev/stdin", "out"}, 0, "/dev/stdin -> out.wav: done"},
        {{"wav.json", "/dev/fd/0", "out"}, 0, "/dev/fd/0 -> out.wav: done"},
        {{"wav.json", "/proc/self/fd/0", "out"}, 0, "/proc/self/fd/0 -> out.wav: done"},
        {{"wav.json", "link", "out"}, 0, "link -> out.wav: done"},
        {{"--force", "none.json", QV_TEST_CLIP, "/dev/stdout"}, 1, "descriptor of qv's own"},
        {{"--force", "none.json", QV_TEST_CLIP, "/dev/fd/2"}, 1, "descriptor of qv's own"},
        {{"wav.json", "/dev/stdin", "/proc/self/fd/0"}, 1, "descriptor of qv's own"},
    };
    for (const auto &c : cases) {
        fs::remove(path("out.wav"));
        std::vector<std::string> args = {"-c",
                                         "exec \"$0\" profile run --overwrite \"$@\" < \"" +
                                             std::string(QV_TEST_CLIP) + "\"",
                                         QV_CLI_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_program(dir_, "/bin/sh", args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.err;
        EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_EQ(codecs_of(path("out.wav")), "pcm_s16le\n") << c.args[1];
        }
    }
}

TEST_F(ProfileCliTest, RunRefusesAnInputThatCanBeReadOnlyOnce) {
    /* ffprobe would consume the start of a pipe, and a FIFO without a
     * writer would block ffmpeg in open() for ever: refused before anything
     * runs. Each run is bounded, so that a hang fails instead of waiting. */
    write_file(path("wav.json"), R"({"FormatCreator":"wav"})");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string clip = QV_TEST_CLIP;
    struct {
        const char *name;
        std::string shell;
        std::string expected;
    } cases[] = {
        {"process substitution",
         "exec timeout 10 \"$0\" profile run wav.json <(cat " + clip + ") out",
         "is a pipe or FIFO"},
        {"a FIFO without a writer", "exec timeout 10 \"$0\" profile run wav.json fifo out",
         "is a pipe or FIFO"},
        {"a pipe as standard input",
         "cat " + clip + " | timeout 10 \"$0\" profile run wav.json /dev/stdin out",
         "is a pipe or FIFO"},
        {"a character device", "exec timeout 10 \"$0\" profile run wav.json /dev/zero out",
         "is a character device"},
    };
    for (const auto &c : cases) {
        RunResult r = run_program(dir_, "/bin/bash", {"-c", c.shell, QV_CLI_PATH});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("nothing was run"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("out.wav"))) << c.name;
    }
}

TEST_F(ProfileCliTest, AChildThatClosesItsPipesAndStaysIsKilledInTime) {
    /* The fake closes its output and error and lives on, as does what it
     * started; each notes its pid. QV_FFMPEG_TIMEOUT makes the bound 2 s. */
    const std::string hang = "exec >&- 2>&-\necho $$ >> pids\nsleep 60 & echo $! >> pids\nwait\n";
    fs::create_directory(path("hung"));
    script("hung/ffmpeg", hang);
    fs::create_directory(path("bin"));
    script("bin/ffmpeg", "exec ffmpeg \"$@\"\n");
    script("bin/ffprobe", hang);
    write_file(path("wav.json"), R"({"FormatCreator":"wav"})");
    struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"profile", "check", "--ffmpeg", path("hung/ffmpeg"), "wav.json"},
         "hung/ffmpeg did not answer within 2 s"},
        {{"profile", "run", "--ffmpeg", path("hung/ffmpeg"), "wav.json", QV_TEST_CLIP, "out"},
         "hung/ffmpeg did not answer within 2 s"},
        {{"profile", "run", "--ffmpeg", path("bin/ffmpeg"), "wav.json", QV_TEST_CLIP, "out"},
         "ffprobe did not answer within 2 s"},
    };
    for (const auto &c : cases) {
        fs::remove(path("pids"));
        auto start = Clock::now();
        RunResult r =
            qv(c.args, {"PATH=" + std::string(std::getenv("PATH")), "QV_FFMPEG_TIMEOUT=2"});
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(r.status, 1) << c.args[1] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_LT(seconds, 15.0) << r.err; /* the fakes live for 60 s */
        EXPECT_TRUE(fs::exists(path("pids")));
        EXPECT_TRUE(all_gone("pids")) << "a child outlived the question";
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
    RunResult r = qv({"profile", "check", "--ffmpeg", path("hung/ffmpeg"), "wav.json"},
                     {"PATH=" + std::string(std::getenv("PATH")), "QV_FFMPEG_TIMEOUT=soon"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("QV_FFMPEG_TIMEOUT \"soon\": expected the seconds"), std::string::npos)
        << r.err;
}

TEST_F(ProfileCliTest, KillingQvEndsTheQuestionsItWaitsFor) {
    /* Questions run in process groups of their own, which no signal to qv
     * reaches: qv must end them as it dies (here of SIGTERM, as `timeout`
     * sends it, once a question has started). */
    script("slow-ffmpeg", "echo $$ >> pids\nsleep 60 & echo $! >> pids\nwait\n");
    write_file(path("wav.json"), R"({"FormatCreator":"wav"})");
    RunResult r = run_program(
        dir_, "/bin/sh",
        {"-c",
         "\"$0\" profile check --ffmpeg ./slow-ffmpeg wav.json & qv=$!; i=0; while [ \"$(cat "
         "pids 2>/dev/null | wc -l)\" -lt 2 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
         "kill -TERM $qv; wait $qv; echo \"qv: $?\"",
         QV_CLI_PATH});
    EXPECT_EQ(r.out, "qv: " + std::to_string(128 + SIGTERM) + "\n") << r.err;
    EXPECT_TRUE(fs::exists(path("pids")));
    EXPECT_TRUE(all_gone("pids")) << "a question outlived qv";
}

/* Under valgrind (which runs qv and the test's shells too, through
 * --trace-children) every step takes many times as long: no upper bound on
 * a time holds there. */
bool under_valgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "vgpreload");
}

TEST_F(ProfileCliTest, EverySignalEndingQvEndsFfmpeg) {
    /* The fake ffmpeg ignores SIGTERM and would transcode for 10 s: one
     * SIGTERM passed on leaves it 3 s to stop before it is killed, a second
     * kills it at once, and a signal that qv does not pass on (SIGPROF)
     * kills it as qv dies. */
    script("ffmpeg", "case \" $* \" in *\" -progress \"*)\n"
                     "  trap '' TERM; echo $$ > pids; : > started\n"
                     "  i=0; while [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; exit 0;;\n"
                     "esac\nexec ffmpeg \"$@\"\n");
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    struct {
        std::string signals;
        std::string status;
        double at_least, at_most;
    } cases[] = {
        {"TERM", "qv: 137", 2.5, 6.0},
        {"TERM TERM", "qv: 137", 0.0, 2.0},
        {"PROF", "qv: " + std::to_string(128 + SIGPROF), 0.0, 2.0},
    };
    for (const auto &c : cases) {
        fs::remove(path("started"));
        fs::remove(path("pids"));
        RunResult r = run_program(
            dir_, "/bin/sh",
            {"-c",
             "\"$0\" \"$@\" & qv=$!; i=0; while [ ! -e started ] && [ $i -lt 200 ]; do sleep "
             "0.05; i=$((i+1)); done; t=$(date +%s%N); for s in " +
                 c.signals +
                 "; do kill -$s $qv; sleep 0.2; done; f=$(cat pids); while [ -e /proc/$f ] && ! "
                 "grep -q ') Z' /proc/$f/stat; do sleep 0.02; done; t=$(( ($(date +%s%N) - t) / "
                 "1000000 )); wait $qv; echo \"qv: $?\"; echo $t",
             QV_CLI_PATH, "profile", "run", "--ffmpeg", path("ffmpeg"), path("p.json"),
             QV_TEST_CLIP, path("out")});
        std::string::size_type newline = r.out.find('\n');
        ASSERT_NE(newline, std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.substr(0, newline + 1), c.status + "\n") << c.signals << "\n" << r.err;
        /* From the first signal until the fake ffmpeg is gone. */
        double seconds = std::atof(r.out.c_str() + newline + 1) / 1000;
        EXPECT_GE(seconds, c.at_least) << c.signals;
        if (!under_valgrind()) {
            EXPECT_LE(seconds, c.at_most) << c.signals;
        }
        EXPECT_TRUE(all_gone("pids")) << c.signals << ": ffmpeg outlived qv";
    }
}

/* Runs qv with its standard error on a terminal 80 columns wide, as a user
 * sees it: what the terminal shows, and qv's exit status. */
RunResult run_on_terminal(const fs::path &dir, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {QV_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return qvtest::run_on_terminal(dir, argv);
}

/* A fake ffprobe that states a 3 s input with stereo audio. */
const char *const k_three_second_ffprobe =
    "#!/bin/sh\necho '{\"format\":{\"duration\":\"3.0\"},\"streams\":[{\"codec_type\":"
    "\"audio\",\"channels\":2}]}'\n";

TEST_F(ProfileCliTest, RunsBarFollowsOnlyTheOutTimeOfFfmpegsProgress) {
    /* ffmpeg's -progress blocks hold other keys too, some of them times
     * (out_time_ms is in microseconds as well, out_time a clock); here
     * they say 2.9 s while out_time_us says 1.5 s of the 3 s: the bar,
     * drawn once the run has taken half a second, shows 50% and nothing
     * else, and is erased before the summary. */
    script("ffmpeg",
           "case \" $* \" in *\" -progress \"*)\n"
           "  i=0; while [ $i -lt 8 ]; do\n"
           "    printf 'frame=%s\\nout_time_ms=2900000\\nout_time=00:00:02.900000\\n' $i\n"
           "    printf 'total_size=2900000\\nout_time_us=1500000\\nspeed=2.9x\\n'\n"
           "    printf 'progress=continue\\n'; sleep 0.12; i=$((i+1)); done\n"
           "  printf 'out_time_ms=2900000\\nprogress=end\\n'; exit 0;;\n"
           "esac\nexec ffmpeg \"$@\"\n");
    script("ffprobe", k_three_second_ffprobe);
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    RunResult r = run_on_terminal(
        dir_, {"profile", "run", "--ffmpeg", path("ffmpeg"), "p.json", QV_TEST_CLIP, "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(std::string(QV_TEST_CLIP) + " -> out.wav: done in ", 0), 0u) << r.out;
    ASSERT_EQ(r.err.rfind("\rqv: [", 0), 0u) << "no bar: " << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K") << "the bar was not erased";
    int bars = 0;
    for (std::size_t at = r.err.find("qv: ["); at != std::string::npos;
         at = r.err.find("qv: [", at + 1), ++bars) {
        std::size_t end = r.err.find("\033[K", at);
        ASSERT_NE(end, std::string::npos) << r.err;
        std::string line = r.err.substr(at, end - at);
        EXPECT_EQ(line.substr(line.find(']') + 1, 5), "  50%") << line;
        EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_GE(bars, 1);
}

TEST_F(ProfileCliTest, AbsurdNumbersFromFfmpegAndFfprobeMoveNoBar) {
    /* A fake ffprobe states the duration and channels, and a fake ffmpeg
     * reports 1.5 s done and an absurd time by turns for a second, so that
     * the bar is drawn with each. Nothing absurd may reach an overflow (the sanitizer build
     * stops at one) nor the bar. The cases run at once, each in a
     * directory of its own. */
    struct Case {
        std::string duration, time, channels, expected;
    } cases[] = {
        {"3.0", "9223372036854775807", "2", " 50%"},
        {"3.0", "-9223372036854775808", "2", " 50%"},
        {"3.0", "99999999999999999999999", "2", " 50%"},
        {"3.0", "N/A", "1e300", " 50%"},
        {"1e300", "1500000", "2", "1.5 s of audio"},
        {"-1e300", "1500000", "2", "1.5 s of audio"},
        {"nan", "1500000", "18446744073709551615", "1.5 s of audio"},
    };
    /* Every script is written before any run starts: a descriptor open for
     * writing that a run's fork inherits would make the script busy. */
    auto prepare = [](const Case &c, const fs::path &dir) {
        fs::create_directory(dir);
        write_file(dir / "p.json", R"({"FormatCreator":"wav"})");
        write_file(dir / "ffmpeg",
                   "#!/bin/sh\ncase \" $* \" in *\" -progress \"*)\n"
                   "  i=0; while [ $i -lt 8 ]; do t=1500000; [ $((i % 2)) = 1 ] && t='" +
                       c.time +
                       "'\n  printf 'out_time_us=%s\\nprogress=continue\\n' \"$t\"; sleep 0.12; "
                       "i=$((i+1)); done; exit 0;;\nesac\nexec ffmpeg \"$@\"\n");
        write_file(dir / "ffprobe", "#!/bin/sh\necho '{\"format\":{\"duration\":\"" + c.duration +
                                        "\"},\"streams\":[{\"codec_type\":\"audio\",\"channels\":" +
                                        c.channels + "}]}'\n");
        fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
        fs::permissions(dir / "ffprobe", fs::perms::owner_all);
    };
    auto run_case = [](const Case &c, const fs::path &dir) {
        RunResult r = run_on_terminal(dir, {"profile", "run", "--ffmpeg", (dir / "ffmpeg").string(),
                                            "p.json", QV_TEST_CLIP, "out"});
        std::string label = c.duration + " s, " + c.time + " us, " + c.channels + " channels";
        EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << label << "\n" << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << label << "\n" << r.err;
        EXPECT_EQ(r.err.find("  0%"), std::string::npos) << label << "\n" << r.err;
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        prepare(cases[i], dir_ / ("case" + std::to_string(i)));
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        runs.emplace_back(run_case, cases[i], dir_ / ("case" + std::to_string(i)));
    for (std::thread &t : runs) t.join();
}

TEST_F(ProfileCliTest, FfmpegsErrorLinesReachTheTerminalMarkedAndHarmless) {
    /* Escape sequences (colour, a window title, a cursor move), a carriage
     * return and a C1 control are shown escaped; tabs and UTF-8 text stay;
     * every line says that it is ffmpeg's, the last one without a newline
     * too. */
    script("ffmpeg", "case \" $* \" in *\" -progress \"*)\n"
                     "  printf 'bad \\033[31mred\\033]0;title\\007\\r\\302\\233 \\377x\\n"
                     "tab\\there \\303\\251t\\303\\251\\nlast' >&2; exit 3;;\n"
                     "esac\nexec ffmpeg \"$@\"\n");
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    RunResult r = qv({"profile", "run", "--ffmpeg", path("ffmpeg"), "p.json", QV_TEST_CLIP, "out"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "ffmpeg: bad \\x1B[31mred\\x1B]0;title\\x07\\x0D\\xC2\\x9B \\xFFx\n"
                     "ffmpeg: tab\there \xC3\xA9t\xC3\xA9\n"
                     "ffmpeg: last\n"
                     "qv: ffmpeg failed (exit status 3)\n");
}

/* ------------------------------------------------------------------------
 * show, set, args --raw, command
 * ---------------------------------------------------------------------- */

TEST_F(ProfileCliTest, ShowPrintsTheNormalisedProfile) {
    write_file(path("p.json"), R"({"FormatCreator":"wav","Unknown":1,"AlwaysReencode":"1"})");
    RunResult r = qv({"profile", "show", path("p.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"ProfileName\":\"\",\"FormatCreator\":\"wav\",\"FormatQuality\":0,"
                          "\"ProfileEnableMrfCrf444\":false,\"HardwareAccelerationEnabled\":false,"
                          "\"AlwaysReencode\":true,",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\"FileType\":\".wav\"}\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Unknown"), std::string::npos) << r.out;

    write_file(path("bad.json"), R"({"FormatCreator":"wav",})");
    r = qv({"profile", "show", path("bad.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_INVALID_ARG (not well-formed JSON: trailing comma is not allowed at "
                         "byte 22)"),
              std::string::npos)
        << r.err;
}

TEST_F(ProfileCliTest, NewNotesAFormatQualityBeyond32Bits) {
    RunResult r = qv({"profile", "new", "--set", "FormatQuality=5000000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"FormatQuality\":705032704,"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "qv: note: FormatQuality \"5000000000\" does not fit 32 bits: the JSON export "
                     "holds 705032704 (its low 32 bits are kept)\n");
    r = qv({"profile", "new", "--set", "FormatQuality=-2147483648"});
    EXPECT_EQ(r.err, "");
}

TEST_F(ProfileCliTest, SetNotesAFormatQualityBeyond32BitsAsNewDoes) {
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    struct {
        const char *value;
        const char *exported;
        const char *note;
    } cases[] = {
        {"99999999999999999999", "-1",
         "FormatQuality \"99999999999999999999\" does not fit 32 "
         "bits: the JSON export holds -1 (the number saturates at 64 bits, then its low 32 bits "
         "are kept)"},
        {"5000000000", "705032704",
         "FormatQuality \"5000000000\" does not fit 32 bits: the JSON export holds 705032704 "
         "(its low 32 bits are kept)"},
        {"-2147483648", "-2147483648", ""},
    };
    for (const auto &c : cases) {
        RunResult r =
            qv({"profile", "set", path("p.json"), std::string("FormatQuality=") + c.value});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(
            read_file(path("p.json")).find(std::string("\"FormatQuality\":") + c.exported + ","),
            std::string::npos)
            << read_file(path("p.json"));
        if (c.note[0] == '\0') {
            EXPECT_EQ(r.err, "") << c.value;
        } else {
            EXPECT_EQ(r.err, std::string("qv: note: ") + c.note + "\n");
        }
    }
}

TEST_F(ProfileCliTest, SetChangesFieldsInPlaceOrNothing) {
    write_file(path("real.json"), R"({"ProfileName":"x","FormatCreator":"mkv"})");
    fs::create_symlink(path("real.json"), path("p.json"));
    RunResult r =
        qv({"profile", "set", path("p.json"), "FormatCreator=matroska", "AudioBitrate=128000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(path("p.json"))) << "the link was replaced";
    r = qv({"profile", "args", "--raw", path("p.json")});
    EXPECT_EQ(r.out, "-f matroska -b:a 128000\n");
    EXPECT_NE(read_file(path("real.json")).find("\"ProfileName\":\"x\""), std::string::npos);

    /* A refused setting leaves the file as it was: the refusal table of
     * test_cli.cpp. */
    for (const fs::directory_entry &e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".qv-"), std::string::npos) << e.path();
}

/* A profile is fixed field by field: setting one field works while another
 * is still invalid, and keeps that one as it is. */
TEST_F(ProfileCliTest, SetFixesAProfileFieldByField) {
    write_file(path("p.json"),
               R"({"FormatCreator":"wav","AudioBitrate":"12k","VideoHeight":"480"})");
    RunResult r = qv({"profile", "set", "p.json", "VideoWidth=640"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string json = read_file(path("p.json"));
    EXPECT_NE(json.find("\"VideoWidth\":\"640\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"AudioBitrate\":\"12k\""), std::string::npos) << json;
    r = qv({"profile", "set", "p.json", "AudioBitrate=128000"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = qv({"profile", "args", "--raw", "p.json"});
    EXPECT_EQ(r.out, "-f wav -b:a 128000 -s 640x480\n") << r.err;
}

TEST_F(ProfileCliTest, CommandGuardsNamesFfmpegWouldReadAsProtocolsOrOptions) {
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    struct {
        std::string input, output_base, printed_input, printed_output;
    } cases[] = {
        {"in.wav", "out", "in.wav", "out.wav"},
        {"dir/in:1.wav", "/abs/out:2", "dir/in:1.wav", "/abs/out:2.wav"},
        {"file:in.wav", "pipe:1", "./file:in.wav", "./pipe:1.wav"},
        {"concat:a.wav|b.wav", "http:x", "./concat:a.wav|b.wav", "./http:x.wav"},
        {"-in.wav", "-out", "./-in.wav", "./-out.wav"},
    };
    for (const auto &c : cases) {
        RunResult r = qv({"profile", "command", path("p.json"), "--", c.input, c.output_base});
        EXPECT_EQ(r.out, "'ffmpeg' '-n' '-i' '" + c.printed_input + "' '-f' 'wav' '" +
                             c.printed_output + "'\n")
            << r.err;
    }
}

TEST_F(ProfileCliTest, CommandOverwrite) {
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    RunResult r = qv({"profile", "command", path("p.json"), "in.wav", "out"});
    EXPECT_EQ(r.out, "'ffmpeg' '-n' '-i' 'in.wav' '-f' 'wav' 'out.wav'\n");
    r = qv({"profile", "command", "--overwrite", path("p.json"), "in.wav", "out"});
    EXPECT_EQ(r.out, "'ffmpeg' '-y' '-i' 'in.wav' '-f' 'wav' 'out.wav'\n");
}

} // namespace
