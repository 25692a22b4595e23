/*
 * eq_choice.cpp - parse --preset and --gain and hand them to the equalizer.
 *
 * A band is named by its index (0..7) or by its centre frequency in Hz
 * ("1500"): the two ranges do not overlap, so either spelling is accepted.
 * Everything a BAND=DB text can be judged on alone (its form, the band, a
 * DB that is no finite number) is judged while the command line is parsed,
 * so that a bad one is a usage error like any other option's; the same
 * holds for a --band N=TYPE:FREQ:Q[:GAIN] text. A --parametric file is read
 * when the command runs and judged by the library.
 */
#include "eq_choice.h"

#include "qv_tool.h"
#include "text_input.h"
#include "qveq.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qvtool {
namespace {

/* Parses a whole text as a number; false when anything is left over. */
bool parse_double(const std::string &text, double *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

/* Whether a number's text spells infinity or NaN by name rather than in
 * digits: strtod gives an infinity for both "inf" and an overflowing "1e400". */
bool names_a_non_finite(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find("inf") != std::string::npos || text.find("nan") != std::string::npos;
}

/* The band a band text names: a centre frequency maps to its band, and any
 * other whole number is an index, which the library judges. */
std::string parse_band(const std::string &text, int32_t *band) {
    double value = 0.0;
    if (text.empty()) return "BAND is missing";
    if (!parse_double(text, &value) || value != std::floor(value) || std::fabs(value) > 1e6)
        return "BAND is not a whole number";
    for (int32_t b = 0; b < qveq_band_count(); ++b) {
        if (qveq_band_center_hz(b) == value) {
            *band = b;
            return "";
        }
    }
    *band = static_cast<int32_t>(value);
    if (qveq_band_center_hz(*band) == 0.0) return std::string("no such band: ") + qveq_last_error();
    return "";
}

/* A finite number too large for a double (1e400) is a gain beyond the range
 * like any other: it becomes the largest double of its sign, which the
 * library clamps with its warning. "nan" and "inf" are not gains at all. */
std::string finite_gain(const std::string &text, double *gain) {
    if (std::isnan(*gain) || (std::isinf(*gain) && names_a_non_finite(text)))
        return "DB must be a finite number";
    if (std::isinf(*gain)) *gain = std::copysign(std::numeric_limits<double>::max(), *gain);
    return "";
}

const char *const k_gain_form = "; expected BAND=DB, BAND a band index 0..7 or a centre in Hz "
                                "(400 620 960 1500 2400 3700 6200 9600)";

/* Parses BAND=DB into a band index and a gain; the reason it is none, or "". */
std::string parse_gain(const std::string &assignment, int32_t *band, double *gain) {
    std::string::size_type eq = assignment.find('=');
    if (eq == std::string::npos) return "no '='" + std::string(k_gain_form);
    std::string db = assignment.substr(eq + 1);
    if (!parse_double(db, gain)) return "DB is not a number" + std::string(k_gain_form);
    std::string reason = parse_band(assignment.substr(0, eq), band);
    if (!reason.empty()) return reason + k_gain_form;
    return finite_gain(db, gain);
}

void apply_gain(const std::string &assignment) {
    int32_t band = 0;
    double gain = 0.0;
    std::string reason = parse_gain(assignment, &band, &gain);
    if (!reason.empty()) throw Failure("--gain " + assignment + ": " + reason);
    if (qveq_set_gain(band, gain) != OK)
        throw Failure("--gain " + assignment + ": " + qveq_last_error());
}

/* The band types by the names --band takes, then by the parametric text's
 * short names. */
struct TypeName {
    const char *name;
    int32_t type;
};
constexpr TypeName k_type_names[] = {
    {"peaking", QVEQ_BAND_PEAKING},      {"lowshelf", QVEQ_BAND_LOW_SHELF},
    {"highshelf", QVEQ_BAND_HIGH_SHELF}, {"lowpass", QVEQ_BAND_LOW_PASS},
    {"highpass", QVEQ_BAND_HIGH_PASS},   {"pk", QVEQ_BAND_PEAKING},
    {"lsc", QVEQ_BAND_LOW_SHELF},        {"hsc", QVEQ_BAND_HIGH_SHELF},
    {"lp", QVEQ_BAND_LOW_PASS},          {"hp", QVEQ_BAND_HIGH_PASS},
};

/* The Q range qveq_set_band() takes (qveq.h). */
constexpr double k_min_q = 0.1;
constexpr double k_max_q = 40.0;

const char *const k_band_form =
    "; expected N=TYPE:FREQ:Q[:GAIN], N a band index 0..7, TYPE peaking, lowshelf, "
    "highshelf, lowpass or highpass, e.g. 0=lowshelf:80:0.7:+6";

struct BandSetting {
    int32_t band = 0, type = 0;
    double freq = 0.0, q = 0.0, gain = 0.0;
};

/* Splits at every ':'. */
std::vector<std::string> split_fields(const std::string &text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ':')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

/* Parses N=TYPE:FREQ:Q[:GAIN]; the reason it is none, or "". */
std::string parse_band_setting(const std::string &text, BandSetting *s) {
    std::string::size_type eq = text.find('=');
    if (eq == std::string::npos) return "no '='" + std::string(k_band_form);
    double index = 0.0;
    const std::string n = text.substr(0, eq);
    if (!parse_double(n, &index) || index != std::floor(index) || index < 0.0 ||
        index >= qveq_band_count())
        return "N is no band index 0..7" + std::string(k_band_form);
    s->band = static_cast<int32_t>(index);
    std::vector<std::string> fields = split_fields(text.substr(eq + 1));
    if (fields.size() < 3 || fields.size() > 4)
        return "TYPE:FREQ:Q[:GAIN] has " + std::to_string(fields.size()) + " field" +
               (fields.size() == 1 ? "" : "s") + k_band_form;
    std::string type = fields[0];
    for (char &c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    s->type = -1;
    for (const TypeName &t : k_type_names)
        if (type == t.name) s->type = t.type;
    if (s->type < 0) return "no such TYPE: " + fields[0] + k_band_form;
    if (!parse_double(fields[1], &s->freq) || !std::isfinite(s->freq) || !(s->freq > 0.0))
        return "FREQ must be a frequency in Hz above 0";
    if (!parse_double(fields[2], &s->q) || !(s->q >= k_min_q && s->q <= k_max_q))
        return "Q must be a number from 0.1 to 40";
    if (fields.size() == 4) {
        if (!parse_double(fields[3], &s->gain)) return "GAIN is not a number of dB";
        std::string reason = finite_gain(fields[3], &s->gain);
        if (!reason.empty()) return "GAIN must be a finite number";
    }
    return "";
}

void apply_band(const std::string &text) {
    BandSetting s;
    std::string reason = parse_band_setting(text, &s);
    if (!reason.empty()) throw Failure("--band " + text + ": " + reason);
    if (qveq_set_band(s.band, s.type, s.freq, s.q, s.gain) != OK)
        throw Failure("--band " + text + ": " + qveq_last_error());
}

/* Reads FILE and loads it. The library reads up to a NUL, so a NUL inside
 * (a UTF-16 file) would hide the rest: refused here. */
void apply_parametric(const std::string &file) {
    const std::string label = "--parametric " + input_label(file);
    std::string text;
    try {
        text = read_text_input(file, k_parametric_max_bytes, "a parametric text");
    } catch (const Failure &e) {
        throw Failure("--parametric " + std::string(e.what()));
    }
    if (std::memchr(text.data(), '\0', text.size()) != nullptr)
        throw Failure(label + ": holds a NUL byte (UTF-16?); a parametric text is ASCII or UTF-8");
    if (qveq_load_parametric(text.c_str()) != OK) {
        report_library_warnings();
        throw Failure(label + ": " + qveq_last_error());
    }
}

} // namespace

void apply_eq_choice(const EqChoice &choice) {
    std::string preset = choice.preset.empty() ? "PS_none" : choice.preset;
    if (qveq_set_preset(preset.c_str()) != OK)
        throw Failure("--preset " + preset + ": " + qveq_last_error() + " (qv presets lists them)");
    if (!choice.parametric.empty()) apply_parametric(choice.parametric);
    for (const std::string &setting : choice.bands) apply_band(setting);
    for (const std::string &assignment : choice.gains) apply_gain(assignment);
    report_library_warnings();
}

std::string band_setting_error(const std::string &setting) {
    BandSetting s;
    return parse_band_setting(setting, &s);
}

const char *band_type_name(int32_t type) {
    for (const TypeName &t : k_type_names)
        if (t.type == type) return t.name;
    return "?";
}

std::string gain_assignment_error(const std::string &assignment) {
    int32_t band = 0;
    double gain = 0.0;
    return parse_gain(assignment, &band, &gain);
}

std::string eq_choice_name(const EqChoice &choice) {
    if (!choice.gains.empty() || !choice.bands.empty() || !choice.parametric.empty())
        return "PS_custom";
    return choice.preset.empty() ? "PS_none" : choice.preset;
}

} // namespace qvtool
