// The library's stream reader against zrn-sim on loopback, in three measurements:
//
//   bench_stream throughput [--channels N] [--seconds S] [--samples-per-second R,R,...]
//       For each aggregate rate (default 1, 2, 4, 6, 8 and 10 million samples/s) streams
//       S seconds (default 10, after 1 s of warm-up) through ZRN_eStreamRead and reports
//       zero-loss or LOSS (a dummy scan, a read error, a device overflow, or fewer scans
//       than the rate); then runs the bare reader (bench/sim_stream_reader) at the same rate
//       on the same simulator, so that the ratio is taken in one run.
//   bench_stream cost [--channels N] [--seconds S] [--samples-per-second R]
//       The process's CPU time per sample at R samples/s (default 100,000): the library's
//       threads and the caller's reads are all that runs. Prints the CPU of each thread.
//   bench_stream latency [--channels N] [--seconds S] [--samples-per-second R]
//       The library reads its stream through a relay in this process that forwards the
//       simulator's packets one by one and notes when it sends each; with one packet's scans
//       per read, read k returns packet k, and the latency is the time from the relay's send
//       to ZRN_eStreamRead returning (median, p90, p99, max).
//
// --config KEY=NUMBER sets a library configuration key first (to try a tuning).
//
// Every mode starts its own zrn-sim (a K7 on ephemeral loopback ports; AIN0 counts converter
// codes, the other inputs are constant) and uses a fresh library directory. Each line also
// gives the load average when the measurement ended: the machine is shared.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string mode;
    int channels = 8;
    double seconds = 10;
    std::vector<double> samplesPerSecond;
    std::vector<std::pair<std::string, double>> config;  // library keys set before opening
};

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return "load " + one + "/" + five;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a /proc stat line, in seconds; the name (field 2) may hold spaces.
double StatCpuSeconds(const std::string& path, std::string* name = nullptr) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0;
    if (name) *name = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::vector<std::string> all;
    while (fields >> field) all.push_back(field);
    if (all.size() < 13) return 0;
    return (std::stod(all[11]) + std::stod(all[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct ThreadUse {
    std::string name;
    double cpu = 0;       // seconds (per second over a window)
    double switches = 0;  // voluntary context switches, i.e. wake-ups (per second over a window)
};

double VoluntarySwitches(const std::string& statusPath) {
    std::ifstream status(statusPath);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0)
            return std::atof(line.c_str() + 24);
    return 0;
}

// CPU seconds and wake-ups of each thread of this process, by thread id.
std::map<int, ThreadUse> ThreadCpu() {
    std::map<int, ThreadUse> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        const double cpu = StatCpuSeconds(task + "/stat", &name);
        const int tid = std::atoi(entry->d_name);
        threads[tid] = {tid == getpid() ? "caller (reads)" : "library " + std::to_string(tid), cpu,
                        VoluntarySwitches(task + "/status")};
    }
    closedir(dir);
    return threads;
}

std::unique_ptr<zrntest::SimulatorProcess> StartSimulator() {
    return std::make_unique<zrntest::SimulatorProcess>(
        std::vector<std::string>{"--constants", "none", "--port", "0", "--udp-port", "none",
                                 "--signal", "AIN0=counter:start=0,step=1"});
}

long Overflows(zrntest::SimulatorProcess& sim) {
    const std::string answer = sim.Command("stream");
    const size_t at = answer.find("overflows ");
    return at == std::string::npos ? -1 : std::atol(answer.c_str() + at + 10);
}

int OpenDevice(int tcpPort, int streamPort) {
    ZRN_WriteLibraryConfigS(ZRN_STREAM_PORT, streamPort);
    int handle = 0;
    const std::string ip = "127.0.0.1:" + std::to_string(tcpPort);
    const int code = ZRN_Open(ZRN_dtK7, ZRN_ctTCP, ip.c_str(), &handle);
    if (code != 0) throw std::runtime_error("ZRN_Open: error " + std::to_string(code));
    return handle;
}

std::vector<int> ScanList(int channels) {
    std::vector<int> list;
    for (int i = 0; i < channels; ++i) list.push_back(2 * i);  // AIN0, AIN1, ...
    return list;
}

// ---- throughput and cost ---------------------------------------------------------------

struct LibraryRun {
    double scanRate = 0;  // the rate the device uses
    double samplesPerSecond = 0;
    long long dummyScans = 0;
    int error = 0;
    long overflows = 0;
    double processCpu = 0;  // seconds per second
    double simCpu = 0;
    std::map<int, ThreadUse> threadCpu;  // over the measured window
};

LibraryRun StreamThroughLibrary(zrntest::SimulatorProcess& sim, int handle, int channels,
                                double samplesPerSecond, double seconds) {
    LibraryRun r;
    r.scanRate = samplesPerSecond / channels;
    // A read every 20 ms or so.
    const int scansPerRead = std::max(1, static_cast<int>(r.scanRate / 50));
    const std::vector<int> list = ScanList(channels);
    int code = ZRN_eStreamStart(handle, scansPerRead, channels, list.data(), &r.scanRate);
    if (code != 0) {
        r.error = code;
        return r;
    }
    std::vector<double> data(static_cast<size_t>(scansPerRead) * channels);
    const auto warm = Clock::now() + std::chrono::seconds(1);
    Clock::time_point begin{}, end{};
    bool measuring = false;
    // Scans that arrived in the window: those read, corrected by the library's backlog at
    // either end.
    long long scans = 0;
    long overflowsBegin = 0;
    double cpuBegin = 0, simBegin = 0;
    std::map<int, ThreadUse> threadsBegin;
    for (;;) {
        int deviceBacklog = 0, libraryBacklog = 0;
        code = ZRN_eStreamRead(handle, data.data(), &deviceBacklog, &libraryBacklog);
        if (code != 0) {
            r.error = code;
            break;
        }
        for (int s = 0; s < scansPerRead; ++s)
            if (data[static_cast<size_t>(s) * channels] == ZRN_DUMMY_VALUE) ++r.dummyScans;
        const auto now = Clock::now();
        if (measuring) scans += scansPerRead;
        if (!measuring && now >= warm) {
            measuring = true;
            begin = now;
            end = begin + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
            scans = -libraryBacklog;
            overflowsBegin = Overflows(sim);
            cpuBegin = ProcessCpuSeconds();
            simBegin = StatCpuSeconds("/proc/" + std::to_string(sim.Pid()) + "/stat");
            threadsBegin = ThreadCpu();
        } else if (measuring && now >= end) {
            const double elapsed = std::chrono::duration<double>(now - begin).count();
            scans += libraryBacklog;
            r.samplesPerSecond = static_cast<double>(scans) * channels / elapsed;
            r.processCpu = (ProcessCpuSeconds() - cpuBegin) / elapsed;
            r.simCpu = (StatCpuSeconds("/proc/" + std::to_string(sim.Pid()) + "/stat") - simBegin) /
                       elapsed;
            for (const auto& [tid, thread] : ThreadCpu()) {
                const auto was = threadsBegin.find(tid);
                const ThreadUse before = was == threadsBegin.end() ? ThreadUse{} : was->second;
                r.threadCpu[tid] = {thread.name, (thread.cpu - before.cpu) / elapsed,
                                    (thread.switches - before.switches) / elapsed};
            }
            // Overflows while the library was reading (a stop lets the device overflow).
            r.overflows = Overflows(sim) - overflowsBegin;
            break;
        }
    }
    ZRN_eStreamStop(handle);
    return r;
}

// Against the rate the device really uses (the scan period is a whole number of 25 ns ticks).
bool ZeroLoss(const LibraryRun& r, int channels) {
    return r.error == 0 && r.dummyScans == 0 && r.overflows == 0 &&
           r.samplesPerSecond >= 0.99 * r.scanRate * channels;
}

// The bare reader at the same rate on the same simulator: its printed received rate.
double BareReader(zrntest::SimulatorProcess& sim, int channels, double scanRate, double seconds,
                  std::string* line) {
    char command[512];
    std::snprintf(command, sizeof command,
                  "%s --port %d --stream-port %d --channels %d --rate %.6f --seconds %g",
                  ZRN_SIM_STREAM_READER, sim.First().tcpPort, sim.First().streamPort, channels,
                  scanRate, seconds);
    FILE* pipe = popen(command, "r");
    if (!pipe) return 0;
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) *line += buf;
    pclose(pipe);
    const size_t at = line->find("received");
    double received = at == std::string::npos ? 0 : std::atof(line->c_str() + at + 8);
    if (line->compare(0, 9, "zero-loss") != 0) received = -received;  // loss: negative
    if (!line->empty() && line->back() == '\n') line->pop_back();
    return received;
}

