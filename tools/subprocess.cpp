/*
 * subprocess.cpp - posix_spawnp, two pipes and a poll loop.
 *
 * Invariants: every descriptor opened here is close-on-exec and is closed
 * before the function returns; the child is always waited for, so no zombie
 * is left, and is registered with signal_cleanup from its start until it is
 * reaped, so that no signal ending qv leaves it running; a time limit covers
 * the child's whole run, its output and its end. A child starts with the signal
 * dispositions and mask this process started with (remember_startup_signals),
 * whatever qv ignores, catches or blocks at that moment: posix_spawn resets
 * them between fork and exec.
 */
#include "subprocess.h"

#include "qv_tool.h"
#include "signal_cleanup.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qvtool {
namespace {

/* The signals ignored and the mask at the start of main; constant-
 * initialised (all-zero is an empty sigset_t), filled in once. */
sigset_t g_ignored_at_start;
sigset_t g_mask_at_start;

/* The read end of a pipe whose write end belongs to the child. */
struct PipeEnds {
    int read = -1;
    int write = -1;
    ~PipeEnds() {
        if (read >= 0) close(read);
        if (write >= 0) close(write);
    }
};

void open_pipe(PipeEnds &ends) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw Failure(std::string("cannot create a pipe: ") + std::strerror(errno));
    ends.read = fds[0];
    ends.write = fds[1];
}

/* With `own_group` the child leads a process group of its own, so that a
 * timeout can kill it with everything it started. */
pid_t spawn(const std::vector<std::string> &argv, int out_fd, int err_fd, bool own_group) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

    /* Every signal not ignored at our start goes back to its default
     * (SIGXFSZ, which qv ignores for its own writes; SIGINT and SIGQUIT,
     * ignored while we wait), and the mask to the one we started with. */
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&g_ignored_at_start, s) == 1) sigdelset(&defaults, s);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &g_mask_at_start);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_group) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw Failure("cannot run " + argv[0] + ": " + std::strerror(error));
    return pid;
}

using Clock = std::chrono::steady_clock;

/* How long a program that was passed a signal may take to stop before it is
 * killed: ffmpeg finishes its file in well under that. */
constexpr auto k_stop_grace = std::chrono::seconds(3);

/* While nothing else wakes the loop: how often it looks whether a program
 * whose pipes are closed is gone, and, while they are open, at the signals
 * passed on (which interrupt poll() too, when this thread takes them) and
 * whether the program ended without closing them. */
constexpr auto k_exit_tick = std::chrono::milliseconds(10);
constexpr auto k_signal_tick = std::chrono::milliseconds(200);

/* A started program, registered with signal_cleanup until it is reaped: a
 * timed one runs in a process group of its own, which a signal ending qv
 * kills; an untimed one runs in qv's group and is passed the signals that
 * ask qv to stop. On every way out, exceptions included, a program not yet
 * reaped is killed and reaped. */
