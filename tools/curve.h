/*
 * curve.h - the equalizer's response, as a table and as data for a plot.
 *
 * Everything is read through qveq_response_db and the band queries, so it
 * shows the equalizer's current settings exactly as the library designs them.
 */
#ifndef QV_CURVE_H
#define QV_CURVE_H

#include <cstdio>
#include <string>
#include <vector>

namespace qvtool {

struct CurvePoint {
    double hz;
    double db;
};

struct BandMark {
    double center_hz;
    double gain_db;     /* the band's setting */
    double response_db; /* the whole cascade's response at the centre */
};

struct CurvePlot {
    std::string title;    /* the preset's name */
    std::string subtitle; /* rate and gains */
    double nyquist_hz = 0.0;
    std::vector<CurvePoint> curve; /* log-spaced from 20 Hz to Nyquist */
    std::vector<BandMark> bands;   /* the bands whose centre lies below Nyquist */
};

/* The lowest frequency shown: the bottom of the audible range. */
constexpr double k_curve_low_hz = 20.0;

/* `count` frequencies (at least 2) spaced evenly on a log axis from 20 Hz to
 * half the equalizer's sample rate, both ends included, with the response at
 * each. Throws Failure when half the rate is not above 20 Hz. */
std::vector<CurvePoint> sample_response(int count);

/* The plot of the current settings, titled `name`. */
CurvePlot make_curve_plot(const std::string &name);

/* Prints "NAME, RATE Hz", a header and one aligned row per point. */
void print_curve_table(std::FILE *out, const std::string &name,
                       const std::vector<CurvePoint> &points);

} // namespace qvtool

#endif
