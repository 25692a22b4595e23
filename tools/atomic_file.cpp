/*
 * atomic_file.cpp - temporary file beside the target, renamed into place.
 *
 * The tool holds at most one AtomicFile at a time, so one static buffer is
 * enough for the signal handler to know which temporary to remove. The
 * handler only calls async-signal-safe functions (unlink, signal, raise).
 */
#include "atomic_file.h"

#include "qv_tool.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvtool {
namespace {

/* Path of the open temporary, empty when there is none. */
char g_pending_temp[4096];

void remove_pending_temp_and_die(int signal_number) {
    if (g_pending_temp[0] != '\0') unlink(g_pending_temp);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void watch_signals(const std::string &temp) {
    if (temp.size() >= sizeof g_pending_temp) return; /* too long to track; rare */
    std::memcpy(g_pending_temp, temp.c_str(), temp.size() + 1);
    struct sigaction action {};
    action.sa_handler = remove_pending_temp_and_die;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

void unwatch_signals() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    g_pending_temp[0] = '\0';
}

std::string directory_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* The mode a new file would get from open(): 0666 less the umask. An existing
 * target keeps its own permission bits. */
mode_t mode_for(const std::string &target) {
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string errno_text() { return std::strerror(errno); }

} // namespace

AtomicFile::AtomicFile(const std::string &target) : target_(target) {
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw Failure(target + ": is a directory");
    std::string pattern = directory_of(target) + "/." + name_of(target) + ".qv-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    fd_ = mkstemp(path.data());
    if (fd_ < 0) throw Failure(target + ": cannot create a file beside it: " + errno_text());
    temp_ = path.data();
    watch_signals(temp_);
    fchmod(fd_, mode_for(target));
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
        unwatch_signals();
    }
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
    /* close() reports write errors that a network file system deferred. */
    bool flushed = fsync(fd_) == 0;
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
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        std::string reason = errno_text();
        discard();
        throw Failure(target_ + ": cannot move the finished file into place: " + reason);
    }
    temp_.clear();
    unwatch_signals();
}

} // namespace qvtool
