/*
 * test_cli_output.cpp - where the qv tool's bytes go: devices, FIFOs,
 * symbolic and hard links, "-" for the standard streams, signals while a
 * temporary exists, write errors on standard output, capped text inputs,
 * the longest names, and batches.
 *
 * Each test runs the built qv binary (QV_CLI_PATH) in a fresh directory,
 * with its standard streams wired as the case needs (files, pipes, /dev/full)
 * and, where a case needs one, a signal ignored before it starts. Cases that
 * need a device node of their own create it with mknod and are skipped when
 * that is not allowed (not root). The signal tests make qv wait on a FIFO
 * as its input, so a temporary exists at a known moment and no timing is
 * guessed.
 *
 * One group tests AtomicFile directly (its source is compiled into this
 * test): how it leaves the signal dispositions of its own process.
 */
#include "atomic_file.h"
#include "cli_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qvtest::address_space_is_taken_by_a_tool;
using qvtest::contains;
using qvtest::finish;
using qvtest::listing;
using qvtest::Process;
using qvtest::read_all;
using qvtest::read_file;
using qvtest::RunResult;
using qvtest::start;
using qvtest::Streams;
using qvtest::write_all;
using qvtest::write_file;

namespace {

/* ------------------------------------------------------------------------
 * Running qv with its streams wired up (cli_support.h's runner); standard
 * error goes to a file beside `dir`, so that `dir` holds only what the
 * program made.
 * ---------------------------------------------------------------------- */

Streams with_stderr_beside(const fs::path &dir, Streams streams) {
    streams.stderr_path = (dir.parent_path() / "stderr.txt").string();
    return streams;
}

RunResult run(const fs::path &dir, const std::vector<std::string> &argv,
              const Streams &streams = {}) {
    return qvtest::run_wired(dir, argv, with_stderr_beside(dir, streams));
}

bool has_hidden_file(const fs::path &dir) {
    for (const std::string &name : listing(dir))
        if (name[0] == '.') return true;
    return false;
}

/* ------------------------------------------------------------------------
 * Audio fixtures
 * ---------------------------------------------------------------------- */

/* A 16-bit stereo file of noise, the same on every run. */
void write_noise(const fs::path &path, int format, sf_count_t frames) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-20000, 20000);
    std::vector<short> samples(static_cast<std::size_t>(frames) * 2);
    for (short &s : samples) s = static_cast<short>(d(rng));
    ASSERT_EQ(sf_writef_short(f, samples.data(), frames), frames);
    sf_close(f);
}

/* The frames of an audio file, or empty when libsndfile cannot read it. */
std::vector<short> samples_of(const fs::path &path, SF_INFO *info = nullptr) {
    SF_INFO local{};
    SF_INFO *i = info ? info : &local;
    *i = SF_INFO{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, i);
    if (!f) return {};
    /* Read to the end: a stream written through a pipe states no length. */
    std::vector<short> s, block(4096 * static_cast<std::size_t>(i->channels));
    sf_count_t n = 0;
    while ((n = sf_readf_short(f, block.data(), 4096)) > 0)
        s.insert(s.end(), block.begin(), block.begin() + n * i->channels);
    sf_close(f);
    return s;
}

