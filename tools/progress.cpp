/*
 * progress.cpp - the progress bar's layout and drawing.
 *
 * Invariant: a drawn line is at most columns - 1 characters of plain ASCII
 * and holds no newline, so "\r" plus the line plus "erase to end of line"
 * always overwrites the previous one in place.
 */
#include "progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace qvtool {
namespace {

constexpr auto k_quiet_start = std::chrono::milliseconds(500);
constexpr auto k_redraw_interval = std::chrono::milliseconds(100);
constexpr int k_default_columns = 80;
constexpr int k_min_bar = 5;

int terminal_columns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return k_default_columns;
}

/* "0:07", "12:34", "1:02:03"; at most 999999:59:59, and 0:00 for NaN. */
std::string clock_text(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    long s = static_cast<long>(std::min(seconds, 3599999999.0) + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

Progress::Progress(int64_t total, int rate, bool enabled)
    : total_(total), rate_(rate), enabled_(enabled && isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

std::string Progress::line(int columns, int64_t done, int64_t total, int rate, double elapsed,
                           bool finishing) {
    const std::string prefix = "qv: ";
    std::string tail;
    int percent = -1;
    /* Any figures, a done beyond the total included, give a line: done is
     * taken within 0..total and the share computed without overflow. */
    done = std::max<int64_t>(done, 0);
    if (total > 0) {
        done = std::min(done, total);
        percent =
            done <= INT64_MAX / 100
                ? static_cast<int>(done * 100 / total)
                : static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100);
        if (finishing) percent = 100;
        char text[16];
        std::snprintf(text, sizeof text, " %3d%%", percent);
        tail = text;
        if (finishing)
            tail += " finishing";
        else if (done > 0 && elapsed > 0.0)
            tail += " " +
                    clock_text(elapsed * static_cast<double>(total - done) /
                               static_cast<double>(done)) +
                    " left";
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f s of audio",
                      rate > 0 ? std::min(double(done) / rate, 1e15) : 0.0);
        tail = text;
        tail += finishing ? ", finishing" : ", " + clock_text(elapsed) + " so far";
    }
    int room = columns - 1;
    int bar = room - static_cast<int>(prefix.size() + tail.size()) - 2;
    std::string text = prefix;
    if (percent >= 0 && bar >= k_min_bar) {
        bar = std::min(bar, 50);
        int filled = percent * bar / 100;
        text += "[" + std::string(filled, '#') + std::string(bar - filled, '-') + "]";
    } else if (!tail.empty() && tail[0] == ' ') {
        tail.erase(0, 1);
    }
    text += tail;
    if (static_cast<int>(text.size()) > room) text.resize(std::max(0, room));
    return text;
}

void Progress::update(int64_t done) {
    done_ = done;
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (!shown_ && now - start_ < k_quiet_start) return;
    if (shown_ && now - last_draw_ < k_redraw_interval) return;
    draw(false);
}

void Progress::finishing() {
    if (!enabled_) return;
    /* A flush after a short run stays silent like the run itself. */
    if (!shown_ && std::chrono::steady_clock::now() - start_ < k_quiet_start) return;
    draw(true);
}

void Progress::draw(bool finishing) {
    last_draw_ = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(last_draw_ - start_).count();
    std::string text = line(terminal_columns(), done_, total_, rate_, elapsed, finishing);
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    shown_ = true;
}

} // namespace qvtool
