/*
 * file_identity.h - whether two names reach the same bytes.
 *
 * A file is identified by its device and inode, as the system sees it once
 * every symbolic link, hard link, bind mount, /proc/self/fd/N and /dev/fd/N
 * is followed: names never decide. `eq`, its batches and `profile run` all
 * refuse an output that is their input through this one check, so that no
 * command ever reads and writes the same file.
 *
 * Character devices have no identity here: every open of /dev/null is the
 * same node, and reading a terminal while writing to it loses nothing.
 */
#ifndef QV_FILE_IDENTITY_H
#define QV_FILE_IDENTITY_H

#include <optional>
#include <string>

#include <sys/types.h>

namespace qvtool {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId &other) const {
        return device == other.device && inode == other.inode;
    }
};

/* The file open as `fd`; nothing for a character device or a closed `fd`. */
std::optional<FileId> file_id_of_fd(int fd);

/* The file `name` reaches, links followed; "-" is the descriptor
 * `dash_fd` (standard input or output). Nothing for a name that reaches no
 * file yet, or a character device. */
std::optional<FileId> file_id_of_name(const std::string &name, int dash_fd);

/* The name by which a child of qv reaches the file that `name` reaches in
 * qv. A child shares qv's working directory, root and mounts but not its
 * descriptors (ffmpeg's standard input is /dev/null, its output and error
 * are qv's pipes), so a name through qv's own /proc entries (/dev/stdin,
 * /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/..., /proc/thread-self/...
 * or a link to one of them) reaches another file there. Such a name comes
 * back through /proc/PID of qv, which means the same in both, and
 * `own_process` is set; every other name comes back as it is. */
std::string name_for_child(const std::string &name, bool *own_process);

/* Whether writing `output` ("-": standard output) would write the file
 * open for reading as `input_fd`. */
bool output_is_input(const std::string &output, int input_fd);

} // namespace qvtool

#endif
