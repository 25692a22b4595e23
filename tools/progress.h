/*
 * progress.h - a one-line progress bar on standard error.
 *
 * The bar is drawn only when standard error is a terminal and the work has
 * already taken half a second, so short files and scripts see nothing. It
 * fits the terminal's current width (asked on every redraw, so a resize is
 * followed) and is redrawn in place with a carriage return, never wrapping.
 * It shows the share done and the time left, then "finishing" while the
 * output is flushed and closed; destroying it erases the line.
 */
#ifndef QV_PROGRESS_H
#define QV_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace qvtool {

class Progress {
  public:
    /* `total` frames to do (0 or less when not known), at `rate` frames per
     * second of audio; `enabled` false draws nothing (--quiet). */
    Progress(int64_t total, int rate, bool enabled);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    /* `done` frames are done. Redraws at most ten times a second. */
    void update(int64_t done);

    /* All frames are done and the output is being flushed. */
    void finishing();

    /* The line for a terminal `columns` wide, at most columns - 1 characters
     * so the cursor never reaches the last column: what update() draws. */
    static std::string line(int columns, int64_t done, int64_t total, int rate, double elapsed,
                            bool finishing);

  private:
    void draw(bool finishing);

    int64_t total_;
    int rate_;
    bool enabled_;
    bool shown_ = false;
    int64_t done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

} // namespace qvtool

#endif
