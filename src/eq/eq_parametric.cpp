/*
 * eq_parametric.cpp - read and write the parametric text.
 *
 * A text is lines of blank-separated words. Understood are blank lines,
 * comments ('#' first), "Preamp: <dB> [dB]" and
 * "Filter[ <n>]: ON|OFF <type> <Fc|Gain|Q> <value> ...", the keywords in any
 * letter case, each parameter once in any order, a unit after its value
 * optional. Any other line is reported, not fatal; a value out of its range
 * in an active filter is fatal.
 *
 * strtod() and snprintf() use the locale's decimal point, which the host may
 * have made a comma. A number's text is checked here for the plain decimal
 * form first; strtod() then gets it with the locale's decimal point in place
 * of '.', and snprintf()'s output gets '.' back in place of the locale's.
 */
#include "eq_parametric.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <clocale>

#include "qv_internal.h"

namespace qv::eq {

namespace {

// A number longer than this is not understood (no double needs so many
// characters to be written exactly).
constexpr std::size_t kMaxNumberChars = 64;
// A locale's decimal point is one character, up to 4 bytes of UTF-8; a longer
// one is not believed.
constexpr std::size_t kMaxDecimalPointBytes = 8;
// The Q of a shelf or pass filter written without one, as the text's writers
// mean it: 1/sqrt(2) to two places.
constexpr double kDefaultQ = 0.71;
// How much of a line a warning quotes.
constexpr std::size_t kQuotedBytes = 48;
constexpr std::size_t kWarningBytes = 96;

// A run of bytes within one line.
struct Span {
    const char *p;
    std::size_t n;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `s` is `word`, in any letter case (ASCII only: no locale).
bool is_word(Span s, const char *word) {
    const std::size_t n = std::strlen(word);
    if (s.n != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (lower(s.p[i]) != lower(word[i])) return false;
    return true;
}

// The words of one line, read one at a time.
struct Words {
    const char *p, *end;

    // The next word, or an empty span at the end of the line.
    Span next() {
        while (p < end && is_blank(*p)) ++p;
        const char *start = p;
        while (p < end && !is_blank(*p)) ++p;
        return {start, static_cast<std::size_t>(p - start)};
    }
    bool at_end() {
        while (p < end && is_blank(*p)) ++p;
        return p == end;
    }
};

// The current locale's decimal point ("." in the C locale).
Span decimal_point() {
    const std::lconv *lc = std::localeconv();
    const char *dp = lc != nullptr ? lc->decimal_point : nullptr;
    const std::size_t n = dp != nullptr ? std::strlen(dp) : 0;
    if (n == 0 || n > kMaxDecimalPointBytes) return {".", 1};
    return {dp, n};
}

// Whether `s` is a decimal number: an optional sign, digits with at most one
// '.' (at least one digit), and an optional exponent. No "inf", "nan", hex
// or blanks: what strtod() reads beyond this is not a number here.
bool is_decimal(Span s) {
    std::size_t i = 0, digits = 0;
    if (i < s.n && (s.p[i] == '+' || s.p[i] == '-')) ++i;
    for (; i < s.n && is_digit(s.p[i]); ++i) ++digits;
    if (i < s.n && s.p[i] == '.')
        for (++i; i < s.n && is_digit(s.p[i]); ++i) ++digits;
    if (digits == 0) return false;
    if (i < s.n && (s.p[i] == 'e' || s.p[i] == 'E')) {
        ++i;
        if (i < s.n && (s.p[i] == '+' || s.p[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        for (; i < s.n && is_digit(s.p[i]); ++i) ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == s.n;
}

// Reads a decimal number, correctly rounded by strtod() in any locale. A
// value beyond the doubles is the largest of its sign (later clamped or
// refused like any large value), and `*overflow` says so when given. False
// for anything else; errno is kept.
bool read_number(Span s, double *out, bool *overflow = nullptr) {
    if (s.n > kMaxNumberChars || !is_decimal(s)) return false;
    const Span dp = decimal_point();
    char buf[kMaxNumberChars + kMaxDecimalPointBytes + 1];
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.n; ++i) {
        if (s.p[i] == '.') {
            std::memcpy(buf + n, dp.p, dp.n);
            n += dp.n;
        } else {
            buf[n++] = s.p[i];
        }
    }
    buf[n] = '\0';
    const int saved_errno = errno;
    char *end = nullptr;
    double value = std::strtod(buf, &end);
    errno = saved_errno;
    if (end != buf + n) return false;
    if (overflow != nullptr) *overflow = std::isinf(value);
    if (std::isinf(value)) value = std::copysign(std::numeric_limits<double>::max(), value);
    *out = value;
    return true;
}

// What reading a line found.
enum class LineKind { Blank, Preamp, Filter, FilterOff, Unknown, Refused };

// One filter's words after ON: a type and its parameters.
struct FilterType {
    const char *name;
    int32_t type;
    bool needs_gain, needs_q;
};
constexpr FilterType kFilterTypes[] = {
    {"PK", kPeaking, true, true},    {"LSC", kLowShelf, true, true},
    {"HSC", kHighShelf, true, true}, {"LS", kLowShelf, true, false},
    {"HS", kHighShelf, true, false}, {"LP", kLowPass, false, false},
    {"HP", kHighPass, false, false}, {"LPQ", kLowPass, false, true},
    {"HPQ", kHighPass, false, true},
};

const FilterType *filter_type(Span word) {
    for (const FilterType &t : kFilterTypes)
        if (is_word(word, t.name)) return &t;
    return nullptr;
}

// A number, then optionally its unit. The unit is taken when the word after
// the number is it; any other word is left for the caller.
bool read_value(Words &w, const char *unit, double *value, Span *text) {
    *text = w.next();
    if (!read_number(*text, value)) return false;
    Words peek = w;
    if (unit != nullptr && is_word(peek.next(), unit)) w = peek;
    return true;
}

// "Preamp:" already read: "<dB> [dB]".
LineKind read_preamp(Words w, double *db) {
    Span text;
    if (!read_value(w, "dB", db, &text) || !w.at_end()) return LineKind::Unknown;
    return LineKind::Preamp;
}

// "Filter[ n]:" already read: the rest of a filter line into `band`.
LineKind read_filter(Words w, int32_t line, BandSetting *band,
                     char (&reason)[kParametricReasonBytes]) {
    const Span state = w.next();
    if (is_word(state, "OFF")) return LineKind::FilterOff;
    if (!is_word(state, "ON")) return LineKind::Unknown;
    const FilterType *type = filter_type(w.next());
    if (type == nullptr) return LineKind::Unknown;
    bool have_fc = false, have_gain = false, have_q = false;
    double fc = 0.0, gain = 0.0, q = kDefaultQ;
    Span fc_text{}, q_text{};
    while (!w.at_end()) {
        const Span key = w.next();
        Span text;
        if (is_word(key, "Fc") && !have_fc) {
            if (!read_value(w, "Hz", &fc, &fc_text)) return LineKind::Unknown;
            have_fc = true;
        } else if (is_word(key, "Gain") && !have_gain) {
            if (!read_value(w, "dB", &gain, &text)) return LineKind::Unknown;
            have_gain = true;
        } else if (is_word(key, "Q") && !have_q) {
            if (!read_value(w, nullptr, &q, &q_text)) return LineKind::Unknown;
            have_q = true;
        } else {
            return LineKind::Unknown;
        }
    }
    if (!have_fc || (type->needs_gain && !have_gain) || (type->needs_q && !have_q))
        return LineKind::Unknown;
    if (!(fc > 0.0)) {
        std::snprintf(reason, sizeof reason, "line %d: Fc %.*s is not above 0 Hz",
                      static_cast<int>(line), static_cast<int>(fc_text.n), fc_text.p);
        return LineKind::Refused;
    }
    if (!(q >= kMinQ && q <= kMaxQ)) {
        std::snprintf(reason, sizeof reason, "line %d: Q %.*s is outside 0.1..40",
                      static_cast<int>(line), static_cast<int>(q_text.n), q_text.p);
        return LineKind::Refused;
    }
    *band = {type->type, fc, q, gain};
    return LineKind::Filter;
}

// Reads one line. A filter goes into `band`, a preamp into `preamp_db`.
LineKind read_line(Span line, int32_t number, BandSetting *band, double *preamp_db,
                   char (&reason)[kParametricReasonBytes]) {
    Words w{line.p, line.p + line.n};
    const Span first = w.next();
    if (first.n == 0) return LineKind::Blank;
    if (first.p[0] == '#') return LineKind::Blank;
    if (is_word(first, "Preamp:")) return read_preamp(w, preamp_db);
    if (is_word(first, "Filter:")) return read_filter(w, number, band, reason);
    if (!is_word(first, "Filter")) return LineKind::Unknown;
    // "Filter <n>:", the number only a label.
    const Span label = w.next();
    if (label.n < 2 || label.p[label.n - 1] != ':') return LineKind::Unknown;
    for (std::size_t i = 0; i + 1 < label.n; ++i)
        if (!is_digit(label.p[i])) return LineKind::Unknown;
    return read_filter(w, number, band, reason);
}

// Writes `x` with `digits` decimals in fixed-point or in the exponent form,
// in the C locale's notation whatever the locale. Returns the length.
std::size_t print_number(double x, bool fixed, int digits, char *out, std::size_t cap) {
    std::snprintf(out, cap, fixed ? "%.*f" : "%.*e", digits, x);
    const Span dp = decimal_point();
    char *at = dp.n == 1 && dp.p[0] == '.' ? nullptr : std::strstr(out, dp.p);
    if (at != nullptr) {
        *at = '.';
        std::memmove(at + 1, at + dp.n, std::strlen(at + dp.n) + 1);
    }
    return std::strlen(out);
}

// Writes `x` with the fewest digits that read back to the same bits:
// fixed-point for the magnitudes a band has, the exponent form otherwise
// (17 significant digits always read back). Returns the length.
std::size_t write_number(double x, char *out, std::size_t cap) {
    const double ax = std::fabs(x);
    const bool fixed = ax == 0.0 || (ax >= 1e-3 && ax < 1e15);
    for (int digits = 0; digits <= (fixed ? 20 : 16); ++digits) {
        const Span text{out, print_number(x, fixed, digits, out, cap)};
        double back = 0.0;
        bool overflow = false;
        if (read_number(text, &back, &overflow) && !overflow &&
            std::memcmp(&back, &x, sizeof x) == 0)
            return text.n;
    }
    return print_number(x, false, 16, out, cap);
}

constexpr const char *kTypeNames[kBandTypes] = {"PK", "LSC", "HSC", "LP", "HP"};

bool is_default_band(const BandSetting &band, int b) {
    const BandSetting d = default_band(b);
    return band.type == d.type && std::memcmp(&band.freq_hz, &d.freq_hz, sizeof(double)) == 0 &&
           std::memcmp(&band.q, &d.q, sizeof(double)) == 0 &&
           std::memcmp(&band.gain_db, &d.gain_db, sizeof(double)) == 0;
}

// A write position in a fixed buffer.
struct Out {
    char *pos;
    std::size_t left;

    void put(const char *s) {
        const int n = std::snprintf(pos, left, "%s", s);
        advance(n);
    }
    void put_number(double x) {
        char number[kMaxNumberChars];
        write_number(x, number, sizeof number);
        put(number);
    }
    void advance(int n) {
        const std::size_t step = n < 0 ? 0 : static_cast<std::size_t>(n);
        const std::size_t moved = step < left ? step : left - 1;
        pos += moved;
        left -= moved;
    }
};

} // namespace

bool parse_parametric(const char *text, ParametricLayout &layout,
                      char (&reason)[kParametricReasonBytes]) noexcept {
    std::size_t length = 0;
    while (length < kParametricMaxBytes && text[length] != '\0') ++length;
    if (length == kParametricMaxBytes) {
        std::snprintf(reason, sizeof reason, "text of %zu bytes or more", kParametricMaxBytes);
        return false;
    }
    for (int b = 0; b < kBands; ++b) layout.band[b] = default_band(b);
    layout.preamp_db = 0.0;
    layout.unknown_lines = 0;
    const char *p = text, *const end = text + length;
    if (length >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3; // a byte-order mark
    int32_t active = 0, filters = 0;
    for (int32_t number = 1; p < end; ++number) {
        const char *newline =
            static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char *line_end = newline != nullptr ? newline : end;
        const Span line{p, static_cast<std::size_t>(line_end - p)};
        p = newline != nullptr ? newline + 1 : end;
        BandSetting band{};
        double db = 0.0;
        switch (read_line(line, number, &band, &db, reason)) {
        case LineKind::Blank:
            break;
        case LineKind::Preamp:
            layout.preamp_db += db;
            break;
        case LineKind::Filter:
            if (active < kBands) layout.band[active] = band;
            ++active;
            ++filters;
            break;
        case LineKind::FilterOff:
            ++filters;
            break;
        case LineKind::Unknown:
            if (layout.unknown_lines < kParametricMaxNotes)
                layout.unknown[layout.unknown_lines] = {number, line.p, line.n};
            ++layout.unknown_lines;
            break;
        case LineKind::Refused:
            return false;
        }
    }
    if (active > kBands) {
        std::snprintf(reason, sizeof reason, "%d active filters, at most %d",
                      static_cast<int>(active), kBands);
        return false;
    }
    if (filters == 0) {
        std::snprintf(reason, sizeof reason, "no filter");
        return false;
    }
    return true;
}

void warn_unknown_lines(const ParametricLayout &layout) noexcept {
    const int32_t kept =
        layout.unknown_lines < kParametricMaxNotes ? layout.unknown_lines : kParametricMaxNotes;
    for (int32_t i = 0; i < kept; ++i) {
        const ParametricLine &l = layout.unknown[i];
        char quoted[kQuotedBytes + 4];
        std::size_t n = l.length < kQuotedBytes ? l.length : kQuotedBytes;
        while (n > 0 && is_blank(l.start[n - 1])) --n;
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(l.start[k]);
            quoted[k] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        std::strcpy(quoted + n, l.length > kQuotedBytes ? "..." : "");
        char warning[kWarningBytes];
        std::snprintf(warning, sizeof warning, "parametric line %d not understood: %s",
                      static_cast<int>(l.number), quoted);
        qv_warn(warning);
    }
}

void format_parametric(const BandSetting (&band)[kBands], double preamp_db,
                       char (&text)[kParametricTextBytes]) noexcept {
    Out out{text, sizeof text};
    text[0] = '\0';
    out.put("Preamp: ");
    out.put_number(preamp_db);
    out.put(" dB\n");
    int last = 0;
    for (int b = 0; b < kBands; ++b)
        if (!is_default_band(band[b], b)) last = b;
    for (int b = 0; b <= last; ++b) {
        const BandSetting &s = band[b];
        char head[32];
        std::snprintf(head, sizeof head, "Filter %d: ON %s Fc ", b + 1, kTypeNames[s.type]);
        out.put(head);
        out.put_number(s.freq_hz);
        out.put(" Hz");
        const bool pass = s.type == kLowPass || s.type == kHighPass;
        const double plus_zero = 0.0;
        if (!pass || std::memcmp(&s.gain_db, &plus_zero, sizeof plus_zero) != 0) {
            out.put(" Gain ");
            out.put_number(s.gain_db);
            out.put(" dB");
        }
        out.put(" Q ");
        out.put_number(s.q);
        out.put("\n");
    }
}

} // namespace qv::eq
