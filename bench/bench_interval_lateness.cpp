// Wake-up lateness of ZRN_WaitForNextInterval: how long after each deadline the call
// returns, over many intervals. The anchor is the operating system's own absolute sleep
// (std::this_thread::sleep_until on the same monotonic clock) with the same deadlines.
//
//   zrn_bench_interval_lateness [interval_us=1000] [count=10000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "CorvaneM.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Summary {
    double median, p90, p99, max;
    long skipped;
};

Summary Summarise(std::vector<double> lateUs, long skipped) {
    std::sort(lateUs.begin(), lateUs.end());
    auto at = [&](double q) { return lateUs[static_cast<size_t>(q * (lateUs.size() - 1))]; };
    return {at(0.5), at(0.9), at(0.99), lateUs.back(), skipped};
}

void Print(const char* what, const Summary& s) {
    std::printf("%-40s median %7.1f us  p90 %7.1f us  p99 %7.1f us  max %8.1f us  skipped %ld\n",
                what, s.median, s.p90, s.p99, s.max, s.skipped);
}

double MicrosLate(Clock::time_point now, Clock::time_point deadline) {
    return std::chrono::duration<double, std::micro>(now - deadline).count();
}

Summary MeasureLibrary(int intervalUs, int count) {
    const int handle = 1;
    std::vector<double> late;
    late.reserve(count);
    long skippedTotal = 0;
    if (ZRN_StartInterval(handle, intervalUs) != 0) std::exit(1);
    // Taken just after the start: deadlines computed from it are at most a few hundred ns
    // later than the library's, so lateness is if anything under-stated by that much.
    const Clock::time_point start = Clock::now();
    long boundary = 0;
    for (int i = 0; i < count; ++i) {
        int skipped = 0;
        if (ZRN_WaitForNextInterval(handle, &skipped) != 0) std::exit(1);
        const Clock::time_point now = Clock::now();
        boundary += 1 + skipped;
        skippedTotal += skipped;
        late.push_back(MicrosLate(now, start + std::chrono::microseconds(intervalUs) * boundary));
    }
    ZRN_CleanInterval(handle);
    return Summarise(late, skippedTotal);
}

Summary MeasureSleepUntil(int intervalUs, int count) {
    std::vector<double> late;
    late.reserve(count);
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= count; ++i) {
        const Clock::time_point deadline = start + std::chrono::microseconds(intervalUs) * i;
        std::this_thread::sleep_until(deadline);
        late.push_back(MicrosLate(Clock::now(), deadline));
    }
    return Summarise(late, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const int intervalUs = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    if (intervalUs <= 0 || count <= 0) {
        std::fprintf(stderr, "usage: %s [interval_us>0] [count>0]\n", argv[0]);
        return 2;
    }
    std::printf("%d intervals of %d us\n", count, intervalUs);
    Print("ZRN_WaitForNextInterval", MeasureLibrary(intervalUs, count));
    Print("anchor: std::this_thread::sleep_until", MeasureSleepUntil(intervalUs, count));
    return 0;
}
