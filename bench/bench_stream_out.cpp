// Aperiodic stream-out against zrn-sim: the application keeps a slot fed through
// ZRN_WriteAperiodicStreamOut while a stream-out-only stream plays it on DAC0, and the run
// reports the device's underflows (goal 0) and the CPU time this process spent per value sent
// (the library's thread and calls; the application's part, filling a block, is a few ns per
// value). The simulator runs in its own process, so its CPU is not counted.
//
//   zrn_bench_stream_out [--rate HZ] [--seconds S] [--block N] [--priority 0|1]
//
// --priority 1 sets ZRN_STREAM_THREADS_PRIORITY_MODE 1 (the writer thread at a real-time
// priority where the process may raise it, as root), the remedy for underflows on a loaded
// machine; --device-buffer sets ZRN_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES (the other
// remedy: more time for the writer to wake up before the device runs dry).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long Field(const std::string& answer, const std::string& key) {
    const size_t at = answer.find(" " + key + " ");
    return at == std::string::npos ? -1 : std::stol(answer.substr(at + key.size() + 2));
}

int Check(int code, const char* what) {
    if (code != 0) {
        char text[256] = {};
        ZRN_ErrorToString(code, text);
        std::fprintf(stderr, "%s: error %d %s\n", what, code, text);
        std::exit(1);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    double rate = 100000, seconds = 10;
    int block = 1000;
    int priority = 0;
    int deviceBuffer = 0;  // the library's default
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rate")
            rate = std::atof(argv[i + 1]);
        else if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--block")
            block = std::atoi(argv[i + 1]);
        else if (option == "--priority")
            priority = std::atoi(argv[i + 1]);
        else if (option == "--device-buffer")
            deviceBuffer = std::atoi(argv[i + 1]);
    }
    char dir[] = "/tmp/zrn-bench-XXXXXX";
    if (!std::getenv("ZRN_LIBRARY_DIR") && mkdtemp(dir)) {
        setenv("ZRN_LIBRARY_DIR", dir, 1);
        std::error_code ignored;
        std::filesystem::copy_file(ZRN_SOURCE_DIR "/data/zrn_constants.json",
                                   std::string(dir) + "/zrn_constants.json", ignored);
    }
    Check(ZRN_WriteLibraryConfigS(ZRN_STREAM_THREADS_PRIORITY_MODE, priority), "priority mode");
    if (deviceBuffer > 0)
        Check(ZRN_WriteLibraryConfigS(ZRN_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES, deviceBuffer),
              "device buffer");
    double bufferBytes = 0;
    Check(ZRN_ReadLibraryConfigS(ZRN_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES, &bufferBytes),
          "device buffer");
    zrntest::SimulatorProcess sim({"--type", "K7", "--udp-port", "none"});
    const auto& device = sim.First();
    int handle = 0;
    const std::string ident = device.address + ":" + std::to_string(device.tcpPort);
    Check(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, ident.c_str(), &handle), "open");

    Check(ZRN_InitializeAperiodicStreamOut(handle, 0, 1000, rate), "stream-out");
    std::vector<double> values(static_cast<size_t>(block));
    long long written = 0;
    int room = 0;
    auto write = [&] {
        for (auto& v : values) v = static_cast<double>(written++ % 1000) / 100.0;
        Check(ZRN_WriteAperiodicStreamOut(handle, 0, block, values.data(), &room), "write");
    };
    // The application stays a fifth of a second ahead of the device.
    const long long lead = static_cast<long long>(rate / 5);
    while (written < lead) write();

    const double cpuBefore = CpuSeconds();
    const int list[] = {4800};
    double actual = rate;
    Check(ZRN_eStreamStart(handle, 1, 1, list, &actual), "stream start");
    const auto start = Clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed >= seconds) break;
        while (written < lead + static_cast<long long>(elapsed * rate)) write();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string slot = sim.Command("stream out 0");
    const double cpu = CpuSeconds() - cpuBefore;
    Check(ZRN_eStreamStop(handle), "stream stop");
    ZRN_Close(handle);

    const long played = Field(slot, "played");
    std::printf("device slot: %s\n", slot.c_str());
    std::printf(
        "rate %.0f values/s for %.1f s, thread priority mode %d, device buffer %.0f bytes: played "
        "%ld underflows %ld\n",
        actual, seconds, priority, bufferBytes, played, Field(slot, "underflows"));
    std::printf("process CPU %.3f s for %lld values written: %.1f ns per value\n", cpu,
                written - lead, 1e9 * cpu / static_cast<double>(written - lead));
    return 0;
}
