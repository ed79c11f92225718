// A deep search over 256 addresses of which one answers: ZRN_OpenS by serial number with the
// broadcast off and the remembered addresses off, so that the deep-search file is the only
// way to the device. The device sits on a subnet behind a router namespace; the other 255
// addresses do not answer (no host, or a closed port). Prints the wall time of the open
// against the open time-out (each address is tried on a thread of its own, so the search
// should take about one time-out, whatever the number of addresses) and this process's CPU
// time per address tried. Runs in a child in a network namespace of its own (needs root).
//
// usage: zrn_bench_deepsearch [OPEN_TIMEOUT_MS=300] [REPEATS=5]
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "support/RoutedLab.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

int Measure(int timeoutMs, int repeats) {
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) return 77;
    char dir[] = "/tmp/zrn-bench-deepsearch-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("ZRN_LIBRARY_DIR", dir, 1);
    zrntest::RoutedLab lab({{"K7", "ethernet", 0, 200, {}}});
    const std::string serial = std::to_string(lab.Devices().at(0).serial);
    const std::string deep = std::string(dir) + "/deep.config";
    std::ofstream(deep) << "10.78.2.0-255 // the far subnet\n";

    ZRN_WriteLibraryConfigS(ZRN_SCAN_INADDR_BROADCAST_ENABLED, 0);
    ZRN_WriteLibraryConfigS(ZRN_AUTO_IPS, 0);
    ZRN_WriteLibraryConfigS(ZRN_ETHERNET_OPEN_TIMEOUT_MS, timeoutMs);
    ZRN_WriteLibraryConfigS(ZRN_WIFI_OPEN_TIMEOUT_MS, timeoutMs);
    ZRN_WriteLibraryConfigS(ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET, 1);
    ZRN_WriteLibraryConfigS(ZRN_LISTALL_NUM_ATTEMPTS_WIFI, 1);
    if (ZRN_WriteLibraryConfigStringS(ZRN_DEEP_SEARCH_FILE, deep.c_str()) != 0) return 1;

    std::vector<double> walls, cpus;
    for (int r = 0; r <= repeats; ++r) {  // the first run loads what later runs reuse
        int handle = 0;
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const int code = ZRN_OpenS("ANY", "ETHERNET", serial.c_str(), &handle);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        if (code != 0) {
            std::fprintf(stderr, "deep search failed: %d\n", code);
            return 1;
        }
        ZRN_CloseAll();
        if (r == 0) continue;
        walls.push_back(wall);
        cpus.push_back(cpu);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    const double wallMs = walls[walls.size() / 2] * 1000;
    std::printf("%15d  %14.1f  %7.1f  %+11.1f%%  %20.3f\n", timeoutMs, wallMs, walls.back() * 1000,
                100.0 * (wallMs - timeoutMs) / timeoutMs, cpus[cpus.size() / 2] * 1000 / 256);
    std::fflush(stdout);
    std::system((std::string("rm -rf ") + dir).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int timeoutMs = argc > 1 ? std::atoi(argv[1]) : 300;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    std::printf(
        "ZRN_OpenS(ANY, ETHERNET, serial) by deep search over 256 addresses, one "
        "answering; %d repeats (median; max)\n",
        repeats);
    std::printf("open timeout ms  median wall ms  max ms  over timeout  CPU ms per address\n");
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(Measure(timeoutMs, repeats));
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed (status %d; 77: needs root)\n", status);
        return 1;
    }
    return 0;
}
