/*
 * Collects stream scans into a fixed grid of per-column lowest and highest values and draws them
 * as an SVG line chart. The constructor sizes the grid from the expected scan count, AddScan folds
 * each scan into its time column, and Write renders the chart from the cells and saves it. Both
 * axes get grid lines at round steps, and each channel gets one path and one legend entry.
 */
#include "SvgPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace zrntool {

namespace {

// Chart geometry in pixels: the plotting area sits inside the margins; the legend is right.
constexpr double kWidth = 960, kHeight = 480;
constexpr double kLeft = 80, kRight = 160, kTop = 30, kBottom = 50;
constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;
// Channel c takes colour c mod 8, so a ninth channel repeats the first colour.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// Channel names pass through this before entering the legend text.
std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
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

std::string Number(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// A tick step of 1, 2 or 5 times a power of ten giving about five ticks over span.
double TickStep(double span) {
    // span must be positive for log10. Span 7 gives raw 1.4, power 1 and step 2; span 0.003 gives
    // raw 0.0006 and power 0.0001, and since 0.0006 exceeds 5 × 0.0001 the step is 0.001.
    const double raw = span / 5;
    const double power = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

}  // namespace

SvgPlot::SvgPlot(std::vector<std::string> channels, double scanRate, long long totalScans)
    : channels_(std::move(channels)), scanRate_(scanRate) {
    // 2500 expected scans give 3 scans per column and ceil(2500 / 3) = 834 columns, so columns_
    // never exceeds kColumns; a count of zero or less counts as one scan.
    totalScans = std::max(1LL, totalScans);
    scansPerColumn_ = (totalScans + kColumns - 1) / kColumns;
    columns_ = (totalScans + scansPerColumn_ - 1) / scansPerColumn_;
    cells_.resize(static_cast<size_t>(columns_) * channels_.size());
}

void SvgPlot::AddScan(const double* values) {
    // The column comes from the scan index before it is counted and is clamped, so scans past the
    // expected count fold into the last column. A null scan still advances scans_, keeping later
    // scans at their true time.
    const long long column = std::min(scans_ / scansPerColumn_, columns_ - 1);
    ++scans_;
    if (!values) return;
    for (size_t c = 0; c < channels_.size(); ++c) {
        Cell& cell = At(column, c);
        if (!cell.filled) {
            cell = {values[c], values[c], true};
            continue;
        }
        cell.low = std::min(cell.low, values[c]);
        cell.high = std::max(cell.high, values[c]);
    }
}

std::string SvgPlot::Render() const {
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (const Cell& cell : cells_) {
        if (!cell.filled) continue;
        low = std::min(low, cell.low);
        high = std::max(high, cell.high);
    }
    // With no filled cell the range falls back to -1..1, and a flat signal gets one unit of
    // height; 5% padding then goes on each side, so 0..10 becomes -0.5..10.5.
    if (low > high) low = -1, high = 1;  // nothing arrived: an empty chart
    if (high - low < 1e-9) low -= 0.5, high += 0.5;
    const double pad = (high - low) * 0.05;
    low -= pad;
    high += pad;
    // The time axis runs from the first scan to the last: 1001 scans at 100 Hz give 10 s. The
    // floor of one scan interval keeps x from dividing by zero.
    const double duration = std::max(scans_ - 1, 1LL) / scanRate_;
    auto x = [&](double t) { return kLeft + kPlotWidth * t / duration; };
    auto y = [&](double v) { return kTop + kPlotHeight * (high - v) / (high - low); };

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // Grid and tick labels.
    const double timeStep = TickStep(duration);
    // The small tolerance keeps the final tick when repeated additions of timeStep land just above
    // duration.
    for (double t = 0; t <= duration * (1 + 1e-9); t += timeStep) {
        svg << "<line x1=\"" << Number("%.1f", x(t)) << "\" y1=\"" << kTop << "\" x2=\""
            << Number("%.1f", x(t)) << "\" y2=\"" << kTop + kPlotHeight
            << "\" stroke=\"#ddd\"/>\n<text x=\"" << Number("%.1f", x(t)) << "\" y=\""
            << kTop + kPlotHeight + 18 << "\" text-anchor=\"middle\">" << Number("%g", t)
            << "</text>\n";
    }
    const double valueStep = TickStep(high - low);
    for (double v = std::ceil(low / valueStep) * valueStep; v <= high; v += valueStep) {
        // Accumulated rounding can leave a tick such as -1e-17 near zero; it is labelled 0.
        const double shown = std::fabs(v) < valueStep * 1e-6 ? 0 : v;
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << Number("%.1f", y(v)) << "\" x2=\""
            << kLeft + kPlotWidth << "\" y2=\"" << Number("%.1f", y(v))
            << "\" stroke=\"#ddd\"/>\n<text x=\"" << kLeft - 6 << "\" y=\""
            << Number("%.1f", y(v) + 4) << "\" text-anchor=\"end\">" << Number("%g", shown)
            << "</text>\n";
    }
    svg << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kPlotWidth
        << "\" height=\"" << kPlotHeight << "\" fill=\"none\" stroke=\"black\"/>\n"
        << "<text x=\"" << kLeft + kPlotWidth / 2 << "\" y=\"" << kHeight - 10
        << "\" text-anchor=\"middle\">time (s)</text>\n";

    // One path per channel: each column goes from its lowest to its highest value; a column
    // without values (skipped scans) lifts the pen.
    const long long used = std::min(columns_, (scans_ + scansPerColumn_ - 1) / scansPerColumn_);
    // used counts only the columns reached so far: with 3 scans per column and 10 scans, 4 columns
    // are drawn.
    for (size_t c = 0; c < channels_.size(); ++c) {
        const char* colour = kColours[c % (sizeof kColours / sizeof kColours[0])];
        svg << "<path fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.2\" d=\"";
        bool penDown = false;
        for (long long column = 0; column < used; ++column) {
            const Cell& cell = At(column, c);
            if (!cell.filled) {
                penDown = false;
                continue;
            }
            // Each column is placed at the time of its middle scan, capped at the last scan:
            // column 2 with 3 scans per column sits at scan 7.
            const double mid = std::min(
                static_cast<double>(column * scansPerColumn_) + (scansPerColumn_ - 1) / 2.0,
                static_cast<double>(scans_ - 1));
            const std::string px = Number("%.1f", x(mid / scanRate_));
            // M starts a new subpath after a gap and L continues the line; a column whose low and
            // high differ adds a vertical stroke between them.
            svg << (penDown ? " L" : " M") << px << ',' << Number("%.1f", y(cell.low));
            if (cell.high != cell.low) svg << " L" << px << ',' << Number("%.1f", y(cell.high));
            penDown = true;
        }
        svg << "\"/>\n";
        const double legendY = kTop + 10 + 20 * static_cast<double>(c);
        svg << "<line x1=\"" << kWidth - kRight + 15 << "\" y1=\"" << legendY << "\" x2=\""
            << kWidth - kRight + 40 << "\" y2=\"" << legendY << "\" stroke=\"" << colour
            << "\" stroke-width=\"2\"/>\n<text x=\"" << kWidth - kRight + 46 << "\" y=\""
            << legendY + 4 << "\">" << XmlEscape(channels_[c]) << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

bool SvgPlot::Write(const std::string& path) const {
    const std::string text = Render();
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    // A short write still closes the file, and a failed close also makes the result false.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace zrntool
