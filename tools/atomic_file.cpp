/*
 * atomic_file.cpp - temporary file beside the target, renamed into place; or
 * a device, FIFO or standard output written directly.
 *
 * Signals: while a temporary exists, every catchable signal whose default
 * action ends the process runs remove_pending_temp_and_reraise, which
 * removes the temporary, puts back the disposition the signal had before
 * and raises it again, so the process ends exactly as it would have without
 * us. Signals ignored at that point are left alone (nohup stays in force).
 * The handler only uses async-signal-safe calls (unlink, sigaction, raise)
 * and static storage. The temporary's creation, its rename and its removal
 * run with those signals blocked, so the handler never sees a half-recorded
 * name or removes a file that has just taken the target's name.
 */
#include "atomic_file.h"

#include "qv_tool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvtool {
namespace {

/* ------------------------------------------------------------------------
 * Removing the temporary on a signal
 * ---------------------------------------------------------------------- */

/* Path of the open temporary, empty when there is none. */
char g_pending_temp[PATH_MAX];
/* The dispositions our handler replaced, by signal number. */
struct sigaction g_saved_action[_NSIG];
bool g_handler_installed[_NSIG];

/* The catchable signals whose default action ends the process and that
 * come from outside (kill, the terminal, timers, resource limits). SIGXFSZ
 * is among them for a caller that did not ignore it. Faults (SIGSEGV ...)
 * are left to their default: they mean the process itself is broken. */
std::vector<int> terminating_signals() {
    std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                             SIGALRM, SIGPIPE, SIGABRT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                             SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) list.push_back(s);
    return list;
}

sigset_t terminating_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : terminating_signals()) sigaddset(&set, s);
    return set;
}

extern "C" void remove_pending_temp_and_reraise(int signal_number) {
    if (g_pending_temp[0] != '\0') unlink(g_pending_temp);
    sigaction(signal_number, &g_saved_action[signal_number], nullptr);
    /* The signal is blocked while its handler runs: it is delivered again,
     * with the old disposition, as soon as this returns. */
    raise(signal_number);
}

/* Blocks the terminating signals for the lifetime of the object. */
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t set = terminating_signal_set();
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

  private:
    sigset_t old_;
};

/* Records `temp` for the handler and installs it. Call with the signals
 * blocked. */
void watch_signals(const std::string &temp) {
    if (temp.size() >= sizeof g_pending_temp) return; /* too long to track; rare */
    std::memcpy(g_pending_temp, temp.c_str(), temp.size() + 1);
    struct sigaction action {};
    action.sa_handler = remove_pending_temp_and_reraise;
    action.sa_mask = terminating_signal_set();
    for (int s : terminating_signals()) {
        if (sigaction(s, nullptr, &g_saved_action[s]) != 0) continue;
        if (g_saved_action[s].sa_handler == SIG_IGN) continue;
        g_handler_installed[s] = sigaction(s, &action, nullptr) == 0;
    }
}

/* Puts every disposition back as it was. Call with the signals blocked. */
void unwatch_signals() {
    for (int s : terminating_signals()) {
        if (g_handler_installed[s]) sigaction(s, &g_saved_action[s], nullptr);
        g_handler_installed[s] = false;
    }
    g_pending_temp[0] = '\0';
}

/* ------------------------------------------------------------------------
 * Paths and permissions
 * ---------------------------------------------------------------------- */

std::string directory_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string errno_text() { return std::strerror(errno); }

/* The file a symbolic link finally names, as an absolute path. */
std::string resolve_link(const std::string &link) {
    char *real = realpath(link.c_str(), nullptr);
    if (!real) throw Failure(link + ": cannot follow the symbolic link: " + errno_text());
    std::string path = real;
    std::free(real);
    return path;
}

/* Gives the new file the old one's owner (where we may) and permission bits;
 * a new name gets what open() would give: 0666 less the umask. The owner
 * goes first, since changing it clears set-user-ID bits. */
