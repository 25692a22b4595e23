/*
 * atomic_file.h - write a file so that it appears whole or not at all.
 *
 * AtomicFile creates a hidden temporary file in the target's directory
 * (".NAME.qv-XXXXXX"), so that the final rename stays on one file system and
 * is atomic. commit() flushes it to disk and renames it over the target;
 * destroying an AtomicFile that was not committed removes the temporary, and
 * so does SIGINT, SIGTERM or SIGHUP while one is open. Whatever goes wrong,
 * the target is either untouched or complete.
 */
#ifndef QV_ATOMIC_FILE_H
#define QV_ATOMIC_FILE_H

#include <string>

namespace qvtool {

class AtomicFile {
  public:
    /* Creates the temporary beside `target`. Throws Failure when the directory
     * does not exist or is not writable, or when `target` is a directory. */
    explicit AtomicFile(const std::string &target);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    /* The temporary's open descriptor; it stays owned by this object. */
    int fd() const { return fd_; }

    /* Writes the whole of `text`; throws Failure on a write error. */
    void write_all(const std::string &text);

    /* Flushes, closes and renames the temporary to the target. Throws
     * Failure (and removes the temporary) when any step fails. */
    void commit();

  private:
    void discard();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
};

} // namespace qvtool

#endif
