/*
 * file_identity.cpp - device and inode of a name or a descriptor.
 */
#include "file_identity.h"

#include <deque>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace qvtool {
namespace {

std::optional<FileId> identity_of(const struct stat &st) {
    if (S_ISCHR(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> followed_id(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

/* /proc's links (self, fd/N, cwd, ...) are not paths to read back: the
 * kernel follows them by what they are, in whichever process asks. */
bool on_proc(const std::string &directory) {
    struct statfs fs {};
    return statfs(directory.empty() ? "/" : directory.c_str(), &fs) == 0 &&
           fs.f_type == PROC_SUPER_MAGIC;
}

void push_components(std::deque<std::string> &to, const std::string &path) {
    std::deque<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    to.insert(to.begin(), parts.begin(), parts.end());
}

} // namespace

std::optional<FileId> file_id_of_fd(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::nullopt;
    return identity_of(st);
}

std::optional<FileId> file_id_of_name(const std::string &name, int dash_fd) {
    if (name == "-") return file_id_of_fd(dash_fd);
    struct stat st {};
    if (name.empty() || stat(name.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

std::string name_for_child(const std::string &name, bool *own_process) {
    *own_process = false;
    std::optional<FileId> self = followed_id("/proc/self");
    if (!self || name.empty()) return name;
    std::optional<FileId> thread_self = followed_id("/proc/thread-self");
    const std::string pid_dir = "/proc/" + std::to_string(getpid());
    const std::string thread_dir = pid_dir + "/task/" + std::to_string(gettid());

    /* Walks the name one component at a time as the kernel does, following
     * the symbolic links outside /proc, never folding "..", and puts qv's
     * /proc/PID where the walk reaches /proc/self or /proc/thread-self.
     * `walked` is "" for the root, "." for the working directory. */
    std::deque<std::string> rest;
    push_components(rest, name);
    std::string walked = name[0] == '/' ? "" : ".";
    int links = 0;
    while (!rest.empty()) {
        std::string next = walked + "/" + rest.front();
        rest.pop_front();
        struct stat st {};
        if (lstat(next.c_str(), &st) != 0) { /* the rest names nothing yet */
            walked = next;
            break;
        }
        if (S_ISLNK(st.st_mode) && !on_proc(walked)) {
            if (++links > 40) return name; /* a loop: the child fails as qv would */
            std::string target(static_cast<std::size_t>(st.st_size) + 256, '\0');
            ssize_t n = readlink(next.c_str(), &target[0], target.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return name;
            target.resize(static_cast<std::size_t>(n));
            push_components(rest, target);
            if (target[0] == '/') walked = "";
            continue;
        }
        walked = next;
        std::optional<FileId> id = followed_id(walked);
        if (id && id == self) {
            walked = pid_dir;
            *own_process = true;
        } else if (id && thread_self && id == thread_self) {
            walked = thread_dir;
            *own_process = true;
        }
    }
    if (!*own_process) return name;
    for (const std::string &part : rest) walked += "/" + part;
    return walked;
}

bool output_is_input(const std::string &output, int input_fd) {
    std::optional<FileId> in = file_id_of_fd(input_fd);
    return in && in == file_id_of_name(output, STDOUT_FILENO);
}

} // namespace qvtool
