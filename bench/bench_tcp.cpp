// One-register reads over TCP against one zrn-sim on loopback, in one run:
//   raw        the same request and answer bytes as ZRN_eReadAddress, on a bare socket (the
//              transport's limit);
//   libmodbus  modbus_read_registers of one register (what users would pick instead);
//   zrn        ZRN_eReadAddress of one register, end to end through the C interface;
//   names50    ZRN_eReadNames of 50 named registers (one Feedback packet);
//   open       ZRN_Open by IP address (connect and attribute reads), then ZRN_Close;
//   rawopen    its anchor: a bare connect, the same six request/answer exchanges, a close.
// The methods take turns in rounds, so that a change of machine load hits them alike; the
// figures are medians over the rounds, and the ratios are medians of the per-round ratios.
// Beside wall-clock time each method's CPU time (this process's user + system, the simulator
// excluded) is measured: on a loaded machine it moves less than the wall clock.
//
//   zrn_bench_tcp [--rounds R] [--ops N]
//   zrn_bench_tcp --reads N     only N ZRN_eReadAddress calls after one open and 100 warm-up
//                               reads, for a profiler counting a fixed number of calls:
//     valgrind --tool=callgrind --toggle-collect=ZRN_eReadAddress zrn_bench_tcp --reads 2000
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRegister = 2100;  // DIO0_DIRECTION: one 16-bit register

std::unique_ptr<zrntest::SimulatorProcess> gSim;

int ConnectRaw(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("raw connect failed");
    int one = 1;  // as the library's command sockets
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// Feedback read of one register: 12 bytes out, 10 back.
struct RawPingPong {
    int fd;
    uint16_t tid = 0;
    void operator()() {
        ++tid;
        unsigned char request[12] = {static_cast<unsigned char>(tid >> 8),
                                     static_cast<unsigned char>(tid),
                                     0,
                                     0,
                                     0,
                                     6,
                                     1,
                                     76,
                                     0,
                                     kRegister >> 8,
                                     kRegister & 0xFF,
                                     1};
        unsigned char answer[10];
        if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
            ::recv(fd, answer, sizeof answer, MSG_WAITALL) != sizeof answer)
            throw std::runtime_error("raw exchange failed");
    }
};

std::vector<std::string> FiftyNames() {
    std::vector<std::string> names;
    for (int i = 0; i < 14; ++i) names.push_back("AIN" + std::to_string(i));
    for (int i = 0; i < 2; ++i) names.push_back("DAC" + std::to_string(i));
    for (int i = 0; i < 23; ++i) names.push_back("DIO" + std::to_string(i));
    for (int i = 0; i < 8; ++i) names.push_back("SCRATCH" + std::to_string(i));
    names.insert(names.end(), {"UNIT_SERIAL_NUMBER", "FIRMWARE_REVISION", "MODEL_CODE"});
    return names;
}

int Requests() {
    const std::string stats = gSim->Command("stats");  // "ok requests N connections M"
    return std::atoi(stats.c_str() + std::strlen("ok requests "));
}

void Check(int code, const char* what) {
    if (code != 0)
        throw std::runtime_error(std::string(what) + " failed with " + std::to_string(code));
}

struct Method {
    int order;  // place in the report
    std::string name;
    int opsPerRound;
    std::function<void()> op;
    std::vector<double> usPerOp;     // one entry per round
    std::vector<double> cpuUsPerOp;  // one entry per round
};

// This process's user + system time, µs.
double CpuMicroseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double MedianRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
    return Median(ratios);
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in.good() && out.good();
}