int Throughput(const Options& o) {
    auto sim = StartSimulator();
    const int handle = OpenDevice(sim->First().tcpPort, sim->First().streamPort);
    std::vector<double> rates = o.samplesPerSecond;
    if (rates.empty()) rates = {1e6, 2e6, 4e6, 6e6, 8e6, 10e6};
    for (double rate : rates) {
        const LibraryRun r = StreamThroughLibrary(*sim, handle, o.channels, rate, o.seconds);
        const bool clean = ZeroLoss(r, o.channels);
        std::printf(
            "library   %-9s %10.0f samples/s (%d ch x %.0f Hz): received %10.0f, "
            "dummy scans %lld, overflows %ld, error %d; process CPU %.0f %% of a core "
            "(%.1f ns/sample), simulator %.0f %%; %s\n",
            clean ? "zero-loss" : "LOSS", rate, o.channels, r.scanRate, r.samplesPerSecond,
            r.dummyScans, r.overflows, r.error, 100 * r.processCpu,
            r.samplesPerSecond > 0 ? 1e9 * r.processCpu / r.samplesPerSecond : 0.0, 100 * r.simCpu,
            LoadAverage().c_str());
        std::fflush(stdout);
        std::string line;
        const double bare = BareReader(*sim, o.channels, r.scanRate, o.seconds, &line);
        std::printf("bare      %s; %s\n", line.c_str(), LoadAverage().c_str());
        if (bare > 0 && clean)
            std::printf("ratio     library / bare reader = %.3f\n", r.samplesPerSecond / bare);
        std::fflush(stdout);
    }
    ZRN_Close(handle);
    return 0;
}

