// zrn stream: streams channels from a device to CSV, with a live progress line on a terminal,
// a summary, and optionally an SVG chart.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "CorvaneM.h"
#include "Device.h"
#include "Output.h"
#include "StreamOutputs.h"
#include "StreamSettings.h"
#include "SvgPlot.h"

namespace zrntool {

namespace {

std::atomic<bool> interrupted{false};
constexpr int kStreamOutEntry = 4800;  // STREAM_OUT0: plays stream-out slot 0 in a scan

// Names or addresses to scan-list addresses (a stream needs no type: the device decides).
int ResolveChannels(const std::vector<std::string>& channels, std::vector<int>* addresses) {
    for (const std::string& channel : channels) {
        char* end = nullptr;
        errno = 0;
        long address = std::strtol(channel.c_str(), &end, 10);
        if (!channel.empty() && *end == '\0' && errno == 0 && address >= 0 && address <= 65535) {
            addresses->push_back(static_cast<int>(address));
            continue;
        }
        int resolved = 0, type = 0;
        int code = ZRN_NameToAddress(channel.c_str(), &resolved, &type);
        if (code != 0) return Fail("channel " + channel, code);
        addresses->push_back(resolved);
    }
    return 0;
}

// What the run saw; lost scans are the dummy scans standing in for those the device skipped,
// and each run of them is one recovery.
struct Tally {
    long long scans = 0;
    long long lost = 0;
    long long recoveries = 0;
    bool inGap = false;
    int deviceBacklog = 0;
    int libraryBacklog = 0;
};

// The CSV: seconds since the first scan, then one column per channel; a skipped scan's
// values are left empty.
class CsvWriter {
  public:
    explicit CsvWriter(FILE* out) : out_(out) {}
    void Header(const std::vector<std::string>& channels) {
        std::fputs("time", out_);
        for (const auto& c : channels) std::fprintf(out_, ",%s", c.c_str());
        std::fputc('\n', out_);
    }
    void Row(double seconds, const double* values, size_t count) {
        std::fprintf(out_, "%.9g", seconds);
        for (size_t i = 0; i < count; ++i) {
            if (values)
                std::fprintf(out_, ",%.9g", values[i]);
            else
                std::fputc(',', out_);
        }
        std::fputc('\n', out_);
    }

  private:
    FILE* out_;
};

// The live line, redrawn in place at most five times a second.
class Progress {
  public:
    Progress() : enabled_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}
    void Show(const Tally& t, bool force) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        std::fprintf(stderr,
                     "\r\033[K%lld scans  %.1f scans/s  device backlog %d  library backlog %d  "
                     "recoveries %lld",
                     t.scans, elapsed > 0 ? t.scans / elapsed : 0.0, t.deviceBacklog,
                     t.libraryBacklog, t.recoveries);
    }
    void End() {
        if (enabled_) std::fputc('\n', stderr);
    }

  private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point last_{};
};

void PrintSummary(const Options& o, FILE* out, const StreamSettings& s, double rate,
                  const Tally& t) {
    if (o.json) {
        std::fprintf(out, "{\"scans\":%lld,\"lost\":%lld,\"recovered\":%lld,\"rate\":%.9g}\n",
                     t.scans, t.lost, t.recoveries, rate);
        return;
    }
    std::fprintf(out, "scans = %lld\nlost = %lld\nrecovered = %lld\nrate = %.9g\n", t.scans, t.lost,
                 t.recoveries, rate);
    if (!s.csvPath.empty()) std::fprintf(out, "csv = %s\n", s.csvPath.c_str());
    if (!s.plotPath.empty()) std::fprintf(out, "plot = %s\n", s.plotPath.c_str());
}

// Reads scans until the count is reached, the user interrupts, or the stream fails; returns
// the library code that ended it (0 when the count was reached).
int ReadScans(int handle, long long total, int scansPerRead, double rate, size_t channels,
              CsvWriter* csv, SvgPlot* plot, Tally* t) {
    std::vector<double> data(static_cast<size_t>(scansPerRead) * channels);
    Progress progress;
    int result = 0;
    while (t->scans < total && !interrupted.load()) {
        int code = ZRN_eStreamRead(handle, data.data(), &t->deviceBacklog, &t->libraryBacklog);
        if (code != 0 && code != ZRNE_STREAM_BURST_COMPLETE) {
            result = code;
            break;
        }
        for (int i = 0; i < scansPerRead && t->scans < total; ++i) {
            const double* scan = &data[static_cast<size_t>(i) * channels];
            // The first channel can never read the dummy value unless the scan was skipped.
            const bool lost = scan[0] == ZRN_DUMMY_VALUE;
            if (lost) {
                ++t->lost;
                if (!t->inGap) ++t->recoveries;
            }
            t->inGap = lost;
            csv->Row(static_cast<double>(t->scans) / rate, lost ? nullptr : scan, channels);
            if (plot) plot->AddScan(lost ? nullptr : scan);
            ++t->scans;
        }
        progress.Show(*t, false);
    }
    progress.Show(*t, true);
    progress.End();
    return result;
}