int Run(int rounds, int ops) {
    const int port = gSim->First().tcpPort;
    const std::string identifier = "127.0.0.1:" + std::to_string(port);
    // The second device is the one opened and closed: an open of the first would reuse it.
    const std::string other = "127.0.0.1:" + std::to_string(gSim->Devices().at(1).tcpPort);
    int handle = 0;
    Check(ZRN_Open(ZRN_dtK7, ZRN_ctETHERNET, identifier.c_str(), &handle), "ZRN_Open");

    RawPingPong raw{ConnectRaw(port)};
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx || modbus_connect(ctx) != 0) throw std::runtime_error("modbus_connect failed");

    const std::vector<std::string> names = FiftyNames();
    std::vector<const char*> pointers;
    for (const auto& n : names) pointers.push_back(n.c_str());
    std::vector<double> values(names.size());

    std::vector<Method> methods = {
        {0, "raw", ops, std::ref(raw), {}, {}},
        {1,
         "libmodbus",
         ops,
         [&] {
             uint16_t value = 0;
             if (modbus_read_registers(ctx, kRegister, 1, &value) != 1)
                 throw std::runtime_error("modbus_read_registers failed");
         },
         {},
         {}},
        {2,
         "zrn",
         ops,
         [&] {
             double value = 0;
             Check(ZRN_eReadAddress(handle, kRegister, ZRN_UINT16, &value), "ZRN_eReadAddress");
         },
         {},
         {}},
        {3,
         "names50",
         ops / 2,
         [&] {
             int errorAddress = 0;
             Check(ZRN_eReadNames(handle, static_cast<int>(pointers.size()), pointers.data(),
                                  values.data(), &errorAddress),
                   "ZRN_eReadNames");
         },
         {},
         {}},
        {4,
         "open",
         std::max(1, ops / 100),
         [&] {
             int h = 0;
             Check(ZRN_Open(ZRN_dtK7, ZRN_ctETHERNET, other.c_str(), &h), "ZRN_Open");
             Check(ZRN_Close(h), "ZRN_Close");
         },
         {},
         {}},
        {5,
         "rawopen",
         std::max(1, ops / 100),
         [&] {
             // The exchanges of an open: product ID, link, packet size, serial, firmware, name.
             RawPingPong fresh{ConnectRaw(gSim->Devices().at(1).tcpPort)};
             for (int i = 0; i < 6; ++i) fresh();
             ::close(fresh.fd);
         },
         {},
         {}},
    };

    // Per round figures of one method, for a look at the spread.
    const char* trace = std::getenv("ZRN_BENCH_TRACE");

    // Warm-up: connections, constants, caches.
    for (auto& m : methods)
        for (int i = 0; i < std::max(1, m.opsPerRound / 10); ++i) m.op();
    const int beforeNames = Requests();
    for (int i = 0; i < 100; ++i) methods[3].op();
    const double packetsPerNamesCall = (Requests() - beforeNames) / 100.0;

    for (int r = 0; r < rounds; ++r) {
        // The order turns each round, so that no method always follows the same one.
        std::rotate(methods.begin(), methods.begin() + 1, methods.end());
        for (auto& m : methods) {
            const auto start = Clock::now();
            const double cpuStart = CpuMicroseconds();
            for (int i = 0; i < m.opsPerRound; ++i) m.op();
            const double cpu = CpuMicroseconds() - cpuStart;
            const double us =
                std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            m.usPerOp.push_back(us / m.opsPerRound);
            m.cpuUsPerOp.push_back(cpu / m.opsPerRound);
            if (trace && m.name == trace)
                std::printf("round %d %s %.1f\n", r, trace, us / m.opsPerRound);
        }
    }

    std::sort(methods.begin(), methods.end(),
              [](const Method& a, const Method& b) { return a.order < b.order; });
    std::printf(
        "%d rounds; per round: %d one-register reads per method, %d names50 calls, "
        "%d opens\n\n",
        rounds, ops, methods[3].opsPerRound, methods[4].opsPerRound);
    std::printf("| method | median us/op | min us/op | median CPU us/op |\n|---|---|---|---|\n");
    for (const auto& m : methods)
        std::printf("| %s | %.1f | %.1f | %.2f |\n", m.name.c_str(), Median(m.usPerOp),
                    *std::min_element(m.usPerOp.begin(), m.usPerOp.end()), Median(m.cpuUsPerOp));
    std::printf("\nzrn / raw ping-pong: %.3f (median of per-round ratios; goal <= 1.15)\n",
                MedianRatio(methods[2].usPerOp, methods[0].usPerOp));
    std::printf("zrn / libmodbus:     %.3f (goal <= 1.0)\n",
                MedianRatio(methods[2].usPerOp, methods[1].usPerOp));
    std::printf("CPU time, zrn / raw: %.3f; zrn - raw: %.2f us per read\n",
                MedianRatio(methods[2].cpuUsPerOp, methods[0].cpuUsPerOp),
                Median(methods[2].cpuUsPerOp) - Median(methods[0].cpuUsPerOp));
    std::printf("names50: %.2f Feedback packets per call\n", packetsPerNamesCall);
    std::printf("ZRN_Open + ZRN_Close by IP: %.2f ms median (goal <= 5 ms); bare anchor %.2f ms\n",
                Median(methods[4].usPerOp) / 1000.0, Median(methods[5].usPerOp) / 1000.0);

    modbus_close(ctx);
    modbus_free(ctx);
    ::close(raw.fd);
    ZRN_CloseAll();
    return 0;
}

// A fixed number of reads and nothing else (the profiler's count: N + 100 calls).
int ReadOnly(int reads) {
    int handle = 0;
    const std::string identifier = "127.0.0.1:" + std::to_string(gSim->First().tcpPort);
    Check(ZRN_Open(ZRN_dtK7, ZRN_ctETHERNET, identifier.c_str(), &handle), "ZRN_Open");
    double value = 0;
    for (int i = 0; i < 100 + reads; ++i)
        Check(ZRN_eReadAddress(handle, kRegister, ZRN_UINT16, &value), "ZRN_eReadAddress");
    return ZRN_Close(handle);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 30, ops = 2000, reads = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--ops") == 0) ops = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--reads") == 0) reads = std::atoi(argv[i + 1]);
    }
    // A library directory of its own, with the shipped constants (names are resolved there).
    char dir[] = "/tmp/zrn-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("ZRN_LIBRARY_DIR", dir, 1);
    if (!CopyFile(ZRN_SOURCE_DIR "/data/zrn_constants.json",
                  std::string(dir) + "/zrn_constants.json"))
        return 1;
    try {
        gSim = std::make_unique<zrntest::SimulatorProcess>(std::vector<std::string>{
            "--constants", ZRN_SOURCE_DIR "/data/zrn_constants.json", "--type", "K7", "--port", "0",
            "--device", "--type", "K7", "--port", "0"});
        int result = reads > 0 ? ReadOnly(reads) : Run(rounds, ops);
        gSim.reset();
        return result;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zrn_bench_tcp: %s\n", e.what());
        return 1;
    }
}
