/*
 * text_input.h - small text inputs (profiles) read whole, with a size cap.
 *
 * The cap is checked while reading, so an endless input (/dev/zero, a pipe
 * that never closes its end after a flood) fails as soon as it passes the
 * cap instead of filling memory.
 */
#ifndef QV_TEXT_INPUT_H
#define QV_TEXT_INPUT_H

#include <cstddef>
#include <string>

namespace qvtool {

/* The most a profile file may hold: a profile is a few hundred bytes, so
 * this is generous and still far from any memory limit. */
constexpr std::size_t k_profile_max_bytes = std::size_t{4} << 20; /* 4 MiB */

/* How messages name a FILE argument: "<stdin>" for "-". */
std::string input_label(const std::string &file);

/* The whole of `file` ("-" for standard input). Throws Failure with the
 * system's reason when it cannot be read, and when it holds more than
 * `max_bytes` bytes, naming `what` it should have been ("a profile"). */
std::string read_text_input(const std::string &file, std::size_t max_bytes, const char *what);

} // namespace qvtool

#endif
