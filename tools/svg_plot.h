/*
 * svg_plot.h - draw an equalizer curve as a standalone SVG image.
 */
#ifndef QV_SVG_PLOT_H
#define QV_SVG_PLOT_H

#include "curve.h"

#include <string>

namespace qvtool {

/* An SVG document: frequency on a log axis from 20 Hz to Nyquist, response in
 * dB on a symmetric vertical axis with 0 dB marked, the band centres as
 * dashed lines labelled with their gains, the bands at or above Nyquist
 * listed in grey as inactive, and the plot's title on top. The
 * text is self-contained (no scripts, no external fonts or images). */
std::string render_curve_svg(const CurvePlot &plot);

} // namespace qvtool

#endif