int Cost(const Options& o) {
    auto sim = StartSimulator();
    const int handle = OpenDevice(sim->First().tcpPort, sim->First().streamPort);
    const double rate = o.samplesPerSecond.empty() ? 1e5 : o.samplesPerSecond[0];
    const LibraryRun r = StreamThroughLibrary(*sim, handle, o.channels, rate, o.seconds);
    ZRN_Close(handle);
    std::printf(
        "%s %.0f samples/s (%d ch x %.0f Hz) for %g s: received %.0f, dummy scans %lld, "
        "error %d\n",
        ZeroLoss(r, o.channels) ? "zero-loss" : "LOSS", rate, o.channels, r.scanRate, o.seconds,
        r.samplesPerSecond, r.dummyScans, r.error);
    std::printf("process CPU %.3f %% of a core = %.1f ns per sample; %s\n", 100 * r.processCpu,
                r.samplesPerSecond > 0 ? 1e9 * r.processCpu / r.samplesPerSecond : 0.0,
                LoadAverage().c_str());
    for (const auto& [tid, thread] : r.threadCpu)
        if (thread.cpu > 0 || thread.switches > 0)
            std::printf(
                "  thread %-15s %.3f %% of a core = %5.1f ns per sample, %6.0f wake-ups/s\n",
                thread.name.c_str(), 100 * thread.cpu, 1e9 * thread.cpu / r.samplesPerSecond,
                thread.switches);
    return 0;
}

// ---- latency ---------------------------------------------------------------------------

