/*
 * qv_tool.h - what every part of the qv command-line tool shares.
 *
 * The tool reports a failure by throwing Failure with a one-line message;
 * main() prints it as "qv: <message>" and exits with status 1. Library calls
 * are checked at the call site and their last-error text goes into the
 * message, so the user sees the library's own words ("ERR_NO_SUCH_PRESET").
 */
#ifndef QV_TOOL_H
#define QV_TOOL_H

#include <new>
#include <stdexcept>
#include <string>

namespace qvtool {

/* A failure of the command, reported on one line without a stack of context. */
struct Failure : std::runtime_error {
    explicit Failure(const std::string &message) : std::runtime_error(message) {}
};

/* What went wrong, in words: running out of memory gets its own rather
 * than "std::bad_alloc". Allocates nothing, so the line can be printed even
 * then. */
inline const char *failure_text(const std::exception &e) {
    return dynamic_cast<const std::bad_alloc *>(&e) ? "out of memory" : e.what();
}

/* Prints every entry of the library's warning log to standard error as
 * "qv: warning: <text>" and empties the log. */
void report_library_warnings();

} // namespace qvtool

#endif
