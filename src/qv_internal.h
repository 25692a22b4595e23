/*
 * qv_internal.h - helpers shared by the library's modules; never exported.
 */
#ifndef QV_INTERNAL_H
#define QV_INTERNAL_H

#include <cstddef>

namespace qv {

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