// Forwards the simulator's stream packets to the library one at a time, noting the time just
// before each send. Every wait is bounded; Stop() ends the thread.
class Relay {
  public:
    explicit Relay(int simStreamPort, size_t maxPackets) : simPort_(simStreamPort) {
        sent_.resize(maxPackets);
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            throw std::runtime_error("relay: cannot listen on loopback");
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay() {
        Stop();
        ::close(listen_);
    }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    int Port() const { return port_; }
    size_t Packets() const { return count_.load(); }
    Clock::time_point SentAt(size_t packet) const { return sent_[packet]; }

  private:
    // Waits (at most 100 ms at a time, until stopped) for fd to become readable.
    bool WaitReadable(int fd) {
        while (!stop_.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) return true;
        }
        return false;
    }
    void Run() {
        if (!WaitReadable(listen_)) return;
        const int client = ::accept(listen_, nullptr, nullptr);
        const int sim = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(simPort_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (client < 0 || ::connect(sim, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            std::fprintf(stderr, "relay: cannot connect to the simulator\n");
            return;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<unsigned char> buffer(1 << 16);
        size_t have = 0;
        while (WaitReadable(sim)) {
            const ssize_t n = ::recv(sim, buffer.data() + have, buffer.size() - have, 0);
            if (n <= 0) break;
            have += static_cast<size_t>(n);
            size_t at = 0;
            while (have - at >= 6) {
                const size_t size = 6 + ((buffer[at + 4] << 8) | buffer[at + 5]);
                if (have - at < size) break;
                const size_t k = count_.load();
                if (k < sent_.size()) sent_[k] = Clock::now();
                if (::send(client, buffer.data() + at, size, MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(size))
                    break;
                count_.store(k + 1);
                at += size;
            }
            std::memmove(buffer.data(), buffer.data() + at, have - at);
            have -= at;
        }
        ::close(sim);
        ::close(client);
    }

    int simPort_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> count_{0};
    std::vector<Clock::time_point> sent_;
    std::thread thread_;
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[at];
}

int Latency(const Options& o) {
    ZRN_WriteLibraryConfigS(ZRN_STREAM_AIN_BINARY, 1);
    auto sim = StartSimulator();
    const double samplesPerSecond = o.samplesPerSecond.empty() ? 51200 : o.samplesPerSecond[0];
    double scanRate = samplesPerSecond / o.channels;
    constexpr int kWordsPerPacket = 512;  // what the library asks of an Ethernet K7 from 1 kHz
    if (kWordsPerPacket % o.channels != 0) {
        std::fprintf(stderr, "latency: --channels must divide %d\n", kWordsPerPacket);
        return 2;
    }
    const int scansPerRead = kWordsPerPacket / o.channels;
    const size_t packets =
        static_cast<size_t>((o.seconds + 2) * samplesPerSecond / kWordsPerPacket) + 16;
    Relay relay(sim->First().streamPort, packets);
    const int handle = OpenDevice(sim->First().tcpPort, relay.Port());
    const std::vector<int> list = ScanList(o.channels);
    int code = ZRN_eStreamStart(handle, scansPerRead, o.channels, list.data(), &scanRate);
    if (code != 0) throw std::runtime_error("start: error " + std::to_string(code));
    std::vector<double> data(static_cast<size_t>(scansPerRead) * o.channels);
    std::vector<Clock::time_point> returned;
    returned.reserve(packets);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(o.seconds + 1));
    long long scan = 0;
    bool inStep = true;
    while (Clock::now() < end && returned.size() < packets) {
        int deviceBacklog = 0, libraryBacklog = 0;
        code = ZRN_eStreamRead(handle, data.data(), &deviceBacklog, &libraryBacklog);
        const auto now = Clock::now();
        if (code != 0) break;
        returned.push_back(now);
        // AIN0 counts one code per scan (wrapping below 0xFFFF): read k is packet k.
        for (int s = 0; s < scansPerRead; ++s, ++scan)
            if (data[static_cast<size_t>(s) * o.channels] != scan % 0xFFFF) inStep = false;
    }
    ZRN_eStreamStop(handle);
    relay.Stop();
    ZRN_Close(handle);
    if (code != 0 || !inStep) {
        std::printf("LOSS: read error %d, scans in step %d\n", code, inStep);
        return 1;
    }
    // The first second warms up.
    const size_t skip = static_cast<size_t>(samplesPerSecond / kWordsPerPacket);
    std::vector<double> us;
    for (size_t k = skip; k < returned.size() && k < relay.Packets(); ++k)
        us.push_back(
            std::chrono::duration<double, std::micro>(returned[k] - relay.SentAt(k)).count());
    std::printf(
        "%zu packets (%d ch x %.0f Hz, %d scans per read): relay send to "
        "ZRN_eStreamRead return median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us; "
        "%s\n",
        us.size(), o.channels, scanRate, scansPerRead, Percentile(us, 0.5), Percentile(us, 0.9),
        Percentile(us, 0.99), Percentile(us, 1.0), LoadAverage().c_str());
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_stream throughput|cost|latency [--channels N] [--seconds S] "
                 "[--samples-per-second R[,R...]] [--config KEY=NUMBER]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2) return Usage();
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (arg == "--channels") {
            o.channels = std::atoi(value);
        } else if (arg == "--seconds") {
            o.seconds = std::atof(value);
        } else if (arg == "--config") {
            const std::string item = value;
            const size_t eq = item.find('=');
            if (eq == std::string::npos) return Usage();
            o.config.emplace_back(item.substr(0, eq), std::atof(item.c_str() + eq + 1));
        } else if (arg == "--samples-per-second") {
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                o.samplesPerSecond.push_back(std::atof(item.c_str()));
        } else {
            return Usage();
        }
    }
    if (o.channels < 1 || o.channels > 14 || !(o.seconds > 0)) return Usage();
    char dir[] = "/tmp/zrn-bench-stream-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("ZRN_LIBRARY_DIR", (std::string(dir) + "/").c_str(), 1);
    for (const auto& [key, number] : o.config) {
        const int code = ZRN_WriteLibraryConfigS(key.c_str(), number);
        if (code != 0) {
            std::fprintf(stderr, "bench_stream: %s: error %d\n", key.c_str(), code);
            return 2;
        }
    }
    try {
        if (o.mode == "throughput") return Throughput(o);
        if (o.mode == "cost") return Cost(o);
        if (o.mode == "latency") return Latency(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_stream: %s\n", e.what());
        return 1;
    }
    return Usage();
}
