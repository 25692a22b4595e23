/*
 * fuzz_common.h - what every qv fuzzer shares: the failure report and a model
 * of the warning log.
 *
 * A fuzzer describes the call it is about to make with fuzz_note(); when a
 * FUZZ_CHECK then fails, that description is printed with the failed
 * condition and the process aborts, which libFuzzer reports as a crash and
 * saves the input that led to it.
 */
#ifndef QV_FUZZ_COMMON_H
#define QV_FUZZ_COMMON_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv_common.h"

namespace fuzz {

inline char g_note[512];

// Records a printf-style description of the call being made.
inline void fuzz_note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_note, sizeof g_note, format, args);
    va_end(args);
}

[[noreturn]] inline void fail(const char *cond, const char *file, int line) {
    std::fprintf(stderr, "\n*** check failed: %s\n    at %s:%d\n    during: %s\n", cond, file, line,
                 g_note);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) ::fuzz::fail(#cond, __FILE__, __LINE__);                                      \
    } while (0)

// A returned text is non-NULL and NUL-terminated within its `cap`-byte buffer.
inline bool terminated_within(const char *text, std::size_t cap) {
    return text != nullptr && strnlen(text, cap) < cap;
}

// The text a last-error getter shows for a module text ("" means none).
inline const char *shown_error(const std::string &err) { return err.empty() ? "OK" : err.c_str(); }

// The warning log as the library documents it: the first 64 warnings are kept,
// each cut to 191 bytes; later ones are dropped until the log is cleared.
class WarningModel {
  public:
    void clear() { entries_.clear(); }
    void add(const std::string &text) {
        if (entries_.size() < 64) entries_.push_back(text.substr(0, 191));
    }
    // The library's log holds exactly the modelled entries.
    void check() const {
        const int32_t count = qv_warning_count();
        FUZZ_CHECK(count >= 0 && count <= 64);
        FUZZ_CHECK(count == static_cast<int32_t>(entries_.size()));
        for (int32_t i = 0; i < count; ++i) {
            const char *w = qv_warning(i);
            FUZZ_CHECK(terminated_within(w, 192));
            FUZZ_CHECK(entries_[static_cast<std::size_t>(i)] == w);
        }
        FUZZ_CHECK(qv_warning(count) == nullptr);
        FUZZ_CHECK(qv_warning(-1) == nullptr);
    }

  private:
    std::vector<std::string> entries_;
};

} // namespace fuzz

#endif // QV_FUZZ_COMMON_H
