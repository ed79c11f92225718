// USB hand-over between processes and the cost of process coordination, against a simulated K7
// on an emulated USB bus hosted by zrn-sim. Two worker processes (this program with --worker),
// each a whole library instance, take turns; in each round:
//   free      ZRN_OpenS of the device while no process holds it (the anchor: an open with
//             nothing to ask);
//   handover  ZRN_OpenS of the device while the other worker holds it in auto-yield mode: the
//             busy open, the question, the holder's close and the open again.
// Both are timed inside the opening worker, around the ZRN_OpenS call; figures are medians
// and the 90th percentiles over the rounds.
// Then the idle cost: with coordination on, an anchor and a follower heartbeat for the chosen
// time; a third instance with coordination off is the anchor of that figure. CPU time is read
// from /proc for each process and given per minute.
//
//   zrn_bench_handover [--rounds R] [--idle-seconds S]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- The worker: one library instance driven line by line ------------------------------
//   open           -> "<code> <handle> <microseconds of the ZRN_OpenS call>"
//   yield H        -> "<code>" (auto-yield mode on handle H)
//   close H        -> "<code>"
//   search         -> "<code>" (a USB search for a device that is not there: starts the agent)
int Worker(long port, bool rpc) {
    ZRN_WriteLibraryConfigS(ZRN_RPC_HEARTBEAT_PORT, static_cast<double>(port));
    ZRN_WriteLibraryConfigS(ZRN_RPC_ENABLE, rpc ? 1 : 0);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        int handle = 0;
        in >> command >> handle;
        if (command == "open") {
            const auto start = Clock::now();
            const int code = ZRN_OpenS("K7", "USB", "ANY", &handle);
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            std::cout << code << ' ' << handle << ' ' << us.count() << std::endl;
        } else if (command == "yield") {
            std::cout << Internal_ZRN_SetOpenMode(handle, 3) << std::endl;
        } else if (command == "close") {
            std::cout << ZRN_Close(handle) << std::endl;
        } else if (command == "search") {
            std::cout << ZRN_OpenS("K8", "USB", "ANY", &handle) << std::endl;
        } else {
            break;
        }
    }
    return 0;
}

// ---- The driver ------------------------------------------------------------------------
class WorkerProcess {
  public:
    WorkerProcess(const std::vector<std::string>& environment, long port, bool rpc) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
            const std::string portText = std::to_string(port);
            execl("/proc/self/exe", "zrn_bench_handover", "--worker", portText.c_str(),
                  rpc ? "on" : "off", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    ~WorkerProcess() {
        close(in_);  // the worker leaves at the end of its input
        int status = 0;
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(out_);
    }
    std::string Ask(const std::string& line) {
        const std::string text = line + "\n";
        if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("worker gone");
        std::string answer;
        char c = 0;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0 || read(out_, &c, 1) != 1)
                throw std::runtime_error("no answer from worker to: " + line);
            if (c == '\n') return answer;
            answer += c;
        }
    }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

struct Opened {
    int code = -1, handle = 0;
    long us = 0;
};

Opened Open(WorkerProcess& worker) {
    std::istringstream in(worker.Ask("open"));
    Opened o;
    in >> o.code >> o.handle >> o.us;
    if (o.code != 0) throw std::runtime_error("open failed: " + std::to_string(o.code));
    return o;
}

void Expect0(const std::string& answer, const char* what) {
    if (answer != "0") throw std::runtime_error(std::string(what) + " failed: " + answer);
}

double Percentile(std::vector<long> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))] / 1000.0;
}

// User plus system CPU time of a process, in milliseconds.
double CpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

long FreePortGuess() {
    // A port in the dynamic range unlikely to be used by a parallel run; the workers retry
    // quietly if it is taken, which would show as no anchor in the idle figures.
    return 40000 + getpid() % 20000;
}

int Driver(int rounds, int idleSeconds) {
    char dirTemplate[] = "/tmp/zrn_bench_handover.XXXXXX";
    if (!mkdtemp(dirTemplate)) throw std::runtime_error("no temporary directory");
    const std::string libraryDir = std::string(dirTemplate) + "/";
    setenv("ZRN_LIBRARY_DIR", libraryDir.c_str(), 1);

    zrntest::SimulatorProcess sim(
        {"--usb", "--type", "K7", "--port", "0", "--udp-port", "none", "--stream-port", "none"});
    std::vector<std::string> environment;
    std::istringstream settings(sim.UsbEnvironment());
    for (std::string s; settings >> s;) environment.push_back(s);
    const long port = FreePortGuess();

    std::vector<long> freeUs, handoverUs;
    {
        WorkerProcess a(environment, port, true), b(environment, port, true);
        WorkerProcess* workers[2] = {&a, &b};
        for (int r = 0; r < rounds; ++r) {
            WorkerProcess& first = *workers[r % 2];
            WorkerProcess& second = *workers[(r + 1) % 2];
            const Opened held = Open(first);
            freeUs.push_back(held.us);
            Expect0(first.Ask("yield " + std::to_string(held.handle)), "yield");
            const Opened taken = Open(second);
            handoverUs.push_back(taken.us);
            Expect0(first.Ask("close " + std::to_string(held.handle)), "close yielded");
            Expect0(second.Ask("close " + std::to_string(taken.handle)), "close");
        }
    }
    std::printf("USB open of a K7, %d rounds (ms)   median    p90\n", rounds);
    std::printf("  free (nothing to ask)          %7.2f %7.2f\n", Percentile(freeUs, 0.5),
                Percentile(freeUs, 0.9));
    std::printf("  handover (auto-yield holder)   %7.2f %7.2f\n", Percentile(handoverUs, 0.5),
                Percentile(handoverUs, 0.9));

    {
        WorkerProcess anchor(environment, port + 1, true);
        anchor.Ask("search");  // first: the anchor
        WorkerProcess follower(environment, port + 1, true);
        follower.Ask("search");
        WorkerProcess off(environment, port + 1, false);
        off.Ask("search");
        const double before[3] = {CpuMs(anchor.Pid()), CpuMs(follower.Pid()), CpuMs(off.Pid())};
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double after[3] = {CpuMs(anchor.Pid()), CpuMs(follower.Pid()), CpuMs(off.Pid())};
        const char* names[3] = {"anchor", "follower", "coordination off"};
        std::printf("Idle CPU over %d s, per minute (ms of CPU)\n", idleSeconds);
        for (int i = 0; i < 3; ++i)
            std::printf("  %-18s %8.1f\n", names[i], (after[i] - before[i]) * 60.0 / idleSeconds);
    }
    std::string remove = "rm -rf " + std::string(dirTemplate);
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--worker")
        return Worker(std::atol(argv[2]), std::string(argv[3]) == "on");
    int rounds = 40, idleSeconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--rounds") rounds = std::max(2, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--idle-seconds")
            idleSeconds = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        return Driver(rounds, idleSeconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zrn_bench_handover: %s\n", e.what());
        return 1;
    }
}
