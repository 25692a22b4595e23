/*
 * text_input.cpp - read a small file or standard input whole, with a cap.
 */
#include "text_input.h"

#include "qv_tool.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qvtool {
namespace {

/* Closes a descriptor we opened (not standard input) on every path. */
struct InputFd {
    int fd;
    // False for standard input, which stays open for the rest of the process.
    bool owned;
    ~InputFd() {
        if (owned) close(fd);
    }
};

// Whole multiples of 1 MiB print in MiB, others in exact bytes: 4194304 gives "4 MiB", 1500 gives
// "1500 bytes".
std::string mebibytes(std::size_t bytes) {
    return bytes % (std::size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                               : std::to_string(bytes) + " bytes";
}

} // namespace

std::string input_label(const std::string &file) { return file == "-" ? "<stdin>" : file; }

std::string read_text_input(const std::string &file, std::size_t max_bytes, const char *what) {
    bool from_stdin = file == "-";
    InputFd in{from_stdin ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC), !from_stdin};
    // The message takes errno before unwinding runs the destructor, whose close(-1) would set it
    // again.
    if (in.fd < 0) throw Failure(input_label(file) + ": cannot read: " + std::strerror(errno));
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(in.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(input_label(file) + ": cannot read: " + std::strerror(errno));
        // Only a zero read ends the loop, so short reads from a pipe are just appended; empty
        // input returns an empty string.
        if (n == 0) return text;
        // Tested before appending, so text never exceeds the cap. Input of exactly max_bytes
        // passes: at 4 MiB, 64 full chunks fit and one more byte throws.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes)
            throw Failure(input_label(file) + ": longer than " + mebibytes(max_bytes) +
                          ", too long for " + what + "; not read further");
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace qvtool
