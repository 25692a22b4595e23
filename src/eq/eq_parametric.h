/*
 * eq_parametric.h - the parametric text ("Preamp: -6.2 dB", "Filter 1: ON PK
 * Fc 105 Hz Gain -3.2 dB Q 0.70"), read into a band layout and written from
 * one, as pure functions: the caller applies a layout to the equalizer.
 *
 * Numbers are read and written in the C locale's notation whatever the
 * process's locale, and neither direction allocates.
 */
#ifndef QV_EQ_PARAMETRIC_H
#define QV_EQ_PARAMETRIC_H

#include <cstddef>
#include <cstdint>

#include "eq_state.h"

namespace qv::eq {

// A text is read up to its NUL, which must come before this many bytes; the
// reader never looks further.
constexpr std::size_t kParametricMaxBytes = 65536;

// The warning log holds 64 entries, so no more lines than that are kept to be
// reported as not understood.
constexpr int kParametricMaxNotes = 64;

// A line the reader did not understand: its number (from 1) and its bytes.
struct ParametricLine {
    int32_t number;
    const char *start;
    std::size_t length;
};

// What a text holds: the bands in the order of its active filters, the
// default layout's flat bands after them, gains unclamped; the sum of its
// Preamp lines (0 without one), unclamped; the lines not understood.
struct ParametricLayout {
    BandSetting band[kBands];
    double preamp_db;
    int32_t unknown_lines; // all of them, also those beyond `unknown`
    ParametricLine unknown[kParametricMaxNotes];
};

// Room for the reason a text is refused, without the status name.
constexpr std::size_t kParametricReasonBytes = 128;

// Reads `text` (not NULL). Returns true with `layout` filled, or false with
// the reason in `reason` ("line 3: Q 50 is outside 0.1..40", "9 active
// filters, at most 8", "no filter", ...); `layout` is then unspecified.
bool parse_parametric(const char *text, ParametricLayout &layout,
                      char (&reason)[kParametricReasonBytes]) noexcept;

// Logs one warning per line `layout` did not understand, with its number and
// its first bytes (those that are not printable ASCII as '?').
void warn_unknown_lines(const ParametricLayout &layout) noexcept;

// Room for the text of any layout, its NUL included.
constexpr std::size_t kParametricTextBytes = 2048;

// Writes `band` and `preamp_db` as a text that parse_parametric() reads back
// to the same values bit for bit: a Preamp line, then one Filter line per
// band up to the last that differs from the default layout's flat band (at
// least one). Gains and the preamp are written as they are (the caller keeps
// them in range).
void format_parametric(const BandSetting (&band)[kBands], double preamp_db,
                       char (&text)[kParametricTextBytes]) noexcept;

} // namespace qv::eq

#endif // QV_EQ_PARAMETRIC_H
