/*
 * eq_state.cpp - the equalizer's state, constant-initialised (nothing runs
 * at load), and the history resets.
 */
#include "eq_state.h"

#include <cstring>

namespace qv::eq {

EqState g_equalizer = {44100,
                       kPresetNone,
                       false,
                       false,
                       false,
                       {default_band(0), default_band(1), default_band(2), default_band(3),
                        default_band(4), default_band(5), default_band(6), default_band(7)},
                       0.0,
                       1.0,
                       {},
                       {}};

void clear_history(BandFilter (&bands)[kBands]) noexcept {
    for (BandFilter &band : bands) {
        std::memset(band.x1, 0, sizeof band.x1);
        std::memset(band.x2, 0, sizeof band.x2);
        std::memset(band.y1, 0, sizeof band.y1);
        std::memset(band.y2, 0, sizeof band.y2);
    }
}

} // namespace qv::eq
