/*
 * eq_choice.cpp - parse --preset and --gain and hand them to the equalizer.
 *
 * A band is named by its index (0..7) or by its centre frequency in Hz
 * ("1500"): the two ranges do not overlap, so either spelling is accepted.
 * Everything a BAND=DB text can be judged on alone (its form, the band, a
 * DB that is no finite number) is judged while the command line is parsed,
 * so that a bad one is a usage error like any other option's.
 */
#include "eq_choice.h"

#include "qv_tool.h"
#include "qveq.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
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

} // namespace

void apply_eq_choice(const EqChoice &choice) {
    std::string preset = choice.preset.empty() ? "PS_none" : choice.preset;
    if (qveq_set_preset(preset.c_str()) != OK)
        throw Failure("--preset " + preset + ": " + qveq_last_error() + " (qv presets lists them)");
    for (const std::string &assignment : choice.gains) apply_gain(assignment);
    report_library_warnings();
}

std::string gain_assignment_error(const std::string &assignment) {
    int32_t band = 0;
    double gain = 0.0;
    return parse_gain(assignment, &band, &gain);
}

std::string eq_choice_name(const EqChoice &choice) {
    if (!choice.gains.empty()) return "PS_custom";
    return choice.preset.empty() ? "PS_none" : choice.preset;
}

} // namespace qvtool
