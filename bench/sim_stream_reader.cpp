// The anchor of the stream throughput benchmark: a bare reader that starts an auto-response
// stream on zrn-sim with raw Feedback packets and only drains the stream socket, checking that
// no packet is missing (transaction IDs in sequence) and that the device reported no overflow
// (status 2941). It measures what the simulator and the loopback transport sustain, which is
// the ceiling for the library's own stream reader.
//
//   sim_stream_reader [--rate HZ] [--channels N] [--seconds S] [--sweep]
//                     [--port P --stream-port Q]
//
// --rate is the scan rate (samples/s = rate × channels). --sweep tries 1, 2, 4, 6, 8 and 10
// million samples/s in turn. Without --port it starts its own zrn-sim (a K7 on ephemeral
// ports, built-in registers only) through SimulatorProcess.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double rate = 250000;  // scans per second
    int channels = 8;
    double seconds = 10;
    bool sweep = false;
    int port = -1;
    int streamPort = -1;
};

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{5, 0};  // a silent device ends the run instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool ReceiveAll(int fd, uint8_t* buffer, size_t size) {
    for (size_t got = 0; got < size;) {
        ssize_t n = ::recv(fd, buffer + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Write32(std::vector<uint8_t>& frames, int address, uint32_t value) {
    frames.push_back(1);
    Put16(frames, static_cast<uint16_t>(address));
    frames.push_back(2);
    Put16(frames, static_cast<uint16_t>(value >> 16));
    Put16(frames, static_cast<uint16_t>(value));
}

// One Feedback exchange of write frames; true when the device answered without an error.
bool Feedback(int fd, uint16_t tid, const std::vector<uint8_t>& frames) {
    std::vector<uint8_t> packet;
    Put16(packet, tid);
    Put16(packet, 0);
    Put16(packet, static_cast<uint16_t>(frames.size() + 2));
    packet.push_back(1);
    packet.push_back(76);
    packet.insert(packet.end(), frames.begin(), frames.end());
    if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(packet.size()))
        return false;
    uint8_t header[8];
    if (!ReceiveAll(fd, header, 8)) return false;
    std::vector<uint8_t> rest(((header[4] << 8) | header[5]) - 2u);
    return ReceiveAll(fd, rest.data(), rest.size()) && header[7] == 76;
}

double CpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
}

// This process's CPU time in seconds.
double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double samplesPerSecond = 0;
    uint64_t samples = 0;
    uint64_t missingPackets = 0;
    uint64_t recoveries = 0;
    uint64_t otherStatus = 0;
    double simCpu = 0;
    double readerCpu = 0;  // this reader's own CPU, the transport's floor for any host reader
    bool ended = false;    // the stream stopped delivering
};