class Child {
  public:
    Child(const std::vector<std::string> &argv, int out_fd, int err_fd, bool own_group)
        : own_group_(own_group) {
        StartingChild starting;
        pid_ = spawn(argv, out_fd, err_fd, own_group);
        if (own_group_)
            kill_group_on_signal(pid_);
        else
            pass_signals_to_child(pid_);
    }
    ~Child() {
        if (!reaped_) {
            kill_now();
            reap(true, nullptr);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    /* Whether the program has ended, without reaping it. */
    bool ended() {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }

    /* SIGKILL to the program and, in its own group, whatever it started. */
    void kill_now() { kill(own_group_ ? -pid_ : pid_, SIGKILL); }

    /* Reaps the program if it has ended (or, with `block`, once it ends);
     * true when it is gone. Its status goes to `result`. */
    bool reap(bool block, ProcessResult *result) {
        int status = 0;
        pid_t got;
        while ((got = waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
        }
        if (got == 0) return false;
        reaped_ = true;
        /* Only now may its pid be reused, so only now is it forgotten. */
        if (own_group_)
            forget_group_on_signal(pid_);
        else
            forget_child_on_signal();
        if (got < 0 || result == nullptr) return true;
        if (WIFEXITED(status)) {
            result->status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result->signal = WTERMSIG(status);
            result->status = 128 + result->signal;
        }
        return true;
    }

  private:
    pid_t pid_ = -1;
    bool own_group_;
    bool reaped_ = false;
};

/* Milliseconds until the earliest of the times for poll(), -1 for none. */
int poll_timeout(std::initializer_list<std::optional<Clock::time_point>> times) {
    std::optional<Clock::time_point> first;
    for (const auto &t : times)
        if (t && (!first || *t < *first)) first = t;
    if (!first) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*first - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

} // namespace

void remember_startup_signals() {
    sigemptyset(&g_ignored_at_start);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            sigaddset(&g_ignored_at_start, s);
    }
    sigprocmask(SIG_SETMASK, nullptr, &g_mask_at_start);
}

ProcessResult run_streaming(const std::vector<std::string> &argv, const OutputSink &on_out,
                            const OutputSink &on_err, double timeout_seconds) {
    if (argv.empty() || argv[0].empty()) throw Failure("no program to run");
    PipeEnds out, err;
    open_pipe(out);
    open_pipe(err);
    /* A program without a time limit stays in this process group, where
     * Ctrl-C on the terminal reaches it, and this process waits for it to
     * stop; one with a limit is a short question in a group of its own. */
    const bool limited = timeout_seconds > 0;
    Child child(argv, out.write, err.write, limited);
    close(out.write);
    close(err.write);
    out.write = err.write = -1;

    /* One deadline for the whole question: its output and its end. */
    std::optional<Clock::time_point> deadline;
    if (limited)
        deadline = Clock::now() +
                   std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
    std::optional<Clock::time_point> stop_by; /* a passed signal's grace */
    bool killed = false;
    std::optional<Clock::time_point> tick;
    ProcessResult result;
    struct pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    const OutputSink *sinks[2] = {&on_out, &on_err};
    int open_count = 2;
    char buffer[16384];
    auto read_ready = [&](int timeout_ms) {
        int ready = poll(fds, 2, timeout_ms);
        if (ready < 0 && errno != EINTR)
            throw Failure(std::string("poll: ") + std::strerror(errno));
        for (int i = 0; ready > 0 && i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1; /* poll skips negative descriptors */
                --open_count;
                continue;
            }
            if (*sinks[i]) (*sinks[i])(buffer, static_cast<std::size_t>(n));
        }
        return ready > 0;
    };
    bool group_killed = false;
    for (;;) {
        if (open_count == 0 && child.reap(false, &result)) break;
        Clock::time_point now = Clock::now();
        if (!limited && !stop_by && signals_passed_to_child() > 0) stop_by = now + k_stop_grace;
        if (deadline && now >= *deadline) {
            child.kill_now();
            child.reap(true, &result);
            result.timed_out = true;
            break;
        }
        if (stop_by && !killed && now >= *stop_by) {
            child.kill_now(); /* reaped on a later turn */
            killed = true;
        }
        if (open_count > 0 && child.ended()) {
            /* Gone, but what it started holds its pipes. A timed program's
             * group goes with it (its unreaped leader keeps the group's id);
             * an untimed one's is qv's own: what is there is read, and the
             * rest left. */
            if (limited && !group_killed) {
                child.kill_now();
                group_killed = true;
            } else if (!limited) {
                for (int turns = 0; turns < 64 && open_count > 0 && read_ready(0); ++turns) {
                }
                child.reap(true, &result);
                break;
            }
        }
        tick = now + (open_count == 0 ? k_exit_tick : k_signal_tick);
        std::optional<Clock::time_point> grace_end = killed ? std::nullopt : stop_by;
        read_ready(poll_timeout({deadline, grace_end, tick}));
    }
    if (!limited) result.passed_signal = first_signal_passed_to_child();
    return result;
}

ProcessResult run_captured(const std::vector<std::string> &argv, double timeout_seconds) {
    std::string out, err;
    ProcessResult result = run_streaming(
        argv, [&out](const char *d, std::size_t n) { out.append(d, n); },
        [&err](const char *d, std::size_t n) { err.append(d, n); }, timeout_seconds);
    result.out = std::move(out);
    result.err = std::move(err);
    return result;
}

std::string signal_name(int signal_number) {
    const char *abbreviation = sigabbrev_np(signal_number);
    return abbreviation ? "SIG" + std::string(abbreviation)
                        : "signal " + std::to_string(signal_number);
}

std::optional<std::string> find_program(const std::string &name) {
    auto executable = [](const std::string &path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos)
        return executable(name) ? std::optional<std::string>(name) : std::nullopt;
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string::size_type start = 0;
    while (start <= dirs.size()) {
        std::string::size_type end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (executable(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace qvtool
