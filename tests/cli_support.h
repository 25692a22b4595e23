/*
 * cli_support.h - running the qv binary from a test, and audio files for it.
 *
 * Each CliTest test gets a fresh temporary directory, runs qv
 * (QV_CLI_PATH) there with standard input from /dev/null and standard output
 * and error captured, and removes the directory afterwards. run_wired, under
 * run_program, also wires pipes on either side, signals ignored before the
 * start, and keeps the raw wait status (a death by signal).
 */
#ifndef QV_CLI_SUPPORT_H
#define QV_CLI_SUPPORT_H

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace qvtest {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;     /* exit status, or -1 when the program did not exit normally */
    int wait_status = 0; /* as waitpid gives it: how it ended, a signal included */
    std::string out;
    std::string err;
    bool exited() const { return WIFEXITED(wait_status); }
};

inline std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline void write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return; /* the reader went away; the case shows it */
        p += done;
        n -= static_cast<std::size_t>(done);
    }
}

inline std::string read_all(int fd) {
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

/* How a started program's standard streams are wired. */
struct Streams {
    std::string stdin_path = "/dev/null";
    bool stdin_from_pipe = false; /* feed stdin_data through a pipe instead */
    std::string stdin_data;
    std::string stdout_path;          /* empty: a pipe read by the test */
    std::string stderr_path;          /* a file, read back by finish() */
    std::vector<int> ignored_signals; /* ignored from the start, as under nohup */
    std::vector<std::string> env;     /* when not empty, the whole environment */
};

/* A started program: its pid and its standard output's pipe. */
struct Process {
    pid_t pid = -1;
    int stdout_pipe = -1;
    std::string err_file;
};

/* Starts `argv` (argv[0] found on PATH when it holds no slash) in `dir`,
 * with every other signal at its default and none blocked. With
 * `stdin_pipe_write_end`, standard input is a pipe whose write end the
 * caller gets. */
inline Process start(const fs::path &dir, const std::vector<std::string> &argv,
                     const Streams &streams, int *stdin_pipe_write_end) {
    Process p;
    p.err_file = streams.stderr_path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    if (streams.stdin_from_pipe) {
        EXPECT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, streams.stdin_path.c_str(), O_RDONLY, 0);
    }
    if (streams.stdout_path.empty()) {
        EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, streams.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, p.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t to_default;
    sigfillset(&to_default);
    for (int s : streams.ignored_signals) sigdelset(&to_default, s);
    posix_spawnattr_setsigdefault(&attr, &to_default);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<struct sigaction> saved(streams.ignored_signals.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(streams.ignored_signals[i], &ignore, &saved[i]);
    }
    std::vector<std::string> args = argv, env = streams.env;
    std::vector<char *> c_args, c_env;
    for (std::string &a : args) c_args.push_back(a.data());
    c_args.push_back(nullptr);
    for (std::string &e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&p.pid, args[0].c_str(), &actions, &attr, c_args.data(),
                           env.empty() ? environ : c_env.data()),
              0)
        << args[0];
    for (std::size_t i = 0; i < saved.size(); ++i)
        sigaction(streams.ignored_signals[i], &saved[i], nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);

    if (in_pipe[0] >= 0) close(in_pipe[0]);
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    p.stdout_pipe = out_pipe[0];
    if (stdin_pipe_write_end)
        *stdin_pipe_write_end = in_pipe[1];
    else if (in_pipe[1] >= 0)
        close(in_pipe[1]);
    return p;
}

/* Reads the program's standard output to its end and waits for it. */
inline RunResult finish(Process &p) {
    RunResult r;
    if (p.stdout_pipe >= 0) {
        r.out = read_all(p.stdout_pipe);
        close(p.stdout_pipe);
    }
    if (p.pid > 0) waitpid(p.pid, &r.wait_status, 0);
    r.status = p.pid > 0 && WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status) : -1;
    r.err = read_file(p.err_file);
    return r;
}

/* Runs `argv` in `dir` to its end, wired as `streams` says. */
inline RunResult run_wired(const fs::path &dir, const std::vector<std::string> &argv,
                           const Streams &streams) {
    int feed = -1;
    Process p = start(dir, argv, streams, streams.stdin_from_pipe ? &feed : nullptr);
    std::thread writer;
    if (feed >= 0)
        writer = std::thread([&] {
            write_all(feed, streams.stdin_data.data(), streams.stdin_data.size());
            close(feed);
        });
    RunResult r = finish(p);
    if (writer.joinable()) writer.join();
    return r;
}

/* Runs `program` with `args` in `dir`, standard input /dev/null, standard
 * output and error into files there that are removed again. A non-empty
 * `env` replaces the environment. */
inline RunResult run_program(const fs::path &dir, const std::string &program,
                             const std::vector<std::string> &args,
                             const std::vector<std::string> &env = {}) {
    Streams streams;
    streams.stdout_path = (dir / ".stdout").string();
    streams.stderr_path = (dir / ".stderr").string();
    streams.env = env;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = run_wired(dir, argv, streams);
    result.out = read_file(streams.stdout_path);
    fs::remove(streams.stdout_path);
    fs::remove(streams.stderr_path);
    return result;
}