bool is_char_device(const fs::path &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

class OutputTest : public ::testing::Test {
  protected:
    /* A FIFO or pipe whose reader has gone is an error here, not a signal
     * that ends the test. */
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        char pattern[] = "/tmp/qv-output-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        dir_ = root_ / "work";
        fs::create_directory(dir_);
    }
    void TearDown() override { fs::remove_all(root_); }

    RunResult qv(const std::vector<std::string> &args, const Streams &streams = {}) {
        std::vector<std::string> argv = {QV_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(dir_, argv, streams);
    }
    /* Runs qv under `sh -c` with `setup` first (e.g. a ulimit) and through
     * `wrapper` (e.g. timeout) when given. */
    RunResult qv_after(const std::string &setup, const std::vector<std::string> &args,
                       const std::string &wrapper = "", const Streams &streams = {},
                       const std::string &redirections = "") {
        std::vector<std::string> argv = {
            "/bin/sh", "-c", setup + "; exec " + wrapper + " \"$0\" \"$@\" " + redirections,
            QV_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(dir_, argv, streams);
    }
    /* Runs qv with `redirections` of the shell's (e.g. "1<>t.wav"). */
    RunResult qv_redirected(const std::string &redirections, const std::vector<std::string> &args,
                            const Streams &streams = {}) {
        return qv_after(":", args, "", streams, redirections);
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    /* Makes a character device node `name` (major 1: null, full, zero ...);
     * false when this process may not. */
    bool make_device(const std::string &name, unsigned minor) {
        return mknod(path(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
    }

    /* What qv writes for in.wav with PS_rock to a regular file: the
     * reference for every other kind of output. */
    std::vector<short> reference_output(const std::string &in, const std::string &out) {
        RunResult r = qv({"eq", in, out, "--preset", "PS_rock"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<short> s = samples_of(path(out));
        fs::remove(path(out));
        return s;
    }

    fs::path root_;
    fs::path dir_;
};

/* ------------------------------------------------------------------------
 * Outputs that are not regular files
 * ---------------------------------------------------------------------- */

TEST_F(OutputTest, DeviceOutputIsWrittenInPlaceAndItsErrorsReported) {
    if (!make_device("null.wav", 3) || !make_device("full.wav", 7))
        GTEST_SKIP() << "mknod needs root";
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20000);

    RunResult r = qv({"eq", "in.wav", "null.wav", "--preset", "PS_rock"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_char_device(path("null.wav"))) << "the device node was replaced";

    r = qv({"eq", "in.wav", "full.wav", "--preset", "PS_rock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(is_char_device(path("full.wav"))) << "the device node was replaced";

    /* The encoders: MP3 counts a failed write as written, FLAC calls it a
     * decoder problem. (Vorbis is reported the same way, but libsndfile 1.2
     * leaks its encoder's state after a failed write, which fails the
     * sanitizer build.) */
    for (const char *type : {"flac", "mp3"}) {
        r = qv({"eq", "in.wav", "full.wav", "--type", type, "--preset", "PS_rock"});
        EXPECT_EQ(r.status, 1) << type;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << type << r.err;
    }

    r = qv({"curve", "--svg", "full.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"full.wav", "in.wav", "null.wav"}));
}

/* A directory, a block device or a socket is no output: refused, with the
 * node left as it was and no temporary beside it, by every command that
 * writes a file. The block device's number names no driver, so that
 * nothing could be written to it even by a qv that tried. */
TEST_F(OutputTest, DirectoryBlockDeviceAndSocketAreRefusedAsOutputs) {
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000);
    fs::create_directory(dir_ / "dir.wav");
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string name = path("sock.wav");
    ASSERT_LT(name.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
    struct {
        const char *node;
        const char *error;
        bool needs_root;
    } nodes[] = {
        {"dir.wav", "dir.wav: is a directory", false},
        {"block.wav",
         "block.wav: is a block device; qv writes regular files, character devices "
         "and FIFOs",
         true},
        {"sock.wav",
         "sock.wav: is neither a file nor a device; qv writes regular files, "
         "character devices and FIFOs",
         false},
    };
    bool block = mknod(path("block.wav").c_str(), S_IFBLK | 0600, makedev(240, 77)) == 0;
    for (const auto &n : nodes) {
        if (n.needs_root && !block) {
            std::cout << "[ SKIPPED  ] " << n.node << ": mknod needs root\n";
            continue;
        }
        struct stat before {};
        ASSERT_EQ(lstat(path(n.node).c_str(), &before), 0);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"eq", "in.wav", n.node},
              {"tone", n.node},
              {"curve", "--svg", n.node}}) {
            RunResult r = qv(args);
            EXPECT_EQ(r.status, 1) << args[0] << " " << n.node;
            EXPECT_EQ(r.err, std::string("qv: ") + n.error + "\n") << args[0];
            struct stat after {};
            ASSERT_EQ(lstat(path(n.node).c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << n.node << " was replaced";
            EXPECT_EQ(after.st_ino, before.st_ino) << n.node << " was replaced";
            EXPECT_FALSE(has_hidden_file(dir_)) << args[0] << " " << n.node;
        }
    }
    close(sock);
}

/* A replaced file keeps its permission bits (set-user-ID included) and,
 * where qv may give it, its owner: the owner is set first, since a change
 * of owner clears the set-user-ID bit. */
TEST_F(OutputTest, ReplacedFileKeepsItsPermissionBitsAndOwner) {
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000);
    write_file(path("p.json"), R"({"FormatCreator":"wav"})");
    const bool root = geteuid() == 0;
    if (!root) std::cout << "[ SKIPPED  ] the owner part: chown needs root\n";
    struct {
        std::vector<std::string> args;
        const char *file;
    } commands[] = {
        {{"eq", "in.wav", "out.wav"}, "out.wav"},
        {{"tone", "out.wav", "--seconds", "0.01"}, "out.wav"},
        {{"curve", "--svg", "out.svg"}, "out.svg"},
        {{"profile", "set", "p.json", "AudioBitrate=128000"}, "p.json"},
    };
    for (mode_t mode : {mode_t(0640), mode_t(04750), mode_t(0604)}) {
        for (const auto &c : commands) {
            if (c.args[0] != "profile") write_file(path(c.file), "old contents");
            ASSERT_EQ(chmod(path(c.file).c_str(), mode), 0);
            if (root) {
                ASSERT_EQ(chown(path(c.file).c_str(), 1234, 5678), 0);
                ASSERT_EQ(chmod(path(c.file).c_str(), mode), 0); /* chown cleared set-user-ID */
            }
            RunResult r = qv(c.args);
            ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
            struct stat st {};
            ASSERT_EQ(stat(path(c.file).c_str(), &st), 0);
            EXPECT_NE(read_file(path(c.file)), "old contents") << c.args[0];
            EXPECT_EQ(st.st_mode & 07777, mode) << c.args[0] << " " << std::oct << mode;
            if (root) {
                EXPECT_EQ(st.st_uid, 1234u) << c.args[0];
                EXPECT_EQ(st.st_gid, 5678u) << c.args[0];
            }
        }
    }
}

/* The test holds the FIFO open for writing itself until qv has ended, so
 * the reader sees the end of the data then, and the test cannot hang on a
 * qv that never opens the FIFO (one that renames over it instead). */
TEST_F(OutputTest, FifoOutputReachesItsReader) {
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20000);
    std::vector<short> expected = reference_output("in.wav", "ref.flac");
    ASSERT_EQ(mkfifo(path("fifo.flac").c_str(), 0644), 0);
    int held = open(path("fifo.flac").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    int reading = open(path("fifo.flac").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    std::string received;
    std::thread reader([&] { received = read_all(reading); });
    RunResult r = qv({"eq", "in.wav", "fifo.flac", "--preset", "PS_rock"});
    close(held);
    reader.join();
    close(reading);

    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(path("fifo.flac").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    write_file(path("received.flac"), received);
    EXPECT_EQ(samples_of(path("received.flac")), expected);
}

TEST_F(OutputTest, SymlinkIsKeptAndItsTargetReplaced) {
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20000);
    std::vector<short> expected = reference_output("in.wav", "ref.wav");
    fs::create_directory(dir_ / "elsewhere");
    write_file(path("elsewhere/target.wav"), "old contents");
    fs::create_symlink("elsewhere/target.wav", path("link.wav"));

    RunResult r = qv({"eq", "in.wav", "link.wav", "--preset", "PS_rock"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(path("link.wav")));
    EXPECT_EQ(fs::read_symlink(path("link.wav")), "elsewhere/target.wav");
    EXPECT_EQ(samples_of(path("elsewhere/target.wav")), expected);
    EXPECT_EQ(listing(dir_ / "elsewhere"), (std::vector<std::string>{"target.wav"}));
    EXPECT_FALSE(has_hidden_file(dir_));

    /* A link to nothing is not followed into a new file. */
    fs::create_symlink("elsewhere/missing.wav", path("dangling.wav"));
    r = qv({"eq", "in.wav", "dangling.wav", "--preset", "PS_rock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("symbolic link to nothing"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir_ / "elsewhere"), (std::vector<std::string>{"target.wav"}));
}

TEST_F(OutputTest, HardLinkedOutputIsReplacedAndTheOtherNameKeepsTheOldContents) {
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2000);
    write_file(path("out.wav"), "old contents");
    fs::create_hard_link(path("out.wav"), path("other.wav"));
    RunResult r = qv({"eq", "in.wav", "out.wav", "--preset", "PS_rock"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("has 2 hard links"), std::string::npos) << r.err;
    EXPECT_EQ(samples_of(path("out.wav")).size(), 4000u);
    EXPECT_EQ(read_file(path("other.wav")), "old contents");
}

/* ------------------------------------------------------------------------
 * An output that is the input, whatever leads there
 * ---------------------------------------------------------------------- */

/* Writing the file being read overwrites samples before they are read (a
 * WAV header written longer than the one read shifts every sample), so
 * every road from OUT to IN is refused and IN is left as it was. */
TEST_F(OutputTest, OutputThatIsTheInputIsRefusedWhateverTheRoad) {
    write_noise(path("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20000);
    fs::create_hard_link(path("t.wav"), path("hard.wav"));
    fs::create_symlink("t.wav", path("soft.wav"));
    const std::string original = read_file(path("t.wav"));
    const std::vector<std::string> rock = {"--preset", "PS_rock"};
    struct Case {
        std::string redirections;
        std::vector<std::string> args;
    } cases[] = {
        {"1<>t.wav", {"eq", "t.wav", "-", "--type", "wav"}},
        {"1<>t.wav", {"eq", "t.wav", "-", "--type", "au"}},
        {">>t.wav", {"eq", "t.wav", "-", "--type", "au"}},
        {"<t.wav 1<>t.wav", {"eq", "-", "-", "--type", "wav"}},
        {"<t.wav", {"eq", "-", "hard.wav"}},
        {"1<>t.wav", {"eq", "soft.wav", "/dev/stdout", "--type", "wav"}},
        {"5<>t.wav", {"eq", "t.wav", "/proc/self/fd/5", "--type", "wav"}},
        {"", {"eq", "hard.wav", "soft.wav"}},
        {"", {"eq", "--out-dir", ".", "--type", "wav", "t.wav"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), rock.begin(), rock.end());
        RunResult r = qv_redirected(c.redirections, args);
        std::string what = c.redirections + " " + args[1] + " " + args[2];
        EXPECT_EQ(r.status, 1) << what << ": " << r.err;
        EXPECT_NE(r.err.find("is the input file itself"), std::string::npos)
            << what << ": " << r.err;
        EXPECT_EQ(read_file(path("t.wav")), original) << what << ": the input was changed";
        EXPECT_FALSE(has_hidden_file(dir_)) << what;
    }

    /* A bind mount shows the same device and inode. It takes a mount
     * namespace of the test's own, so it is tried only where one can be
     * made (as root). */
    fs::create_directory(dir_ / "bound");
    RunResult r = run(dir_, {"unshare", "-m", "sh", "-c",
                             "mount --bind . bound 2>/dev/null || exit 77; exec \"$0\" \"$@\"",
                             QV_CLI_PATH, "eq", "t.wav", "bound/t.wav", "--preset", "PS_rock"});
    if (r.status != 77 && r.status != 1) {
        EXPECT_EQ(r.status, 1) << r.err;
    } else if (r.status == 1 && !contains(r.err, "unshare")) {
        EXPECT_NE(r.err.find("is the input file itself"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(path("t.wav")), original);
    }
}

/* ------------------------------------------------------------------------
 * "-": standard input and standard output
 * ---------------------------------------------------------------------- */

TEST_F(OutputTest, DashIsStandardOutput) {
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20000);
    std::vector<short> expected = reference_output("in.wav", "ref.wav");

    /* Into a regular file, WAV's header is rewritten as usual. */
    Streams to_file;
    to_file.stdout_path = (root_ / "stdout.wav").string();
    RunResult r = qv({"eq", "in.wav", "-", "--type", "wav", "--preset", "PS_rock"}, to_file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("in.wav -> -: PS_rock"), std::string::npos) << "summary not on stderr";
    EXPECT_EQ(samples_of(root_ / "stdout.wav"), expected);

    /* Through a pipe, FLAC works and WAV is refused with the reason. */
    r = qv({"eq", "in.wav", "-", "--type", "flac", "--preset", "PS_rock"});
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(root_ / "piped.flac", r.out);
    EXPECT_EQ(samples_of(root_ / "piped.flac"), expected);

    /* So does a link to standard output, and the summary keeps out of it. */
    fs::create_symlink("/proc/self/fd/1", path("stdout.flac"));
    r = qv({"eq", "in.wav", "stdout.flac", "--preset", "PS_rock"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("in.wav -> stdout.flac: PS_rock"), std::string::npos) << r.err;
    write_file(root_ / "linked.flac", r.out);
    EXPECT_EQ(samples_of(root_ / "linked.flac"), expected);
    EXPECT_TRUE(fs::is_symlink(path("stdout.flac")));
    fs::remove(path("stdout.flac"));

    r = qv({"eq", "in.wav", "-", "--type", "wav", "--preset", "PS_rock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("through a pipe"), std::string::npos) << r.err;

    /* qv tone too: standard output holds the audio and nothing else. */
    r = qv({"tone", "-", "--type", "au", "--seconds", "0.25", "--rate", "8000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("-: sine sweep, 2000 frames"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.size(), 24u + 2000u * 2u * 2u) << "the AU header and 2000 stereo frames";
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.wav"}));
}

TEST_F(OutputTest, DashIsStandardInput) {
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20000);
    write_noise(path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 20000);
    std::vector<short> expected = reference_output("in.wav", "ref.wav");

    Streams piped;
    piped.stdin_from_pipe = true;
    piped.stdin_data = read_file(path("in.wav"));
    RunResult r = qv({"eq", "-", "out.wav", "--preset", "PS_rock"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samples_of(path("out.wav")), expected);

    /* libsndfile cannot read FLAC from a pipe; the message says so. */
    piped.stdin_data = read_file(path("in.flac"));
    r = qv({"eq", "-", "out2.wav", "--preset", "PS_rock"}, piped);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("through a pipe"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out2.wav")));

    /* A FLAC file as standard input is seekable and reads as usual. */
    Streams redirected;
    redirected.stdin_path = path("in.flac");
    r = qv({"eq", "-", "out3.wav", "--preset", "PS_rock"}, redirected);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samples_of(path("out3.wav")), expected);
}

TEST_F(OutputTest, CurveSvgToStandardOutputLeavesTheTableOnStandardError) {
    RunResult r = qv({"curve", "--preset", "PS_rock", "--svg", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("<svg ", 0), 0u) << r.out.substr(0, 80);
    EXPECT_EQ(r.out.substr(r.out.size() - 7), "</svg>\n");
    EXPECT_EQ(r.err.rfind("PS_rock, 44100 Hz\n", 0), 0u) << r.err;
    EXPECT_TRUE(listing(dir_).empty());

    /* /dev/null for both is not the SVG going to standard output: the table
     * is silenced with it, not moved to standard error. */
    Streams to_null;
    to_null.stdout_path = "/dev/null";
    r = qv({"curve", "--preset", "PS_rock", "--svg", "/dev/null"}, to_null);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

/* ------------------------------------------------------------------------
 * Signals while a temporary exists
 * ---------------------------------------------------------------------- */

/* qv reading a WAV from a FIFO that the test feeds: it has created its
 * temporary and waits for more input until the test lets it go. */
class WaitingQv {
  public:
    WaitingQv(const fs::path &dir, const std::vector<std::string> &qv_args, const Streams &streams)
        : dir_(dir) {
        write_noise(dir / "source.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100000);
        wav_ = read_file(dir / "source.wav");
        fs::remove(dir / "source.wav");
        EXPECT_EQ(mkfifo((dir / "in.wav").c_str(), 0644), 0);
        std::vector<std::string> argv = {QV_CLI_PATH};
        argv.insert(argv.end(), qv_args.begin(), qv_args.end());
        process_ = start(dir, argv, with_stderr_beside(dir, streams), nullptr);
        feed_ = open((dir / "in.wav").c_str(), O_WRONLY | O_CLOEXEC);
        write_all(feed_, wav_.data(), wav_.size() / 3);
    }
    ~WaitingQv() {
        if (feed_ >= 0) close(feed_);
    }

    /* True once a hidden temporary has appeared in `where` (by default the
     * directory qv runs in). */
    bool wait_for_temporary(const fs::path &where = {}) {
        for (int i = 0; i < 1000; ++i) {
            if (has_hidden_file(where.empty() ? dir_ : where)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void send(int signal_number) { kill(process_.pid, signal_number); }

    /* Feeds the rest of the input, closes it and waits for qv to end. */
    RunResult finish_input() {
        write_all(feed_, wav_.data() + wav_.size() / 3, wav_.size() - wav_.size() / 3);
        close(feed_);
        feed_ = -1;
        return finish(process_);
    }

  private:
    fs::path dir_;
    std::string wav_;
    Process process_;
    int feed_ = -1;
};

class SignalTest : public OutputTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        OutputTest::SetUp();
        /* SIGQUIT and SIGXCPU dump core by default: not here. */
        struct rlimit no_core = {0, 0};
        getrlimit(RLIMIT_CORE, &saved_core_);
        no_core.rlim_max = saved_core_.rlim_max;
        setrlimit(RLIMIT_CORE, &no_core);
    }
    void TearDown() override {
        setrlimit(RLIMIT_CORE, &saved_core_);
        OutputTest::TearDown();
    }
    struct rlimit saved_core_ {};
};

TEST_P(SignalTest, RemovesTheTemporaryAndEndsByTheSignal) {
    int signal_number = GetParam();
    if (qvtest::under_valgrind() && (signal_number == SIGSTKFLT || signal_number == SIGRTMAX))
        GTEST_SKIP() << "valgrind keeps this signal for itself";
    if (qvtest::k_address_sanitizer &&
        (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE))
        GTEST_SKIP() << "AddressSanitizer's own handler reports this signal as a fault";
    Streams streams;
    streams.stdout_path = "/dev/null";
    WaitingQv waiting(dir_, {"eq", "in.wav", "out.wav", "--preset", "PS_rock"}, streams);
    ASSERT_TRUE(waiting.wait_for_temporary());
    waiting.send(signal_number);
    RunResult r = waiting.finish_input();
    EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == signal_number)
        << "wait status " << r.wait_status << "; " << r.err;
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.wav"})) << "the temporary was left";
}

/* Every signal whose default action ends a process, faults sent from
 * outside and the real-time signals included. SIGXFSZ is not among them:
 * qv ignores it, so that a file size limit is a write error. */
std::vector<int> terminating_signals() {
    std::vector<int> list;
    for (int s = 1; s <= SIGRTMAX; ++s) {
        switch (s) {
        case SIGKILL:
        case SIGSTOP: /* cannot be caught */
        case SIGCHLD:
        case SIGCONT:
        case SIGURG:
        case SIGWINCH: /* ignored by default */
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU: /* stop */
        case SIGXFSZ:
            continue;
        default:
            if (s > SIGSYS && s < SIGRTMIN) continue; /* the C library's own */
            list.push_back(s);
        }
    }
    return list;
}

INSTANTIATE_TEST_SUITE_P(Terminating, SignalTest, ::testing::ValuesIn(terminating_signals()),
                         [](const ::testing::TestParamInfo<int> &info) {
                             const char *name = sigabbrev_np(info.param);
                             return name ? std::string(name)
                                         : "RT" + std::to_string(info.param - SIGRTMIN);
                         });

TEST_F(OutputTest, SignalIgnoredAtStartStaysIgnored) {
    Streams nohup;
    nohup.stdout_path = "/dev/null";
    nohup.ignored_signals = {SIGHUP};
    WaitingQv waiting(dir_, {"eq", "in.wav", "out.wav", "--preset", "PS_rock"}, nohup);
    ASSERT_TRUE(waiting.wait_for_temporary());
    waiting.send(SIGHUP);
    RunResult r = waiting.finish_input();
    EXPECT_EQ(r.status, 0) << "wait status " << r.wait_status << "; " << r.err;
    EXPECT_EQ(samples_of(path("out.wav")).size(), 200000u);
}

/* The temporary belongs to the directory it was made in: moving that
 * directory away and putting a link to another in its place while qv
 * writes neither strands the temporary nor touches the other directory. */
TEST_F(OutputTest, TemporaryStaysWithItsDirectoryWhenTheDirectoryIsMoved) {
    fs::create_directory(dir_ / "decoy");
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "finished");
        fs::create_directory(dir_ / "out");
        Streams streams;
        streams.stdout_path = "/dev/null";
        WaitingQv waiting(dir_, {"eq", "in.wav", "out/x.wav", "--preset", "PS_rock"}, streams);
        ASSERT_TRUE(waiting.wait_for_temporary(dir_ / "out"));
        fs::rename(dir_ / "out", dir_ / "moved");
        fs::create_directory_symlink("decoy", dir_ / "out");
        if (killed) waiting.send(SIGTERM);
        RunResult r = waiting.finish_input();
        EXPECT_EQ(r.exited(), !killed) << r.err;
        EXPECT_EQ(listing(dir_ / "moved"),
                  killed ? std::vector<std::string>{} : std::vector<std::string>{"x.wav"});
        EXPECT_TRUE(listing(dir_ / "decoy").empty());
        if (!killed) {
            EXPECT_EQ(samples_of(dir_ / "moved/x.wav").size(), 200000u);
        }
        fs::remove(dir_ / "out");
        fs::remove_all(dir_ / "moved");
        fs::remove(dir_ / "in.wav");
    }
}

/* A closed standard descriptor is not lent to the first file qv opens: a
 * closed standard output that nothing was written to is no error, one
 * that the summary was meant for is, and the audio is right either way. */
TEST_F(OutputTest, ClosedStandardDescriptors) {
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 5000);
    std::vector<short> expected = reference_output("in.wav", "ref.wav");
    fs::create_directory(dir_ / "out");
    struct {
        const char *redirections;
        std::vector<std::string> args;
        int status;
        const char *error; /* on standard error, or "" for none about standard output */
        const char *output;
    } cases[] = {
        {">&-", {"eq", "in.wav", "a.wav", "-q"}, 0, "", "a.wav"},
        {">&-", {"eq", "--out-dir", "out", "-q", "in.wav"}, 0, "", "out/in.wav"},
        {">&-", {"eq", "in.wav", "b.wav"}, 1, "qv: standard output: write failed", "b.wav"},
        {"2>&-", {"eq", "in.wav", "c.wav"}, 0, nullptr, "c.wav"},
        {"<&-", {"eq", "-", "d.wav"}, 1, "standard input is closed", nullptr},
    };
    for (const auto &c : cases) {
        if (qvtest::under_valgrind() && c.status != 0 && c.args[1] == "in.wav")
            continue; /* valgrind lends the closed standard output a descriptor of its own */
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--preset", "PS_rock"});
        RunResult r = qv_redirected(c.redirections, args);
        std::string what = std::string(c.redirections) + " " + c.args[1];
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        if (c.error) {
            if (c.error[0] == '\0') {
                EXPECT_FALSE(contains(r.err, "standard output")) << what << ": " << r.err;
            } else {
                EXPECT_NE(r.err.find(c.error), std::string::npos) << what << ": " << r.err;
            }
        }
        if (c.output) {
            EXPECT_EQ(samples_of(dir_ / c.output), expected) << what;
        }
    }
    EXPECT_FALSE(fs::exists(path("d.wav")));
    EXPECT_FALSE(has_hidden_file(dir_));
}

TEST_F(OutputTest, FileSizeLimitIsAnErrorWithAMessage) {
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100000); /* 400 KB */
    RunResult r = qv_after("ulimit -f 100", {"eq", "in.wav", "out.wav", "--preset", "PS_rock"});
    EXPECT_EQ(r.status, 1) << "wait status " << r.wait_status;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"in.wav"}));
}

/* AtomicFile in this process: a disposition it finds is the one it leaves. */
TEST(AtomicFileSignals, DispositionsAreRestoredAndIgnoredSignalsLeftAlone) {
    char pattern[] = "/tmp/qv-atomic-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    struct sigaction mine {
    }, ignore{}, saved_term{}, saved_hup{};
    mine.sa_handler = [](int) {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &mine, &saved_term);
    sigaction(SIGHUP, &ignore, &saved_hup);
    {
        qvtool::AtomicFile file((dir / "out.txt").string());
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        EXPECT_NE(now.sa_handler, mine.sa_handler) << "no handler removes the temporary";
        sigaction(SIGHUP, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN) << "an ignored signal was taken over";
        file.write_all("text\n");
        file.commit();
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, mine.sa_handler) << "SIGTERM's handler was not restored";
    sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "SIGHUP is no longer ignored";
    sigaction(SIGTERM, &saved_term, nullptr);
    sigaction(SIGHUP, &saved_hup, nullptr);
    EXPECT_EQ(read_file(dir / "out.txt"), "text\n");
    fs::remove_all(dir);
}

/* ------------------------------------------------------------------------
 * Standard output write errors
 * ---------------------------------------------------------------------- */

TEST_F(OutputTest, WriteErrorOnStandardOutputFailsEveryCommand) {
    write_file(path("p.json"), R"({"ProfileName":"ok","FormatCreator":"hevc"})");
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000);
    const std::vector<std::vector<std::string>> commands = {
        {"presets"},
        {"--help"},
        {"--version"},
        {"eq", "--help"},
        {"curve", "--preset", "PS_rock"},
        {"profile", "new", "--set", "ProfileName=x"},
        {"profile", "check", "p.json"},
        {"profile", "args", "p.json"},
        {"profile", "command", "p.json", "in.mov", "out"},
        {"eq", "in.wav", "out.wav", "--preset", "PS_rock"},
    };
    Streams full;
    full.stdout_path = "/dev/full";
    for (const std::vector<std::string> &args : commands) {
        RunResult r = qv(args, full);
        EXPECT_EQ(r.status, 1) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        /* The reason is known when the failing write was the last one. */
        EXPECT_EQ(r.err.rfind("qv: standard output: write failed", 0), 0u) << r.err;
    }
}

/* ------------------------------------------------------------------------
 * Capped text inputs
 * ---------------------------------------------------------------------- */

TEST_F(OutputTest, ProfileInputsAreCappedWhileReading) {
    write_file(path("huge.json"), std::string(5u << 20, ' '));
    write_file(path("big.json"), R"({"ProfileName":"ok","FormatCreator":"wav")" +
                                     std::string((4u << 20) - 100, ' ') + "}");
    Streams zeros;
    zeros.stdin_path = "/dev/zero";
    struct {
        std::vector<std::string> args;
        bool fits;
    } cases[] = {
        {{"profile", "check", "/dev/zero"}, false},
        {{"profile", "args", "huge.json"}, false},
        {{"profile", "check", "-"}, false},
        {{"profile", "check", "big.json"}, true},
    };
    for (const auto &c : cases) {
        RunResult r = qv_after(address_space_is_taken_by_a_tool() ? "true" : "ulimit -v 1000000",
                               c.args, "timeout 20", zeros);
        if (c.fits) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << c.args.back() << ": wait status " << r.wait_status;
            EXPECT_NE(r.err.find("longer than 4 MiB"), std::string::npos) << r.err;
        }
    }
}

/* A directory opens, and then every read of it fails: each command that
 * reads a profile says so at once (bounded, so that one that kept reading
 * fails instead of hanging; valgrind alone takes seconds to start qv). */
TEST_F(OutputTest, ProfileThatIsADirectoryFailsAtOnce) {
    fs::create_directory(dir_ / "profiles");
    for (const char *command : {"check", "show", "args"}) {
        RunResult r = qv_after("true", {"profile", command, "profiles"},
                               qvtest::under_valgrind() ? "timeout 120" : "timeout 10");
        EXPECT_EQ(r.status, 1) << command << ": wait status " << r.wait_status;
        EXPECT_EQ(r.err, "qv: profiles: cannot read: Is a directory\n") << command;
        EXPECT_EQ(r.out, "") << command;
    }
}

/* ------------------------------------------------------------------------
 * The longest names
 * ---------------------------------------------------------------------- */

TEST_F(OutputTest, OutputNamesUpToTheFileSystemsLimitWork) {
    long name_max = pathconf(dir_.c_str(), _PC_NAME_MAX);
    if (name_max < 255) GTEST_SKIP() << "names here are shorter";
    write_noise(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000);
    for (std::size_t length : {245u, 250u, 255u}) {
        std::string wav = std::string(length - 4, 'w') + ".wav";
        std::string svg = std::string(length - 4, 's') + ".svg";
        RunResult r = qv({"eq", "in.wav", wav, "--preset", "PS_rock"});
        EXPECT_EQ(r.status, 0) << length << ": " << r.err;
        EXPECT_EQ(samples_of(path(wav)).size(), 2000u);
        r = qv({"curve", "--svg", svg});
        EXPECT_EQ(r.status, 0) << length << ": " << r.err;
        EXPECT_TRUE(fs::exists(path(svg)));
        r = qv({"tone", wav, "--seconds", "0.01"});
        EXPECT_EQ(r.status, 0) << length << ": " << r.err;
    }
    EXPECT_FALSE(has_hidden_file(dir_));
}

/* ------------------------------------------------------------------------
 * The progress bar, on a terminal
 * ---------------------------------------------------------------------- */

/* Opens the FIFO `path` for writing once a reader has it open, within
 * `limit`; -1 when none came (qv refused before opening it). */
int open_fifo_for_writing(const fs::path &path, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/* What the terminal showed while qv eq (`args`, run in `dir`) read the
 * FIFO in.wav there: a third of a 100000-frame WAV at once, the rest
 * 700 ms later, so that the work takes longer than the half second after
 * which a bar may appear. */
RunResult eq_on_terminal_from_a_slow_fifo(const fs::path &dir,
                                          const std::vector<std::string> &args) {
    write_noise(dir / "source.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100000);
    const std::string wav = read_file(dir / "source.wav");
    fs::remove(dir / "source.wav");
    EXPECT_EQ(mkfifo((dir / "in.wav").c_str(), 0644), 0);
    std::thread feeder([&] {
        int fd = open_fifo_for_writing(dir / "in.wav", std::chrono::seconds(30));
        if (fd < 0) return;
        write_all(fd, wav.data(), wav.size() / 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        write_all(fd, wav.data() + wav.size() / 3, wav.size() - wav.size() / 3);
        close(fd);
    });
    std::vector<std::string> argv = {QV_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = qvtest::run_on_terminal(dir, argv);
    feeder.join();
    return r;
}

/* The lines drawn on the terminal: each starts with a carriage return
 * and ends with "erase to the end of the line". */
std::vector<std::string> drawn_lines(const std::string &screen) {
    std::vector<std::string> lines;
    for (std::size_t at = screen.find('\r'); at != std::string::npos;
         at = screen.find('\r', at + 1)) {
        std::size_t end = screen.find("\033[K", at);
        if (end == std::string::npos) break;
        lines.push_back(screen.substr(at + 1, end - at - 1));
    }
    return lines;
}

/* The bar of a file that takes longer than half a second appears, first
 * with the share already done then (not from the first block on), fits
 * the terminal, ends with "finishing" and is erased; --quiet draws none,
 * and neither do the children of a batch with -j above 1, whose bars
 * would overwrite each other. The cases run at once, each in a directory
 * of its own. */
TEST_F(OutputTest, ProgressBarAppearsAfterHalfASecondUnlessQuietOrSideBySide) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool bar;
    } cases[] = {
        {"one file", {"eq", "in.wav", "out.wav"}, true},
        {"--quiet", {"eq", "in.wav", "out.wav", "--quiet"}, false},
        {"-q", {"eq", "-q", "in.wav", "out.wav"}, false},
        {"a batch, -j 1", {"eq", "--out-dir", "out", "-j", "1", "in.wav"}, true},
        {"a batch, -j 2", {"eq", "--out-dir", "out", "-j", "2", "in.wav"}, false},
    };
    auto run_case = [](const Case &c, const fs::path &dir) {
        fs::create_directories(dir / "out");
        RunResult r = eq_on_terminal_from_a_slow_fifo(dir, c.args);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.status, 0) << r.err;
        if (!c.bar) {
            EXPECT_EQ(r.err, "") << "a bar was drawn";
            return;
        }
        std::vector<std::string> lines = drawn_lines(r.err);
        ASSERT_GE(lines.size(), 2u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K") << "the bar was not erased";
        EXPECT_EQ(lines.back(), "") << "the last line drawn is the erasure";
        for (const std::string &line : lines) {
            EXPECT_LE(line.size(), 79u) << line;
            if (!line.empty()) {
                EXPECT_EQ(line.rfind("qv: [", 0), 0u) << line;
            }
        }
        EXPECT_TRUE(contains(lines[lines.size() - 2], "] 100% finishing")) << r.err;
        /* A third was there at once and took far less than half a second;
         * valgrind may take longer than that to start. */
        int first = std::atoi(lines.front().c_str() + lines.front().find(']') + 1);
        if (!qvtest::under_valgrind()) {
            EXPECT_GE(first, 30) << "drawn before half a second had passed: " << lines.front();
        }
    };
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        runs.emplace_back(run_case, cases[i], root_ / ("case" + std::to_string(i)));
    for (std::thread &t : runs) t.join();
}

/* ------------------------------------------------------------------------
 * Batches
 * ---------------------------------------------------------------------- */

/* The processes whose parent is `parent`, from /proc. */
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const fs::directory_entry &e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(e.path() / "stat");
        std::size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

/* Whether `pid` has ended (a zombie counts) by `deadline`. */
bool ends_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        std::size_t paren = stat.rfind(')');
        if (stat.empty() ||
            (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z'))
            return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/* A batch killed with SIGKILL, which it cannot catch, still ends its
 * children (reading FIFOs whose data never ends) and they remove their
 * temporaries: nothing is left in DIR. */
TEST_F(OutputTest, KilledBatchEndsItsChildrenAndLeavesNoTemporary) {
    fs::create_directory(dir_ / "out");
    write_noise(path("source.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100000);
    const std::string wav = read_file(path("source.wav"));
    fs::remove(path("source.wav"));
    for (const char *name : {"a.wav", "b.wav", "c.wav"})
        ASSERT_EQ(mkfifo(path(name).c_str(), 0644), 0);
    Streams streams;
    Process batch = start(
        dir_, {QV_CLI_PATH, "eq", "--out-dir", "out", "-j", "2", "-q", "a.wav", "b.wav", "c.wav"},
        with_stderr_beside(dir_, streams), nullptr);
    std::vector<int> feeds;
    for (const char *name : {"a.wav", "b.wav"}) {
        int fd = open_fifo_for_writing(path(name), std::chrono::seconds(30));
        ASSERT_GE(fd, 0) << name << " was not opened";
        write_all(fd, wav.data(), wav.size() / 3);
        feeds.push_back(fd);
    }
    auto temporaries = [&] {
        int n = 0;
        for (const std::string &name : listing(dir_ / "out")) n += name[0] == '.';
        return n;
    };
    for (int i = 0; i < 3000 && temporaries() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(temporaries(), 2) << "the children did not start writing";
    std::vector<pid_t> children = children_of(batch.pid);
    EXPECT_EQ(children.size(), 2u);

    kill(batch.pid, SIGKILL);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (pid_t child : children) {
        bool ended = ends_by(child, deadline);
        EXPECT_TRUE(ended) << "a child outlived its batch";
        if (!ended) kill(child, SIGKILL); /* leave nothing behind */
    }
    for (int fd : feeds) close(fd);
    RunResult r = finish(batch);
    EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == SIGKILL) << r.wait_status;
    EXPECT_EQ(listing(dir_ / "out"), std::vector<std::string>{}) << "a temporary was left";
}

/* -j N: never more than N files at once. Each input is a FIFO, so that a
 * child that has started shows (it holds its FIFO open for reading) and
 * stays until the test feeds it: with 5 files and -j 2 the test sees two,
 * two and one, and no more while it waits. */
TEST_F(OutputTest, BatchRunsNoMoreFilesAtOnceThanItsJobs) {
    fs::create_directory(dir_ / "out");
    write_noise(path("source.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000);
    const std::string wav = read_file(path("source.wav"));
    fs::remove(path("source.wav"));
    const std::vector<std::string> inputs = {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"};
    for (const std::string &name : inputs) ASSERT_EQ(mkfifo(path(name).c_str(), 0644), 0);
    std::vector<std::string> argv = {QV_CLI_PATH, "eq", "--out-dir", "out", "-j", "2", "-q"};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    Streams streams;
    Process batch = start(dir_, argv, with_stderr_beside(dir_, streams), nullptr);

    std::vector<int> feeds(inputs.size(), -1);
    std::vector<bool> fed(inputs.size(), false);
    std::size_t left = inputs.size();
    while (left > 0) {
        std::size_t expected = std::min<std::size_t>(2, left);
        std::size_t started = 0;
        auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool settling = false;
        while (std::chrono::steady_clock::now() < settle) {
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                if (fed[i] || feeds[i] >= 0) continue;
                feeds[i] = open(path(inputs[i]).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (feeds[i] >= 0) ++started;
            }
            if (started >= expected && !settling) {
                /* Time for one more child to show, if the batch started one. */
                settling = true;
                settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(started, expected) << "files running at once, of " << left << " left";
        if (started == 0) break;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (feeds[i] < 0) continue;
            fcntl(feeds[i], F_SETFL, fcntl(feeds[i], F_GETFL) & ~O_NONBLOCK);
            write_all(feeds[i], wav.data(), wav.size());
            close(feeds[i]);
            feeds[i] = -1;
            fed[i] = true;
            --left;
        }
    }
    RunResult r = finish(batch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir_ / "out"), inputs);
}

TEST_F(OutputTest, BatchEqualizesEveryFileAndNamesTheFailures) {
    fs::create_directories(dir_ / "in/sub");
    fs::create_directory(dir_ / "out");
    const std::vector<std::string> good = {"in/a.wav", "in/b.wav", "in/c.wav", "in/sub/d.wav"};
    for (const std::string &name : good)
        write_noise(path(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 5000);
    write_file(path("in/bad.wav"), "not audio\n");
    std::vector<short> expected = reference_output("in/a.wav", "ref.wav");

    RunResult r = qv({"eq", "--out-dir", "out", "-j", "3", "--preset", "PS_rock", "in/a.wav",
                      "in/bad.wav", "in/b.wav", "in/missing.wav", "in/c.wav", "in/sub/d.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listing(dir_ / "out"),
              (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "d.wav"}));
    for (const char *name : {"a.wav", "b.wav", "c.wav", "d.wav"})
        EXPECT_EQ(samples_of(dir_ / "out" / name), expected) << name;
    for (const std::string &name : good)
        EXPECT_NE(r.out.find(name + " -> out/"), std::string::npos) << name << ": " << r.out;
    EXPECT_NE(r.err.find("qv: in/bad.wav: not an audio file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("qv: in/missing.wav: cannot read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("qv: 2 of 6 files failed: in/bad.wav, in/missing.wav\n"),
              std::string::npos)
        << r.err;

    r = qv({"eq", "--out-dir", "out", "in/a.wav", "in/b.wav"});
    EXPECT_EQ(r.status, 0) << r.err;

    /* A missing DIR is made with its parents, as mkdir -p makes them. */
    mode_t mask = umask(027);
    r = qv({"eq", "--out-dir", "new/deeper", "--preset", "PS_rock", "in/a.wav"});
    umask(mask);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samples_of(dir_ / "new/deeper/a.wav"), expected);
    EXPECT_EQ(fs::status(dir_ / "new").permissions(), fs::perms(0750));
}

TEST_F(OutputTest, BatchRefusesOutputsThatAreTakenOrAreTheirInput) {
    fs::create_directories(dir_ / "one");
    fs::create_directories(dir_ / "two");
    fs::create_directory(dir_ / "out");
    for (const char *name : {"one/x.wav", "two/x.wav"})
        write_noise(path(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000);
    std::string original = read_file(path("one/x.wav"));

    RunResult r = qv({"eq", "--out-dir", "out", "one/x.wav", "two/x.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("two/x.wav: its output out/x.wav is already one/x.wav's"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(listing(dir_ / "out"), (std::vector<std::string>{"x.wav"}));

    r = qv({"eq", "--out-dir", "one", "one/x.wav", "--preset", "PS_rock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the input file itself"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("one/x.wav")), original);

    /* --type gives the outputs its extension. */
    r = qv({"eq", "--out-dir", "out", "--type", "flac", "one/x.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    EXPECT_EQ(samples_of(dir_ / "out/x.flac", &info).size(), 2000u);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
}

/* Outputs are compared as the files they reach: a link in DIR to another
 * output's name is that output, and an output that is another input of the
 * batch would replace that input before or while it is read. */
TEST_F(OutputTest, BatchRefusesOutputsThatCollideByIdentity) {
    fs::create_directories(dir_ / "in");
    fs::create_directory(dir_ / "out");
    for (const char *name : {"in/a.wav", "in/b.wav"})
        write_noise(path(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000);
    fs::copy_file(path("in/a.wav"), path("out/b.wav"));
    fs::create_symlink("b.wav", dir_ / "out/a.wav");
    RunResult r = qv({"eq", "--out-dir", "out", "--preset", "PS_rock", "in/a.wav", "in/b.wav"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("in/b.wav: its output out/b.wav is already in/a.wav's"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "out/a.wav"));

    write_noise(path("in/a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1000);
    std::string flac = read_file(path("in/a.flac"));
    r = qv({"eq", "--out-dir", "in", "--type", "flac", "in/a.wav", "in/b.wav", "in/a.flac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("in/a.wav: its output in/a.flac is the input in/a.flac"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(path("in/a.flac")), flac);
    EXPECT_TRUE(fs::exists(path("in/b.flac")));
}

} // namespace
