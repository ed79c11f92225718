// A line chart of stream channels against time, written as a self-contained SVG file.
// Long runs are decimated as they arrive: each of at most kColumns time columns keeps the
// lowest and highest value of every channel, so memory stays bounded and spikes stay visible.
#pragma once

#include <string>
#include <vector>

namespace zrntool {

class SvgPlot {
  public:
    static constexpr long long kColumns = 1000;

    // totalScans: the scans expected, which sets the column width; scans beyond it join the
    // last column.
    SvgPlot(std::vector<std::string> channels, double scanRate, long long totalScans);

    // One scan's values in channel order; null (a scan the device skipped) breaks the lines.
    void AddScan(const double* values);

    // Writes the chart; false (with errno set by the failed call) when the file cannot be
    // written.
    bool Write(const std::string& path) const;

  private:
    struct Cell {
        double low = 0;
        double high = 0;
        bool filled = false;
    };
    Cell& At(long long column, size_t channel) {
        return cells_[static_cast<size_t>(column) * channels_.size() + channel];
    }
    const Cell& At(long long column, size_t channel) const {
        return cells_[static_cast<size_t>(column) * channels_.size() + channel];
    }
    std::string Render() const;

    std::vector<std::string> channels_;
    double scanRate_;
    long long scansPerColumn_;
    long long columns_;
    long long scans_ = 0;
    std::vector<Cell> cells_;
};

}  // namespace zrntool
