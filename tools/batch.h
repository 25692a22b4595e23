/*
 * batch.h - many files through the equalizer, each in a process of its own.
 *
 * The library holds one equalizer per process, so a batch forks one child
 * per file: the child inherits the equalizer already set up (preset, gains)
 * and the options, equalizes its one file and exits with the file's status.
 * At most `parallel` children run at once. One file's failure does not stop
 * the others. A child also ends when the batch's own process dies (Linux's
 * parent-death signal: SIGTERM), removing its temporary like any qv.
 */
#ifndef QV_BATCH_H
#define QV_BATCH_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qvtool {

struct BatchItem {
    std::string in;
    std::string out;     /* DIR/NAME */
    std::string refused; /* why this input is not run at all, or empty */
};

/* One item per input, in order: the output is DIR followed by the input's
 * file name, with its extension replaced by `extension` when that is not
 * empty (--type names another type than the input's). An input whose output
 * an earlier input already takes is refused, so that no output is written
 * twice: outputs are compared as the files they reach (a symbolic link in
 * DIR to another output's name is that output). So is an output that is
 * another input of the batch (by device and inode), which the batch would
 * replace before or while that input is read. A missing DIR is created
 * with its parents, as mkdir -p does. Throws Failure when DIR cannot be
 * created or is not a directory, or an input is "-" (standard input cannot
 * be shared by several files). */
std::vector<BatchItem> plan_batch(const std::vector<std::string> &inputs, const std::string &dir,
                                  const std::string &extension);

/* The outcome of a file whose child exited with a non-zero status. */
constexpr const char *k_batch_failed = "failed";

/* Runs `equalize_one` for every item that is not refused, each in a forked
 * child, at most `parallel` at a time. `equalize_one` returns the exit status
 * the child ends with; it prints its own messages. Returns, for each item,
 * an empty text when it succeeded and otherwise what went wrong
 * (k_batch_failed, "killed by SIGKILL", the refusal). */
std::vector<std::string> run_batch(const std::vector<BatchItem> &items, int parallel,
                                   const std::function<int(const BatchItem &)> &equalize_one);

} // namespace qvtool

#endif