void copy_owner_and_mode(int fd, const std::string &replaced) {
    struct stat st {};
    if (stat(replaced.c_str(), &st) == 0) {
        if (st.st_uid != geteuid() || st.st_gid != getegid())
            (void)!fchown(fd, st.st_uid, st.st_gid);
        fchmod(fd, st.st_mode & 07777);
        return;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

void warn_about_hard_links(const std::string &target, const struct stat &st) {
    if (st.st_nlink <= 1) return;
    std::fprintf(stderr,
                 "qv: warning: %s has %llu hard links; it is replaced by a new file and the "
                 "other names keep the old contents\n",
                 target.c_str(), static_cast<unsigned long long>(st.st_nlink));
}

} // namespace

/* ------------------------------------------------------------------------
 * AtomicFile
 * ---------------------------------------------------------------------- */

AtomicFile::AtomicFile(const std::string &target) : target_(target) {
    if (target == "-") {
        fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) throw Failure("standard output: cannot write: " + errno_text());
        return;
    }
    struct stat link {};
    if (lstat(target.c_str(), &link) != 0) {
        if (errno != ENOENT) throw Failure(target + ": cannot write: " + errno_text());
        create_temp_beside(target); /* a new name */
        return;
    }
    struct stat st = link;
    if (S_ISLNK(link.st_mode) && stat(target.c_str(), &st) != 0)
        throw Failure(target + ": is a symbolic link to " +
                      (errno == ENOENT ? std::string("nothing; not creating its target")
                                       : "a file that cannot be reached: " + errno_text()));
    if (S_ISDIR(st.st_mode)) throw Failure(target + ": is a directory");
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        open_direct(target);
    } else if (S_ISREG(st.st_mode)) {
        warn_about_hard_links(target, st);
        create_temp_beside(S_ISLNK(link.st_mode) ? resolve_link(target) : target);
    } else {
        throw Failure(target + ": is " +
                      (S_ISBLK(st.st_mode) ? "a block device" : "neither a file nor a device") +
                      "; qv writes regular files, character devices and FIFOs");
    }
}

/* A device or FIFO is written in place. O_NOCTTY: a terminal named as the
 * output does not become our controlling terminal. Opening a FIFO waits for
 * a reader, as any writer of a FIFO does. */
void AtomicFile::open_direct(const std::string &path) {
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw Failure(path + ": cannot write: " + errno_text());
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        close(fd_);
        fd_ = -1;
        throw Failure(path + ": changed while being opened; not writing to it");
    }
}

void AtomicFile::create_temp_beside(const std::string &path) {
    final_ = path;
    std::string pattern = directory_of(path) + "/.qv-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    {
        SignalsBlocked blocked;
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) throw Failure(target_ + ": cannot create a file beside it: " + errno_text());
        temp_ = name.data();
        watch_signals(temp_);
    }
    copy_owner_and_mode(fd_, final_);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (temp_.empty()) return;
    SignalsBlocked blocked;
    unlink(temp_.c_str());
    temp_.clear();
    unwatch_signals();
}

void AtomicFile::write_all(const std::string &text) {
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(target_ + ": write failed: " + errno_text());
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit() {
    /* A regular file (a temporary, or standard output redirected to a file)
     * goes to disk before it counts as written; pipes and devices have
     * nothing to sync. close() reports write errors that a network file
     * system deferred. */
    struct stat st {};
    bool regular = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    bool flushed = !regular || fsync(fd_) == 0;
    std::string reason = flushed ? "" : errno_text();
    if (close(fd_) != 0 && flushed) {
        flushed = false;
        reason = errno_text();
    }
    fd_ = -1;
    if (!flushed) {
        discard();
        throw Failure(target_ + ": write failed: " + reason);
    }
    if (temp_.empty()) return;
    SignalsBlocked blocked;
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        std::string why = errno_text();
        discard();
        throw Failure(target_ + ": cannot move the finished file into place: " + why);
    }
    temp_.clear();
    unwatch_signals();
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

} // namespace qvtool