Result Run(const Options& o, int simPid, double scanRate) {
    constexpr int kWords = 512;  // a 1040-byte packet on Ethernet
    constexpr size_t kPacket = 16 + 2 * kWords;
    int command = Connect(o.port);
    int stream = Connect(o.streamPort);
    std::vector<uint8_t> config;
    Write32(config, 4004, static_cast<uint32_t>(o.channels));
    for (int i = 0; i < o.channels; ++i)
        Write32(config, 4100 + 2 * i, static_cast<uint32_t>(2 * i));
    float rate = static_cast<float>(scanRate);
    uint32_t rateBits;
    std::memcpy(&rateBits, &rate, 4);
    Write32(config, 4002, rateBits);
    Write32(config, 4006, kWords);
    Write32(config, 4016, 1);
    Write32(config, 4020, 0);
    uint16_t tid = 1;
    if (!Feedback(command, tid++, config)) throw std::runtime_error("configuration refused");
    usleep(50000);  // let the simulator take the stream connection
    std::vector<uint8_t> enable;
    Write32(enable, 4990, 1);
    if (!Feedback(command, tid++, enable)) throw std::runtime_error("enable refused");

    Result r;
    std::vector<uint8_t> packet(kPacket * 64);
    uint16_t expected = 0;
    // The first second warms up; then the measured window.
    const auto warm = Clock::now() + std::chrono::seconds(1);
    Clock::time_point begin{};
    double cpuBegin = 0;
    double ownBegin = 0;
    bool measuring = false;
    Clock::time_point end{};
    size_t have = 0;
    for (;;) {
        ssize_t n = ::recv(stream, packet.data() + have, packet.size() - have, 0);
        if (n <= 0) {
            r.ended = true;
            break;
        }
        have += static_cast<size_t>(n);
        size_t at = 0;
        for (; have - at >= kPacket; at += kPacket) {
            const uint8_t* p = packet.data() + at;
            uint16_t id = static_cast<uint16_t>((p[0] << 8) | p[1]);
            uint16_t status = static_cast<uint16_t>((p[12] << 8) | p[13]);
            if (id != expected) r.missingPackets += static_cast<uint16_t>(id - expected);
            expected = static_cast<uint16_t>(id + 1);
            if (status == 2941)
                ++r.recoveries;
            else if (status != 0)
                ++r.otherStatus;
            if (measuring) r.samples += kWords;
        }
        std::memmove(packet.data(), packet.data() + at, have - at);
        have -= at;
        auto now = Clock::now();
        if (!measuring && now >= warm) {
            measuring = true;
            begin = now;
            cpuBegin = CpuSeconds(simPid);
            ownBegin = OwnCpuSeconds();
            end = begin + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(o.seconds));
        } else if (measuring && now >= end) {
            double elapsed = std::chrono::duration<double>(now - begin).count();
            r.samplesPerSecond = r.samples / elapsed;
            r.simCpu = (CpuSeconds(simPid) - cpuBegin) / elapsed;
            r.readerCpu = (OwnCpuSeconds() - ownBegin) / elapsed;
            break;
        }
    }
    std::vector<uint8_t> disable;
    Write32(disable, 4990, 0);
    Feedback(command, tid++, disable);
    ::close(stream);
    ::close(command);
    return r;
}

void Print(const Options& o, double scanRate, const Result& r) {
    double target = scanRate * o.channels;
    bool clean = !r.ended && r.missingPackets == 0 && r.recoveries == 0 && r.otherStatus == 0 &&
                 r.samplesPerSecond >= 0.99 * target;
    std::printf(
        "%-9s scan rate %9.0f Hz x %d ch = %10.0f samples/s: received %10.0f samples/s, "
        "missing packets %llu, overflows %llu, simulator CPU %3.0f %% of a core, reader CPU "
        "%.1f %% (%.1f ns/sample)%s\n",
        clean ? "zero-loss" : "LOSS", scanRate, o.channels, target, r.samplesPerSecond,
        static_cast<unsigned long long>(r.missingPackets),
        static_cast<unsigned long long>(r.recoveries), 100 * r.simCpu, 100 * r.readerCpu,
        r.samplesPerSecond > 0 ? 1e9 * r.readerCpu / r.samplesPerSecond : 0.0,
        r.ended ? " (stream ended)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--rate")
            o.rate = std::atof(next());
        else if (arg == "--channels")
            o.channels = std::atoi(next());
        else if (arg == "--seconds")
            o.seconds = std::atof(next());
        else if (arg == "--sweep")
            o.sweep = true;
        else if (arg == "--port")
            o.port = std::atoi(next());
        else if (arg == "--stream-port")
            o.streamPort = std::atoi(next());
        else {
            std::fprintf(stderr,
                         "usage: sim_stream_reader [--rate HZ] [--channels N] "
                         "[--seconds S] [--sweep] [--port P --stream-port Q]\n");
            return 2;
        }
    }
    if (o.channels < 1 || o.channels > 14) {
        std::fprintf(stderr, "--channels: 1 to 14 (AIN0 upwards)\n");
        return 2;
    }
    std::unique_ptr<zrntest::SimulatorProcess> sim;
    int pid = 0;
    try {
        if (o.port < 0) {
            sim = std::make_unique<zrntest::SimulatorProcess>(std::vector<std::string>{
                "--constants", "none", "--port", "0", "--control", "none"});
            o.port = sim->First().tcpPort;
            o.streamPort = sim->First().streamPort;
            pid = sim->Pid();
        }
        std::vector<double> rates = {o.rate};
        if (o.sweep) {
            rates.clear();
            for (double samples : {1e6, 2e6, 4e6, 6e6, 8e6, 10e6})
                rates.push_back(samples / o.channels);
        }
        for (double rate : rates) Print(o, rate, Run(o, pid, rate));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sim_stream_reader: %s\n", e.what());
        return 1;
    }
    return 0;
}