/* Writes interleaved samples (int16_t or float) in `format`; a test failure
 * when libsndfile refuses. */
template <typename Sample>
void write_audio(const fs::path &path, int format, int channels, int rate,
                 const std::vector<Sample> &samples) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    if constexpr (std::is_same_v<Sample, int16_t>)
        EXPECT_EQ(sf_writef_short(f, samples.data(), frames), frames);
    else
        EXPECT_EQ(sf_writef_float(f, samples.data(), frames), frames);
    sf_close(f);
}

/* Reads the whole file; an empty vector and info->format 0 when libsndfile
 * cannot open it. */
template <typename Sample> std::vector<Sample> read_audio(const fs::path &path, SF_INFO *info) {
    *info = SF_INFO{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
    if (!f) return {};
    std::vector<Sample> samples(static_cast<std::size_t>(info->frames * info->channels));
    if constexpr (std::is_same_v<Sample, int16_t>)
        sf_readf_short(f, samples.data(), info->frames);
    else
        sf_readf_float(f, samples.data(), info->frames);
    sf_close(f);
    return samples;
}

inline std::vector<std::string> listing(const fs::path &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/* Every entry under `dir`, by its relative name: a file's bytes, a link's
 * target, or what else it is. Equal snapshots mean nothing was added,
 * removed or changed there. */
inline std::map<std::string, std::string> snapshot(const fs::path &dir) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        std::string name = fs::relative(e.path(), dir).string();
        if (e.is_symlink())
            entries[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            entries[name] = "file " + read_file(e.path());
        else
            entries[name] = e.is_directory() ? "directory" : "other";
    }
    return entries;
}

/* Whether the test runs under valgrind (its preload library is then in
 * the environment, and in qv's with --trace-children): valgrind keeps some
 * signals and descriptors for itself, so cases about those are left out. */
inline bool under_valgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

/* Whether the tests, and so qv built alongside them, run with
 * AddressSanitizer. */
#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_address_sanitizer = true;
#elif defined(__has_feature)
constexpr bool k_address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool k_address_sanitizer = false;
#endif

/* A memory limit keeps a reader without a cap from filling the machine
 * before it fails. Sanitizers and valgrind (which runs qv too, through
 * --trace-children) reserve too much address space for one. */
inline bool address_space_is_taken_by_a_tool() { return k_address_sanitizer || under_valgrind(); }

/* Runs `argv` in `dir` with standard error on a pseudo-terminal `columns`
 * wide, as a user sees it, and standard output on a pipe: r.err is what
 * the terminal received. The terminal is raw (a newline stays a newline).
 * Bounded: a program still running after `limit` is killed and the test
 * fails; what a process it left holds open is read for at most 2 s more. */
inline RunResult run_on_terminal(const fs::path &dir, const std::vector<std::string> &argv,
                                 Streams streams = {}, int columns = 80,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    using Clock = std::chrono::steady_clock;
    RunResult r;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        if (master >= 0) close(master);
        return r;
    }
    std::string terminal = ptsname(master);
    /* Held open until the program has ended: with no process on it, the
     * terminal's side reads as hung up (EIO) before the program opens it. */
    int held = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios mode {};
    tcgetattr(held, &mode);
    cfmakeraw(&mode);
    tcsetattr(held, TCSANOW, &mode);
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    ioctl(master, TIOCSWINSZ, &size);
    streams.stderr_path = terminal;
    streams.stdout_path.clear();
    Process p = start(dir, argv, streams, nullptr);

    int fds[2] = {p.stdout_pipe, master};
    std::string *into[2] = {&r.out, &r.err};
    bool ended = false;
    const Clock::time_point deadline = Clock::now() + limit;
    Clock::time_point drained_by{};
    while (fds[0] >= 0 || fds[1] >= 0) {
        if (!ended && waitpid(p.pid, &r.wait_status, WNOHANG) == p.pid) {
            ended = true;
            close(held);
            held = -1;
            drained_by = Clock::now() + std::chrono::seconds(2);
        }
        if (!ended && Clock::now() > deadline) {
            ADD_FAILURE() << argv[0] << " still ran after " << limit.count() << " s: killed";
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &r.wait_status, 0);
            ended = true;
            close(held);
            held = -1;
            drained_by = Clock::now() + std::chrono::seconds(2);
        }
        if (ended && Clock::now() > drained_by) break;
        struct pollfd polled[2];
        for (int i = 0; i < 2; ++i) polled[i] = {fds[i], POLLIN, 0};
        if (poll(polled, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || polled[i].revents == 0) continue;
            char chunk[4096];
            ssize_t n = read(fds[i], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (i == 0) close(fds[0]); /* the terminal is closed below */
                fds[i] = -1;
                continue;
            }
            into[i]->append(chunk, static_cast<std::size_t>(n));
        }
    }
    if (fds[0] >= 0) close(fds[0]);
    if (held >= 0) close(held);
    close(master);
    r.status = WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status) : -1;
    return r;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    RunResult qv(const std::vector<std::string> &args) {
        return run_program(dir_, QV_CLI_PATH, args);
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

} // namespace qvtest

#endif
