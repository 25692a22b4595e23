/*
 * curve.cpp - sample the cascade's response on a log frequency axis.
 */
#include "curve.h"

#include "eq_choice.h"
#include "qv_tool.h"
#include "qveq.h"

#include <algorithm>
#include <cmath>

namespace qvtool {
namespace {

constexpr int k_plot_points = 320; /* a point every 2.5 pixels: a smooth line */

std::string signed_db(double db) {
    char text[32];
    db += 0.0; /* a gain of -0 reads as 0 */
    // "%g" writes the minus itself, so only a gain above zero needs an explicit sign: 5 gives
    // "+5", -3.5 gives "-3.5", 0 gives "0".
    std::snprintf(text, sizeof text, db > 0.0 ? "+%g" : "%g", db);
    return text;
}

} // namespace

std::vector<CurvePoint> sample_response(int count) {
    double nyquist = qveq_sample_rate() / 2.0;
    // At 40 Hz or less the log span below would be zero or negative, and the axis would not rise.
    if (!(nyquist > k_curve_low_hz))
        throw Failure("--rate " + std::to_string(qveq_sample_rate()) +
                      ": half the rate must be above 20 Hz to draw a curve");
    // Two points are the least that hold both ends; this also keeps a negative count from becoming
    // a huge size in reserve().
    if (count < 2) count = 2;
    std::vector<CurvePoint> points;
    points.reserve(static_cast<std::size_t>(count));
    double span = std::log(nyquist / k_curve_low_hz);
    for (int i = 0; i < count; ++i) {
        // Equal steps in the exponent give equal frequency ratios: at 48000 Hz with 3 points, 20,
        // about 692.8 and 24000. The last point is set directly, so rounding in exp() cannot push
        // it past Nyquist.
        double hz = i == count - 1 ? nyquist : k_curve_low_hz * std::exp(span * i / (count - 1));
        points.push_back({hz, qveq_response_db(hz)});
    }
    return points;
}

CurvePlot make_curve_plot(const std::string &name) {
    CurvePlot plot;
    plot.title = name;
    plot.nyquist_hz = qveq_sample_rate() / 2.0;
    plot.curve = sample_response(k_plot_points);
    std::string gains;
    for (int32_t b = 0; b < qveq_band_count(); ++b) {
        double center = qveq_band_center_hz(b);
        gains += (b ? " " : "") + signed_db(qveq_get_gain(b));
        // A band exactly at Nyquist is inactive too. Its response is not queried, and the 0.0
        // stored instead means nothing unless `active` is set.
        bool active = center < plot.nyquist_hz;
        plot.bands.push_back({center, qveq_band_type(b), qveq_get_gain(b),
                              active ? qveq_response_db(center) : 0.0, active});
    }
    plot.subtitle =
        std::to_string(qveq_sample_rate()) + " Hz sample rate \u00b7 band gains " + gains + " dB" +
        (qveq_preamp_db() != 0.0 ? " \u00b7 preamp " + signed_db(qveq_preamp_db()) + " dB" : "");
    return plot;
}

double response_peak_db() { return qveq_peak_gain_db(); }

// A peak of 6.5 dB gives -6.5; a peak of -2 dB gives 0, so the result never boosts.
double auto_preamp_db() { return std::min(0.0, -response_peak_db()) + 0.0; }

bool passes_beyond_nyquist(int32_t type) {
    return type != QVEQ_BAND_LOW_SHELF && type != QVEQ_BAND_HIGH_PASS;
}

// Uses the same bound as `active` in make_curve_plot, but leaves out low shelves and high passes,
// so a band can be inactive in the plot and absent here.
std::vector<int32_t> inactive_bands() {
    std::vector<int32_t> bands;
    for (int32_t b = 0; b < qveq_band_count(); ++b)
        if (!(qveq_band_center_hz(b) < qveq_sample_rate() / 2.0) &&
            passes_beyond_nyquist(qveq_band_type(b)))
            bands.push_back(b);
    return bands;
}

std::string inactive_band_text() {
    std::vector<int32_t> bands = inactive_bands();
    std::string text;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        // The last separator is " and ", earlier ones are commas: "A, B and C".
        if (i > 0) text += i + 1 == bands.size() ? " and " : ", ";
        char band[64];
        std::snprintf(band, sizeof band, "%g Hz (%s dB)", qveq_band_center_hz(bands[i]),
                      signed_db(qveq_get_gain(bands[i])).c_str());
        text += band;
    }
    return text;
}

// `points` were sampled earlier, while the rate, bands and preamp are read now; the settings must
// not change in between, or the two tables disagree.
void print_curve_table(std::FILE *out, const std::string &name,
                       const std::vector<CurvePoint> &points) {
    std::fprintf(out, "%s, %d Hz\n%10s %9s\n", name.c_str(), qveq_sample_rate(), "Hz", "dB");
    for (const CurvePoint &p : points) std::fprintf(out, "%10.1f %9.3f\n", p.hz, p.db);
    std::fprintf(out, "\n%4s %-10s %10s %6s %8s\n", "band", "type", "Hz", "Q", "gain dB");
    for (int32_t b = 0; b < qveq_band_count(); ++b) {
        const int32_t type = qveq_band_type(b);
        const bool pass = type == QVEQ_BAND_LOW_PASS || type == QVEQ_BAND_HIGH_PASS;
        // The temporary text from signed_db lives until the end of this call, so its c_str() stays
        // valid while printing.
        std::fprintf(out, "%4d %-10s %10g %6g %8s\n", b, band_type_name(type),
                     qveq_band_center_hz(b), qveq_band_q(b),
                     pass ? "-" : signed_db(qveq_get_gain(b)).c_str());
    }
    if (qveq_preamp_db() != 0.0)
        std::fprintf(out, "preamp %s dB\n", signed_db(qveq_preamp_db()).c_str());
}

} // namespace qvtool