// The scans of one read: about a twentieth of a second, so that the progress line moves and
// an interrupt is noticed quickly, but never more than the run needs.
int ChooseScansPerRead(const StreamSettings& s, double rate, long long total) {
    if (s.scansPerRead > 0) return s.scansPerRead;
    long long n = static_cast<long long>(rate / 20);
    if (n > total) n = total;
    return static_cast<int>(n < 1 ? 1 : n > 100000 ? 100000 : n);
}

int StreamCommand(const Options& o) {
    StreamSettings s;
    std::string error;
    if (!ParseStreamSettings({o.args.begin() + 1, o.args.end()}, &s, &error)) {
        std::fprintf(stderr, "zrn stream: %s\n", error.c_str());
        return -1;
    }
    std::vector<StreamOutput> outputs(s.outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!ParseStreamOutput(s.outputs[i], s.rate, &outputs[i], &error)) {
            std::fprintf(stderr, "zrn stream: %s\n", error.c_str());
            return -1;
        }
    }
    std::vector<int> addresses, targets;
    if (int status = ResolveChannels(s.channels, &addresses)) return status;
    for (const auto& output : outputs)
        if (int status = ResolveChannels({output.target}, &targets)) return status;
    if (s.streamPort > 0) {
        int code = ZRN_WriteLibraryConfigS(ZRN_STREAM_PORT, s.streamPort);
        if (code != 0) return Fail("setting the stream port", code);
    }
    std::unique_ptr<FILE, int (*)(FILE*)> csvFile(nullptr, std::fclose);
    if (!s.csvPath.empty()) {
        csvFile.reset(std::fopen(s.csvPath.c_str(), "w"));
        if (!csvFile) {
            std::fprintf(stderr, "zrn stream: cannot write %s: %s\n", s.csvPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    FILE* csvOut = csvFile ? csvFile.get() : stdout;
    // With the CSV on standard output, the summary goes to standard error.
    FILE* summaryOut = csvFile ? stdout : stderr;

    int handle = 0;
    int code = OpenDevice(o, s.ident, &handle);
    if (code != 0) return Fail("opening " + s.ident, code);
    const long long expected =
        s.scans > 0 ? s.scans : std::max(1LL, std::llround(s.seconds * s.rate));
    const int scansPerRead = ChooseScansPerRead(s, s.rate, expected);
    // Output n plays in every scan through its scan-list entry STREAM_OUTn, ahead of the
    // inputs, so that an input reading the output sees the value of its own scan.
    std::vector<int> scanList;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::vector<double>& values = outputs[i].values;
        code = ZRN_PeriodicStreamOut(handle, static_cast<int>(i), targets[i], s.rate,
                                     static_cast<int>(values.size()), values.data());
        if (code != 0) {
            ZRN_Close(handle);
            return Fail("output " + outputs[i].target, code);
        }
        scanList.push_back(kStreamOutEntry + static_cast<int>(i));
    }
    scanList.insert(scanList.end(), addresses.begin(), addresses.end());
    double rate = s.rate;
    code = ZRN_eStreamStart(handle, scansPerRead, static_cast<int>(scanList.size()),
                            scanList.data(), &rate);
    if (code != 0 && code != ZRNE_USING_DEFAULT_CALIBRATION) {
        ZRN_Close(handle);
        return Fail("starting the stream", code);
    }
    if (code == ZRNE_USING_DEFAULT_CALIBRATION)
        std::fprintf(stderr,
                     "zrn stream: warning: the device's calibration could not be used; "
                     "nominal constants convert the samples\n");
    const long long total = s.scans > 0 ? s.scans : std::max(1LL, std::llround(s.seconds * rate));

    interrupted.store(false);
    auto previous = std::signal(SIGINT, [](int) { interrupted.store(true); });
    CsvWriter csv(csvOut);
    csv.Header(s.channels);
    std::unique_ptr<SvgPlot> plot;
    if (!s.plotPath.empty()) plot = std::make_unique<SvgPlot>(s.channels, rate, total);
    Tally tally;
    int result =
        ReadScans(handle, total, scansPerRead, rate, addresses.size(), &csv, plot.get(), &tally);
    ZRN_eStreamStop(handle);
    ZRN_Close(handle);
    std::signal(SIGINT, previous);

    int status = 0;
    if (std::fflush(csvOut) != 0 || (csvFile && std::ferror(csvOut))) {
        std::fprintf(stderr, "zrn stream: writing the CSV failed: %s\n", std::strerror(errno));
        status = 1;
    }
    if (plot && !plot->Write(s.plotPath)) {
        std::fprintf(stderr, "zrn stream: cannot write %s: %s\n", s.plotPath.c_str(),
                     std::strerror(errno));
        status = 1;
    }
    PrintSummary(o, summaryOut, s, rate, tally);
    if (result != 0) return Fail("reading the stream", result);
    if (interrupted.load()) std::fprintf(stderr, "zrn stream: interrupted\n");
    return status;
}

const CommandRegistration kStream({"stream", StreamCommand, kStreamUsage, 130});

}  // namespace

}  // namespace zrntool
