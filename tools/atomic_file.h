/*
 * atomic_file.h - the output of a command: a file that appears whole or not
 * at all, or a stream written as it goes.
 *
 * What AtomicFile does depends on what the target is:
 *   - a regular file, or a name that does not exist yet: a hidden temporary
 *     (".qv-XXXXXX", short, so that any name the file system takes works)
 *     is created in the target's directory and renamed over the target by
 *     commit(). A symbolic link is followed: the link stays, the file it
 *     names is replaced. A file with other hard links is replaced too, so
 *     the other names keep the old contents (a warning says so).
 *   - a character device or a FIFO: opened and written directly, with no
 *     temporary and no rename, so /dev/null stays a device and a FIFO's
 *     reader gets the bytes.
 *   - "-": standard output, written directly.
 * Anything else (a directory, a block device, a socket, a symbolic link to
 * nothing) is refused.
 *
 * Invariant: whatever goes wrong, a replaced target is either untouched or
 * complete, and no temporary outlives the object. Destroying an AtomicFile
 * that was not committed removes the temporary, and so does every
 * catchable terminating signal while one exists (see signal_cleanup.h). The
 * temporary is handled through a descriptor of its directory, so moving or
 * replacing that directory meanwhile changes nothing. The tool holds at
 * most one AtomicFile at a time.
 */
#ifndef QV_ATOMIC_FILE_H
#define QV_ATOMIC_FILE_H

#include <string>

namespace qvtool {

class AtomicFile {
  public:
    /* Opens the output for `target` as described above. Throws Failure with
     * the system's reason when it cannot. */
    explicit AtomicFile(const std::string &target);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    /* The open descriptor; it stays owned by this object. */
    int fd() const { return fd_; }

    /* Writes the whole of `text`; throws Failure on a write error. */
    void write_all(const std::string &text);

    /* Flushes and closes the output; for a temporary, renames it to the
     * target. Throws Failure (and removes the temporary) when any step
     * fails. */
    void commit();

  private:
    void open_target(const std::string &target);
    void open_direct(const std::string &path);
    void create_temp_beside(const std::string &path);
    void discard();
    void close_directory();

    std::string target_;      /* as given, for messages */
    std::string final_name_;  /* the name the temporary replaces, in dir_fd_ */
    int dir_fd_ = -1;         /* the directory of the temporary */
    char temp_name_[16] = {}; /* empty when there is no temporary */
    int fd_ = -1;
};

/* Sets SIGXFSZ to be ignored unless it already is, so that a write beyond
 * the file size limit (ulimit -f) fails with EFBIG and is reported like any
 * other write error instead of killing the process without a word. */
void ignore_file_size_signal();

} // namespace qvtool

#endif
