/*
 * eq_choice.h - the equalizer setting chosen on the command line.
 *
 * `qv eq` and `qv curve` take the same choice: a preset (--preset NAME) or a
 * parametric text (--parametric FILE), then bands (--band
 * N=TYPE:FREQ:Q[:GAIN], repeatable) and band gains (--gain BAND=DB,
 * repeatable) on top, in that order. Anything but a preset alone leaves the
 * equalizer at "PS_custom", as the library does for any band change.
 */
#ifndef QV_EQ_CHOICE_H
#define QV_EQ_CHOICE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtool {

struct EqChoice {
    std::string preset;             /* empty when --preset was not given */
    std::string parametric;         /* --parametric FILE ("-" for standard input), or empty */
    std::vector<std::string> bands; /* the N=TYPE:FREQ:Q[:GAIN] texts, in command-line order */
    std::vector<std::string> gains; /* the BAND=DB texts, in command-line order */
};

/* The most a parametric text may hold: the library reads at most 65535
 * bytes before its NUL. */
constexpr std::size_t k_parametric_max_bytes = 65535;

/* Puts the equalizer into the chosen setting: the preset or the parametric
 * text first ("PS_none" when there is neither), then each band, then each
 * gain. Throws Failure with the library's error text for an unknown preset,
 * a text that cannot be read or that the library refuses, a bad band or
 * gain. */
void apply_eq_choice(const EqChoice &choice);

/* Why a --gain text is no BAND=DB assignment (its form, a band that is
 * neither an index nor a centre in Hz, a DB that is NaN or named infinite),
 * or "" when it is one. A finite DB too large for a double is one: it is
 * clamped like any gain beyond the range. */
std::string gain_assignment_error(const std::string &assignment);

/* Why a --band text is no N=TYPE:FREQ:Q[:GAIN] setting (its form, a band
 * outside 0..7, an unknown type, a FREQ that is not a finite number above 0,
 * a Q outside 0.1..40, a GAIN that is NaN or named infinite), or "" when it
 * is one. GAIN is 0 when left out; pass filters ignore it. */
std::string band_setting_error(const std::string &setting);

/* The name of a band type (QVEQ_BAND_*) as --band takes it: "peaking",
 * "lowshelf", "highshelf", "lowpass", "highpass"; "?" for another value. */
const char *band_type_name(int32_t type);

/* The name of the preset the choice leaves selected: the given preset, or
 * "PS_custom" once a text, a band or a gain is given, or "PS_none". */
std::string eq_choice_name(const EqChoice &choice);

} // namespace qvtool

#endif
