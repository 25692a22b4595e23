/*
 * qv_internal.h - helpers shared by the library's modules; never exported.
 */
#ifndef QV_INTERNAL_H
#define QV_INTERNAL_H

#include <cstddef>

#include "qv_common.h"

namespace qv {

// The fixed name of status `status`: "OK", "ERR_NO_SUCH_PRESET" ...
// "ERR_OOM" (the enumerator without its QV_ prefix); "" for a code outside
// 0..8.
const char *status_name(qv_status status) noexcept;

// One module's last-error text, 255 bytes at most. Empty (first byte NUL)
// while no failure is pending; every write goes through set() or clear(), so
// it is always NUL-terminated. An aggregate, so that a module's `= {}`
// instance is constant-initialised.
struct ErrorText {
    static constexpr std::size_t kBytes = 256;
    char text[kBytes];

    // Makes the text the name of `status`, or "<name>:<detail>" when
    // `detail` is not NULL (formatted within 159 bytes first).
    void set(qv_status status, const char *detail = nullptr) noexcept;
    // Empties the text; the bytes after the first are left as they are.
    void clear() noexcept { text[0] = '\0'; }
    // The text, or "OK" while it is empty.
    const char *get() const noexcept { return text[0] != '\0' ? text : status_name(QV_OK); }
};

// Logs "<name>:<detail>" for `status`, formatted as ErrorText::set() does.
void warn_status(qv_status status, const char *detail) noexcept;

// Appends `text` to the shared warning log, cut to 191 bytes. A NULL text is
// ignored, and so is every warning while the log holds 64 entries.
void qv_warn(const char *text) noexcept;

// Copies `src` into `dst` (capacity `cap` > 0 bytes), always terminated. A
// text longer than cap - 1 bytes is cut there, and when that cut would split
// a well-formed UTF-8 character the whole character is dropped instead.
// `src` may overlap `dst`. Returns the number of bytes copied.
std::size_t copy_text(char *dst, std::size_t cap, const char *src) noexcept;

} // namespace qv

#endif // QV_INTERNAL_H
