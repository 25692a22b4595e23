/*
 * atomic_file.cpp - temporary file beside the target, renamed into place; or
 * a device, FIFO or standard output written directly.
 *
 * The temporary is made, renamed and removed through a descriptor of the
 * directory it was made in (openat, renameat, unlinkat), never through its
 * path: a directory moved or replaced by a symbolic link while qv writes
 * still gets its own temporary removed or renamed, and nothing elsewhere is
 * touched. While it exists it is registered with signal_cleanup, so a
 * terminating signal removes it too; its creation, rename and removal run
 * with those signals blocked, so the handler never removes a file that has
 * just taken the target's name. Everything that can fail for want of memory
 * is done before the temporary is created.
 */
#include "atomic_file.h"

#include "qv_tool.h"
#include "signal_cleanup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvtool {
namespace {

/* ------------------------------------------------------------------------
 * Paths and permissions
 * ---------------------------------------------------------------------- */

std::string directory_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

/* "a/b/x.wav" -> "x.wav" */
std::string base_name_of(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
void copy_owner_and_mode(int fd, int dir_fd, const char *replaced) {
    struct stat st {};
    if (fstatat(dir_fd, replaced, &st, 0) == 0) {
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

/* ".qv-" and six random letters or digits; a name already taken is
 * retried by the caller. */
void make_temp_name(char (&name)[16]) {
    static const char k_alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
        for (unsigned char &r : random) r = static_cast<unsigned char>(seed >>= 3);
    }
    std::memcpy(name, ".qv-", 4);
    for (int i = 0; i < 6; ++i) name[4 + i] = k_alphabet[random[i] % (sizeof k_alphabet - 1)];
    name[10] = '\0';
}

} // namespace

/* ------------------------------------------------------------------------
 * AtomicFile
 * ---------------------------------------------------------------------- */

AtomicFile::AtomicFile(const std::string &target) : target_(target) {
    try {
        open_target(target);
    } catch (...) {
        discard();
        throw;
    }
}

void AtomicFile::open_target(const std::string &target) {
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
    final_name_ = base_name_of(path);
    dir_fd_ = open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) throw Failure(target_ + ": cannot create a file beside it: " + errno_text());
    TerminatingSignalsBlocked blocked;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        make_temp_name(temp_name_);
        fd_ = openat(dir_fd_, temp_name_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temp_name_[0] = '\0';
        throw Failure(target_ + ": cannot create a file beside it: " + errno_text());
    }
    remove_temp_on_signal(dir_fd_, temp_name_);
    copy_owner_and_mode(fd_, dir_fd_, final_name_.c_str());
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (temp_name_[0] != '\0') {
        TerminatingSignalsBlocked blocked;
        unlinkat(dir_fd_, temp_name_, 0);
        temp_name_[0] = '\0';
        forget_temp_on_signal();
    }
    close_directory();
}

void AtomicFile::close_directory() {
    if (dir_fd_ >= 0) close(dir_fd_);
    dir_fd_ = -1;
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
    if (temp_name_[0] == '\0') return;
    TerminatingSignalsBlocked blocked;
    if (renameat(dir_fd_, temp_name_, dir_fd_, final_name_.c_str()) != 0) {
        int error = errno;
        discard();
        throw Failure(target_ +
                      ": cannot move the finished file into place: " + std::strerror(error));
    }
    temp_name_[0] = '\0';
    forget_temp_on_signal();
    close_directory();
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

} // namespace qvtool
