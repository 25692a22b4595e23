/*
 * eq_choice.h - the equalizer setting chosen on the command line.
 *
 * `qv eq` and `qv curve` take the same choice: a preset (--preset NAME), band
 * gains (--gain BAND=DB, repeatable), or both, in which case the gains are
 * applied on top of the preset's and the equalizer ends up at "PS_custom",
 * as the library does for any gain change.
 */
#ifndef QV_EQ_CHOICE_H
#define QV_EQ_CHOICE_H

#include <string>
#include <vector>

namespace qvtool {

struct EqChoice {
    std::string preset;             /* empty when --preset was not given */
    std::vector<std::string> gains; /* the BAND=DB texts, in command-line order */
};

/* Puts the equalizer into the chosen setting: the preset first ("PS_none"
 * when neither a preset nor a gain is given), then each gain. Throws Failure
 * with the library's error text for an unknown preset, band or bad gain. */
void apply_eq_choice(const EqChoice &choice);

/* Why a --gain text is no BAND=DB assignment (its form, a band that is
 * neither an index nor a centre in Hz, a DB that is NaN or named infinite),
 * or "" when it is one. A finite DB too large for a double is one: it is
 * clamped like any gain beyond the range. */
std::string gain_assignment_error(const std::string &assignment);

/* The name of the preset the choice leaves selected: the given preset, or
 * "PS_custom" once any gain is given, or "PS_none". */
std::string eq_choice_name(const EqChoice &choice);

} // namespace qvtool

#endif
