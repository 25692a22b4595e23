/*
 * qv_common.cpp - the warning log shared by both services, the status names
 * and last-error texts of both modules, and the bounded text copy every
 * module uses for its fixed storage.
 *
 * Invariants:
 *   - 0 <= g_nw <= kMaxWarnings; entries 0 .. g_nw-1 hold NUL-terminated
 *     texts of at most kWarningBytes - 1 bytes, oldest first.
 *   - Entries at g_nw and above are stale and never handed out.
 *
 * Threads: appending and clearing hold g_log_locked (a spin lock), so
 * concurrent appenders take one entry each. An entry is written whole before
 * g_nw is raised past it (a release store), and readers load g_nw with
 * acquire and take no lock: an entry below the count they read is complete
 * and is not written again until the log is cleared. The equalizer's
 * processing never writes the log.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "qv_common.h"
#include "qv_internal.h"

namespace {

constexpr int kMaxWarnings = 64;
constexpr std::size_t kWarningBytes = 192;
// A message with a detail ("ERR_FIELD_INVALID:<field>") is formatted within
// this many bytes before it is stored.
constexpr std::size_t kDetailMessageBytes = 160;

// Indexed by status code.
constexpr const char *k_status_names[] = {
    "OK",
    "ERR_NO_SUCH_PRESET",
    "ERR_NO_SUCH_BAND",
    "ERR_NO_SUCH_PROFILE",
    "ERR_FIELD_INVALID",
    "ERR_UNKNOWN_FIELD",
    "ERR_BAD_SAMPLE_RATE",
    "ERR_INVALID_ARG",
    "ERR_OOM",
};
static_assert(sizeof k_status_names / sizeof k_status_names[0] == QV_ERR_OOM + 1,
              "one name per status code");

char g_warns[kMaxWarnings][kWarningBytes] = {};
std::atomic<int> g_nw{0};
std::atomic<bool> g_log_locked{false};

// Holds g_log_locked for its lifetime.
class LogLock {
  public:
    LogLock() noexcept {
        while (g_log_locked.exchange(true, std::memory_order_acquire))
            while (g_log_locked.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    ~LogLock() { g_log_locked.store(false, std::memory_order_release); }
    LogLock(const LogLock &) = delete;
    LogLock &operator=(const LogLock &) = delete;
};

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 character starting at `s` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 if the bytes
// there are not one. Reads no further than the first byte that fails.
std::size_t utf8_char_length(const unsigned char *s) {
    const unsigned char c = s[0];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s[1] < lo || s[1] > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (!is_continuation(s[i])) return 0;
    return len;
}

// Where to cut `src` so that at most `limit` bytes stay: `limit` itself,
// unless a well-formed multi-byte character starts before it and ends after.
std::size_t utf8_safe_cut(const char *src, std::size_t limit) {
    const auto *s = reinterpret_cast<const unsigned char *>(src);
    if (!is_continuation(s[limit])) return limit;
    std::size_t lead = limit;
    while (lead > 0 && limit - lead < 3 && is_continuation(s[lead])) --lead;
    const std::size_t len = utf8_char_length(s + lead);
    return len != 0 && lead + len > limit ? lead : limit;
}

// "<name of status>:<detail>", cut to fit `message`.
void format_detail_message(char (&message)[kDetailMessageBytes], qv_status status,
                           const char *detail) {
    std::snprintf(message, sizeof message, "%s:%s", qv::status_name(status), detail);
}

} // namespace

namespace qv {

const char *status_name(qv_status status) noexcept {
    if (status < QV_OK || status > QV_ERR_OOM) return "";
    return k_status_names[status];
}

void ErrorText::set(qv_status status, const char *detail) noexcept {
    if (detail == nullptr) {
        copy_text(text, kBytes, status_name(status));
        return;
    }
    char message[kDetailMessageBytes];
    format_detail_message(message, status, detail);
    copy_text(text, kBytes, message);
}

void warn_status(qv_status status, const char *detail) noexcept {
    char message[kDetailMessageBytes];
    format_detail_message(message, status, detail);
    qv_warn(message);
}

std::size_t copy_text(char *dst, std::size_t cap, const char *src) noexcept {
    std::size_t n = std::strlen(src);
    if (n >= cap) n = utf8_safe_cut(src, cap - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
    return n;
}

void qv_warn(const char *text) noexcept {
    if (text == nullptr) return;
    LogLock lock;
    const int n = g_nw.load(std::memory_order_relaxed);
    if (n >= kMaxWarnings) return;
    copy_text(g_warns[n], kWarningBytes, text);
    g_nw.store(n + 1, std::memory_order_release);
}

} // namespace qv

extern "C" {

void qv_clear_warnings(void) {
    LogLock lock;
    g_nw.store(0, std::memory_order_release);
}

int32_t qv_warning_count(void) { return g_nw.load(std::memory_order_acquire); }

const char *qv_warning(int32_t index) {
    if (index < 0 || index >= g_nw.load(std::memory_order_acquire)) return nullptr;
    return g_warns[index];
}

} // extern "C"
