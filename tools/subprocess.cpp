/*
 * subprocess.cpp - posix_spawnp, two pipes and a poll loop.
 *
 * Invariants: every descriptor opened here is close-on-exec and is closed
 * before the function returns; the child is always waited for, so no zombie
 * is left; the signal dispositions changed while a child runs are restored
 * on every path out, exceptions included. A child starts with the signal
 * dispositions and mask this process started with (remember_startup_signals),
 * whatever qv ignores, catches or blocks at that moment: posix_spawn resets
 * them between fork and exec.
 */
#include "subprocess.h"

#include "qv_tool.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

/* The untimed program being waited for (0: none yet), and a signal that
 * came before its pid was known. */
volatile sig_atomic_t g_child_pid = 0;
volatile sig_atomic_t g_signal_before_child = 0;

extern "C" void pass_signal_to_child(int signal_number) {
    pid_t child = g_child_pid;
    if (child > 0)
        kill(child, signal_number);
    else
        g_signal_before_child = signal_number;
}

/* The signals that end a process from outside and that are passed on to an
 * untimed program: it stops in its own way (ffmpeg finishes its file),
 * and this process still waits for it, cleans up and reports. */
constexpr int k_passed_signals[] = {SIGHUP, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM};

/* For as long as the object lives: SIGINT and SIGQUIT ignored, as system()
 * does (the terminal sends them to the program as well), and the signals
 * above passed on to the program. A signal ignored when this starts stays
 * ignored. Dispositions are put back as they were. */
class ChildSignals {
  public:
    ChildSignals() {
        g_child_pid = 0;
        g_signal_before_child = 0;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &saved_int_);
        sigaction(SIGQUIT, &ignore, &saved_quit_);
        struct sigaction pass {};
        pass.sa_handler = pass_signal_to_child;
        sigemptyset(&pass.sa_mask);
        pass.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(k_passed_signals); ++i) {
            int s = k_passed_signals[i];
            passed_[i] = sigaction(s, nullptr, &saved_[i]) == 0 &&
                         saved_[i].sa_handler != SIG_IGN && sigaction(s, &pass, nullptr) == 0;
        }
    }
    /* From now on signals go to `child`, and one that came before does. */
    void started(pid_t child) {
        g_child_pid = child;
        if (g_signal_before_child != 0) kill(child, g_signal_before_child);
    }
    ~ChildSignals() {
        sigaction(SIGINT, &saved_int_, nullptr);
        sigaction(SIGQUIT, &saved_quit_, nullptr);
        for (std::size_t i = 0; i < std::size(k_passed_signals); ++i)
            if (passed_[i]) sigaction(k_passed_signals[i], &saved_[i], nullptr);
        g_child_pid = 0;
    }
    ChildSignals(const ChildSignals &) = delete;
    ChildSignals &operator=(const ChildSignals &) = delete;

  private:
    struct sigaction saved_int_ {};
    struct sigaction saved_quit_ {};
    struct sigaction saved_[std::size(k_passed_signals)]{};
    bool passed_[std::size(k_passed_signals)] = {};
};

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

void wait_for(pid_t pid, ProcessResult &result) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.status = 128 + result.signal;
    }
}

/* Milliseconds until `deadline` for poll(), -1 for no deadline. */
int poll_timeout(const std::optional<std::chrono::steady_clock::time_point> &deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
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
     * stop; one with a limit is a short question, and Ctrl-C stops this
     * process as usual. */
    const bool limited = timeout_seconds > 0;
    std::optional<ChildSignals> signals;
    if (!limited) signals.emplace();
    pid_t pid = spawn(argv, out.write, err.write, limited);
    if (signals) signals->started(pid);
    close(out.write);
    close(err.write);
    out.write = err.write = -1;

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limited)
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
    ProcessResult result;
    struct pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    const OutputSink *sinks[2] = {&on_out, &on_err};
    int open_count = 2;
    char buffer[16384];
    while (open_count > 0) {
        int ready = poll(fds, 2, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) { /* deadline passed */
            kill(-pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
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
    }
    wait_for(pid, result);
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
