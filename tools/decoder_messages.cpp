/*
 * decoder_messages.cpp - standard error routed into a memory file around
 * libsndfile's calls, and reprinted line by line.
 *
 * Invariant: outside a DecoderMessages scope, descriptor 2 is the standard
 * error qv was started with; inside one it is the capture, and nothing of
 * qv's own is printed there.
 */
#include "decoder_messages.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qvtool {
namespace {

constexpr int k_max_lines = 20;         /* printed per process */
constexpr std::size_t k_max_line = 300; /* characters kept of one line */

int printed_lines = 0;
bool left_out = false;

/* The memory file, made on first use; -1 when it cannot be. */
int capture_fd() {
    static int fd = [] {
        int made = memfd_create("qv-decoder-messages", MFD_CLOEXEC);
        if (made < 0 || made > 2) return made;
        /* Descriptors 0 to 2 are the standard streams, even when closed. */
        int moved = fcntl(made, F_DUPFD_CLOEXEC, 3);
        close(made);
        return moved;
    }();
    return fd;
}

/* Printable ASCII and tabs stay; any other byte (escape sequences, carriage
 * returns, C1 controls) becomes '?', so a message cannot move the cursor or
 * restyle the terminal. */
std::string printable(const std::string &line) {
    std::string text = line.substr(0, k_max_line);
    for (char &c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u >= 0x7f) c = '?';
    }
    return text;
}

void print_line(const std::string &source, const std::string &line, bool &first) {
    if (line.empty()) return;
    if (printed_lines >= k_max_lines) {
        if (!left_out)
            std::fprintf(stderr, "qv: %s: further messages of the decoder left out\n",
                         source.c_str());
        left_out = true;
        return;
    }
    /* A progress bar may be on the line: it is erased, and redrawn by its
     * next update. */
    if (first && isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);
    first = false;
    std::fprintf(stderr, "qv: %s: %s\n", source.c_str(), printable(line).c_str());
    ++printed_lines;
}

/* Prints what the capture holds and empties it. */
void reprint(const std::string &source, int fd) {
    off_t size = lseek(fd, 0, SEEK_CUR);
    if (size <= 0) return;
    std::string line;
    bool first = true;
    char chunk[4096];
    for (off_t at = 0; at < size;) {
        ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        at += n;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                print_line(source, line, first);
                line.clear();
            } else if (line.size() < k_max_line) {
                line += chunk[i];
            }
        }
    }
    print_line(source, line, first);
    std::fflush(stderr);
    if (ftruncate(fd, 0) == 0) lseek(fd, 0, SEEK_SET);
}

} // namespace

DecoderMessages::DecoderMessages(const std::string &source) : source_(source) {
    int fd = capture_fd();
    if (fd < 0) return;
    std::fflush(stderr);
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ >= 0 && dup2(fd, STDERR_FILENO) < 0) {
        close(saved_);
        saved_ = -1;
    }
}

DecoderMessages::~DecoderMessages() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    reprint(source_, capture_fd());
}

} // namespace qvtool
