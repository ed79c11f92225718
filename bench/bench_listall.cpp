// ZRN_ListAll over a lab network of 1, 8 and 32 simulated K7s: the call's wall time against
// the configured listening window, and the CPU time of this process per device listed.
// Each device count runs in a child in a network namespace of its own (needs root): the lab's
// veths are its only interfaces, so the broadcasts never reach the host's network.
//
// usage: zrn_bench_listall [WINDOW_MS=500] [REPEATS=5]
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "support/NetworkLab.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

int Measure(int devices, int windowMs, int repeats) {
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) return 77;
    char dir[] = "/tmp/zrn-bench-listall-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("ZRN_LIBRARY_DIR", dir, 1);

    // Two subnets, the devices alternating between them.
    std::vector<zrntest::LabDevice> lab;
    for (int i = 0; i < devices; ++i) lab.push_back({"K7", "ethernet", i % 2, 10 + i / 2, {}});
    zrntest::NetworkLab network(2, lab);

    ZRN_WriteLibraryConfigS(ZRN_LISTALL_TIMEOUT_MS_ETHERNET, windowMs);
    ZRN_WriteLibraryConfigS(ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET, 1);
    // ZRN_BENCH_LOG=1: the library logs everything into the temporary directory, kept on failure.
    const bool log = std::getenv("ZRN_BENCH_LOG") != nullptr;
    if (log) {
        ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
        ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
    }
    std::vector<int> serials(ZRN_LIST_ALL_SIZE);
    int found = 0;
    // The first call loads what every later call reuses (constants, threads, the log).
    ZRN_ListAll(ZRN_dtANY, ZRN_ctETHERNET, &found, nullptr, nullptr, serials.data(), nullptr);

    std::vector<double> walls, cpus;
    for (int r = 0; r < repeats; ++r) {
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const int code = ZRN_ListAll(ZRN_dtANY, ZRN_ctETHERNET, &found, nullptr, nullptr,
                                     serials.data(), nullptr);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        if (code != 0 || found != devices) {
            std::fprintf(stderr, "listing failed: code %d, %d of %d found:", code, found, devices);
            for (int i = 0; i < found; ++i) std::fprintf(stderr, " %d", serials[i]);
            std::fprintf(stderr, "\n");
            if (log) std::fprintf(stderr, "log: %s/zrn.log\n", dir);
            return 1;
        }
        walls.push_back(wall);
        cpus.push_back(cpu);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    const double wallMs = walls[walls.size() / 2] * 1000;
    std::printf("%7d  %9d  %12.1f  %9.1f  %+8.1f%%  %18.3f\n", devices, windowMs, wallMs,
                walls.back() * 1000, 100.0 * (wallMs - windowMs) / windowMs,
                cpus[cpus.size() / 2] * 1000 / devices);
    std::fflush(stdout);
    std::string cleanup = std::string("rm -rf ") + dir;
    std::system(cleanup.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int windowMs = argc > 1 ? std::atoi(argv[1]) : 500;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    std::printf("ZRN_ListAll(ANY, ETHERNET), one attempt, %d repeats (median; max)\n", repeats);
    std::printf("devices  window ms  median wall ms  max ms  over window  CPU ms per device\n");
    std::fflush(stdout);
    for (int devices : {1, 8, 32}) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(Measure(devices, windowMs, repeats));
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%d devices: failed (status %d; 77: needs root)\n", devices,
                         status);
            return 1;
        }
    }
    return 0;
}
