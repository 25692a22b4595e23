/*
 * curve.h - the equalizer's response, as a table and as data for a plot.
 *
 * Everything is read through qveq_response_db and the band queries, so it
 * shows the equalizer's current settings exactly as the library designs them.
 */
#ifndef QV_CURVE_H
#define QV_CURVE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvtool {

struct CurvePoint {
    double hz;
    double db;
};

struct BandMark {
    double center_hz;   /* the band's frequency: a peak's centre, a shelf's or pass's corner */
    int32_t type;       /* QVEQ_BAND_* */
    double gain_db;     /* the band's setting */
    double response_db; /* the whole cascade's response at the centre */
    bool active;        /* false when the centre lies at or above Nyquist */
};

struct CurvePlot {
    std::string title;    /* the preset's name */
    std::string subtitle; /* rate and gains */
    double nyquist_hz = 0.0;
    std::vector<CurvePoint> curve; /* log-spaced from 20 Hz to Nyquist */
    std::vector<BandMark> bands;   /* every band; inactive ones at or above Nyquist */
};

/* The lowest frequency shown: the bottom of the audible range. */
constexpr double k_curve_low_hz = 20.0;

/* `count` frequencies (at least 2) spaced evenly on a log axis from 20 Hz to
 * half the equalizer's sample rate, both ends included, with the response at
 * each. Throws Failure when half the rate is not above 20 Hz. */
std::vector<CurvePoint> sample_response(int count);

/* The plot of the current settings, titled `name`. */
CurvePlot make_curve_plot(const std::string &name);

/* The largest response of the bands in dB between 20 Hz and min(20 kHz, half
 * the rate): the library's search, qveq_peak_gain_db(). */
double response_peak_db();

/* The preamp that keeps a full-scale sine from clipping: minus the response's
 * peak, or 0 when the curve nowhere boosts. */
double auto_preamp_db();

/* Whether a band of `type` at or above half the rate passes the signal
 * through (peaking, high shelf, low pass); a low shelf there applies its gain
 * flat and a high pass silences. */
bool passes_beyond_nyquist(int32_t type);

/* The bands at or above half the equalizer's rate that pass the signal
 * through: they cannot act on any frequency the rate holds. */
std::vector<int32_t> inactive_bands();

/* "6200 Hz (+5 dB) and 9600 Hz (0 dB)", or "" when every band is active. */
std::string inactive_band_text();

/* Prints "NAME, RATE Hz", a header and one aligned row per point, then one
 * row per band: its type, frequency, Q and gain. */
void print_curve_table(std::FILE *out, const std::string &name,
                       const std::vector<CurvePoint> &points);

} // namespace qvtool

#endif
