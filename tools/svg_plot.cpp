/*
 * svg_plot.cpp - the SVG drawing of an equalizer curve.
 *
 * All coordinates are computed here in pixels of a fixed 880 x 460 view box;
 * the image scales with its container. Numbers are printed through snprintf,
 * which ignores the user's locale, with two decimals (one along the curve,
 * a tenth of a pixel being finer than any screen shows).
 */
#include "svg_plot.h"

#include "qveq.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace qvtool {
namespace {

constexpr double k_width = 880.0;
constexpr double k_height = 460.0;

const char *const k_style = R"(  <style>
    text { font-family: system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", Helvetica, Arial, sans-serif; fill: #374151; }
    .title { font-size: 21px; font-weight: 600; fill: #111827; }
    .subtitle { font-size: 13px; fill: #6b7280; }
    .tick { font-size: 12px; fill: #6b7280; }
    .axis { font-size: 13px; fill: #4b5563; }
    .band { font-size: 11px; fill: #b45309; }
    .gain { font-size: 11px; font-weight: 600; fill: #92400e; }
    .grid { stroke: #e5e7eb; stroke-width: 1; }
    .grid-minor { stroke: #f1f3f5; stroke-width: 1; }
    .zero { stroke: #6b7280; stroke-width: 1.2; }
    .frame { fill: none; stroke: #d1d5db; stroke-width: 1; }
    .marker { stroke: #f59e0b; stroke-width: 1.2; stroke-dasharray: 4 4; opacity: 0.8; }
    .marker-shelf { stroke: #0d9488; stroke-width: 1.4; opacity: 0.8; }
    .marker-pass { stroke: #7c3aed; stroke-width: 1.4; stroke-dasharray: 8 3 2 3; opacity: 0.8; }
    .side-shelf { fill: #0d9488; fill-opacity: 0.35; }
    .side-pass { fill: url(#stopband); }
    .band-shelf { font-size: 11px; font-weight: 600; fill: #0f766e; }
    .band-pass { font-size: 11px; font-weight: 600; fill: #6d28d9; }
    .dot-shelf { fill: #ffffff; stroke: #0d9488; stroke-width: 2; }
    .dot-pass { fill: #ffffff; stroke: #7c3aed; stroke-width: 2; }
    .inactive { font-size: 12px; fill: #9ca3af; }
    .inactive-marker { stroke: #9ca3af; stroke-width: 1.2; stroke-dasharray: 2 3; }
    .curve { fill: none; stroke: #2563eb; stroke-width: 2.6; stroke-linejoin: round; stroke-linecap: round; }
    .area { fill: #2563eb; fill-opacity: 0.10; stroke: none; }
    .dot { fill: #ffffff; stroke: #2563eb; stroke-width: 2; }
  </style>
)";

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

std::string escape_xml(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

/* "400", "1.5k", "20k" */
std::string hz_label(double hz) {
    return hz < 1000.0 ? format("%g", hz) : format("%gk", hz / 1000.0);
}

/* "+6", "0", "−6" (with a real minus sign). */
std::string db_label(double db) {
    if (db > 0.0) return format("+%g", db);
    if (db < 0.0) return format("\u2212%g", -db);
    return "0";
}

/* The vertical scale: symmetric about 0 dB, at least ±6 dB, with a round
 * step that gives at most five grid lines on each side, and headroom above
 * the largest value for the band labels along the top. */
struct DbScale {
    double limit;
    double step;
};

bool is_shelf(int32_t type) { return type == QVEQ_BAND_LOW_SHELF || type == QVEQ_BAND_HIGH_SHELF; }
bool is_pass(int32_t type) { return type == QVEQ_BAND_LOW_PASS || type == QVEQ_BAND_HIGH_PASS; }

/* A pass filter's stopband falls towards -200 dB (the response's floor);
 * with one in the cascade the curve counts for the scale only down to
 * k_stopband_shown_db, and dives below the frame from there. */
constexpr double k_stopband_shown_db = 12.0;

DbScale db_scale(const CurvePlot &plot) {
    bool pass = false;
    for (const BandMark &b : plot.bands) pass = pass || is_pass(b.type);
    double largest = 0.0;
    for (const CurvePoint &p : plot.curve)
        if (std::isfinite(p.db))
            largest = std::max(largest, pass ? std::min(std::fabs(p.db), k_stopband_shown_db)
                                             : std::fabs(p.db));
    for (const BandMark &b : plot.bands)
        if (b.active) largest = std::max(largest, std::fabs(b.gain_db));
    double wanted = std::max(6.0, largest * 1.3);
    double step = 2.0;
    for (double candidate : {2.0, 3.0, 6.0, 10.0, 20.0, 30.0, 60.0}) {
        step = candidate;
        if (std::ceil(wanted / step) <= 5.0) break;
    }
    return {step * std::ceil(wanted / step), step};
}

/* Maps frequency and dB into the plot area. */
struct Frame {
    double left, top, width, height;
    double low_hz, high_hz, limit_db;

    double x(double hz) const {
        return left + width * std::log(hz / low_hz) / std::log(high_hz / low_hz);
    }
    double y(double db) const {
        double clamped = std::max(-limit_db, std::min(limit_db, db));
        return top + height * (limit_db - clamped) / (2.0 * limit_db);
    }
    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

void draw_frequency_grid(std::string &svg, const Frame &f) {
    for (double decade = 10.0; decade <= f.high_hz; decade *= 10.0) {
        for (int m = 1; m <= 9; ++m) {
            double hz = m * decade;
            if (hz < f.low_hz || hz > f.high_hz) continue;
            bool major = m == 1 || m == 2 || m == 5;
            double x = f.x(hz);
            svg +=
                format("  <line class=\"%s\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n",
                       major ? "grid" : "grid-minor", x, f.top, x, f.bottom());
            if (major)
                svg += format("  <text class=\"tick\" x=\"%.2f\" y=\"%.2f\" "
                              "text-anchor=\"middle\">%s</text>\n",
                              x, f.bottom() + 18.0, hz_label(hz).c_str());
        }
    }
    svg += format("  <text class=\"axis\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">"
                  "Frequency (Hz)</text>\n",
                  f.left + f.width / 2.0, f.bottom() + 40.0);
}

void draw_db_grid(std::string &svg, const Frame &f, const DbScale &scale) {
    for (double db = -scale.limit; db <= scale.limit + 1e-9; db += scale.step) {
        double y = f.y(db);
        if (db != 0.0)
            svg +=
                format("  <line class=\"grid\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n",
                       f.left, y, f.right(), y);
        svg +=
            format("  <text class=\"tick\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n",
                   f.left - 8.0, y + 4.0, db_label(db).c_str());
    }
    double middle = f.top + f.height / 2.0;
    svg += format("  <text class=\"axis\" transform=\"translate(%.2f %.2f) rotate(-90)\" "
                  "text-anchor=\"middle\">Response (dB)</text>\n",
                  f.left - 44.0, middle);
}

/* The side of its frequency a band acts on: a low shelf lifts or cuts below
 * it, a high pass cuts below it; the others act above it. */
bool acts_below(int32_t type) { return type == QVEQ_BAND_LOW_SHELF || type == QVEQ_BAND_HIGH_PASS; }

/* "LS +6", "HP", or the gain alone for a peak. */
std::string band_label(const BandMark &b) {
    switch (b.type) {
    case QVEQ_BAND_LOW_SHELF:
        return "LS " + db_label(b.gain_db);
    case QVEQ_BAND_HIGH_SHELF:
        return "HS " + db_label(b.gain_db);
    case QVEQ_BAND_LOW_PASS:
        return "LP";
    case QVEQ_BAND_HIGH_PASS:
        return "HP";
    default:
        return db_label(b.gain_db);
    }
}

/* A line at each band's frequency, labelled with the frequency and the band's
 * gain along the top of the plot area: dashed for a peak's centre; solid for
 * a shelf's corner and dash-dotted for a pass's, each with a strip below the
 * labels over the side the band acts on (tinted for a shelf, hatched for the
 * stopband of a pass, one row lower so that the two never cover each other)
 * and its type before the gain. */
void draw_band_markers(std::string &svg, const Frame &f, const CurvePlot &plot) {
    for (const BandMark &b : plot.bands) {
        if (!b.active) continue;
        double line_x = f.x(b.center_hz);
        const bool shelf = is_shelf(b.type), pass = is_pass(b.type);
        const char *kind = shelf ? "-shelf" : pass ? "-pass" : "";
        svg += format("  <line class=\"marker%s\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" "
                      "y2=\"%.2f\"/>\n",
                      kind, line_x, f.top + 34.0, line_x, f.bottom());
        if (shelf || pass) {
            double from = acts_below(b.type) ? f.left : line_x;
            double to = acts_below(b.type) ? line_x : f.right();
            svg += format("  <rect class=\"side%s\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                          "height=\"6\"/>\n",
                          kind, from, f.top + (shelf ? 34.0 : 41.0), std::max(0.0, to - from));
        }
        /* A centre close to Nyquist keeps its labels inside the frame. */
        double x = std::min(line_x, f.right() - 14.0);
        svg += format(
            "  <text class=\"band\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n", x,
            f.top + 14.0, hz_label(b.center_hz).c_str());
        svg += format("  <text class=\"%s\" x=\"%.2f\" y=\"%.2f\" "
                      "text-anchor=\"middle\">%s</text>\n",
                      shelf  ? "band-shelf"
                      : pass ? "band-pass"
                             : "gain",
                      x, f.top + 28.0, band_label(b).c_str());
    }
}

/* Bands at or above Nyquist have no place on the axis: a grey dotted line at
 * Nyquist, and a grey note at the top right, beside the title, lists them
 * with their gains. */
void draw_inactive_bands(std::string &svg, const Frame &f, const CurvePlot &plot) {
    std::string list;
    for (const BandMark &b : plot.bands)
        if (!b.active && passes_beyond_nyquist(b.type))
            list += (list.empty() ? "" : " \u00b7 ") + format("%g Hz ", b.center_hz) +
                    db_label(b.gain_db) + " dB";
    if (list.empty()) return;
    double x = f.right() - 1.0;
    svg += format("  <line class=\"inactive-marker\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" "
                  "y2=\"%.2f\"/>\n",
                  x, f.top, x, f.bottom());
    svg += format("  <text class=\"inactive\" x=\"%.2f\" y=\"28\" text-anchor=\"end\">"
                  "Inactive, at or above %g Hz:</text>\n",
                  f.right(), plot.nyquist_hz);
    svg +=
        format("  <text class=\"inactive\" x=\"%.2f\" y=\"44\" text-anchor=\"end\">", f.right()) +
        list + "</text>\n";
}

void draw_curve(std::string &svg, const Frame &f, const CurvePlot &plot) {
    std::string line;
    for (const CurvePoint &p : plot.curve) {
        double db = std::isfinite(p.db) ? p.db : 0.0;
        line += format("%s%.1f,%.1f", line.empty() ? "M" : " L", f.x(p.hz), f.y(db));
    }
    double zero = f.y(0.0);
    svg += "  <path class=\"area\" d=\"" + line +
           format(" L%.2f,%.2f L%.2f,%.2f Z\"/>\n", f.x(plot.curve.back().hz), zero,
                  f.x(plot.curve.front().hz), zero);
    svg += format("  <line class=\"zero\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n",
                  f.left, zero, f.right(), zero);
    svg += "  <path class=\"curve\" d=\"" + line + "\"/>\n";
    /* A peak's dot is round, a shelf's square, a pass's a diamond. */
    for (const BandMark &b : plot.bands) {
        if (!b.active) continue;
        double x = f.x(b.center_hz), y = f.y(b.response_db);
        if (is_shelf(b.type))
            svg += format("  <rect class=\"dot-shelf\" x=\"%.2f\" y=\"%.2f\" width=\"8\" "
                          "height=\"8\"/>\n",
                          x - 4.0, y - 4.0);
        else if (is_pass(b.type))
            svg += format("  <path class=\"dot-pass\" d=\"M%.2f,%.2f l5,5 l-5,5 l-5,-5 Z\"/>\n", x,
                          y - 5.0);
        else
            svg += format("  <circle class=\"dot\" cx=\"%.2f\" cy=\"%.2f\" r=\"4\"/>\n", x, y);
    }
}

} // namespace

std::string render_curve_svg(const CurvePlot &plot) {
    DbScale scale = db_scale(plot);
    Frame f{76.0,
            78.0,
            k_width - 76.0 - 28.0,
            k_height - 78.0 - 62.0,
            k_curve_low_hz,
            plot.nyquist_hz,
            scale.limit};
    std::string svg;
    svg += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                  "viewBox=\"0 0 %.0f %.0f\" role=\"img\">\n",
                  k_width, k_height, k_width, k_height);
    svg += "  <title>" + escape_xml(plot.title) + " equalizer curve</title>\n";
    svg += k_style;
    svg += "  <defs><pattern id=\"stopband\" width=\"6\" height=\"6\" "
           "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
           "<rect width=\"3\" height=\"6\" fill=\"#7c3aed\" fill-opacity=\"0.45\"/>"
           "</pattern></defs>\n";
    svg += format("  <rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" rx=\"10\" "
                  "fill=\"#ffffff\"/>\n",
                  k_width, k_height);
    svg += format("  <text class=\"title\" x=\"%.2f\" y=\"34\">", f.left) + escape_xml(plot.title) +
           "</text>\n";
    svg += format("  <text class=\"subtitle\" x=\"%.2f\" y=\"56\">", f.left) +
           escape_xml(plot.subtitle) + "</text>\n";
    svg += format("  <clipPath id=\"plot-area\"><rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                  "height=\"%.2f\"/></clipPath>\n",
                  f.left, f.top, f.width, f.height);
    draw_db_grid(svg, f, scale);
    draw_frequency_grid(svg, f);
    draw_band_markers(svg, f, plot);
    svg += "  <g clip-path=\"url(#plot-area)\">\n";
    draw_curve(svg, f, plot);
    svg += "  </g>\n";
    draw_inactive_bands(svg, f, plot);
    svg +=
        format("  <rect class=\"frame\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/>\n",
               f.left, f.top, f.width, f.height);
    svg += "</svg>\n";
    return svg;
}

} // namespace qvtool
