/*
 * Builds a three-namespace routed network for tests. Each of two child processes sits in a fresh
 * network namespace. `ip` shell commands wire the namespaces together, and the calling thread
 * switches into a holder's namespace only for the length of one body. The constructor starts the
 * router holder and then the far holder, adds veth pairs, addresses and routes, turns forwarding
 * on in the router namespace, and finally starts the simulator inside the far namespace so that it
 * binds there. The destructor stops the simulator before it kills the two holders.
 */
#include "support/RoutedLab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zrntest {
namespace {

// A child that moves into a network namespace of its own and waits there until killed (or
// until its parent dies).
pid_t StartHolder() {
    // The pipe makes the parent wait until the child has tried unshare, so the parent never opens
    // the child's namespace while the child is still in the parent's own.
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("routed lab: pipe");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("routed lab: fork");
    if (pid == 0) {
        ::close(ready[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal applies only from the prctl call on, so a parent that died right after
        // fork would leave this child orphaned for good; a changed parent pid catches that case.
        if (::getppid() != parent) ::_exit(1);
        const char ok = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        ::close(ready[1]);
        // Pausing keeps the process, and with it the namespace, alive until StopHolder or the
        // parent's death sends SIGKILL.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // A read of 0 bytes, when the child died before writing, counts as a failure just as a written
    // 0 does.
    const bool started = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    if (!started) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("routed lab: cannot make a network namespace");
    }
    return pid;
}

void StopHolder(pid_t pid) {
    // Skipping -1 lets the constructor's catch block call this before far_ is set; kill with -1
    // would signal every process the caller may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void Run(const std::string& command) {
    // Both a shell failure and a non-zero exit of the command make std::system return non-zero;
    // the command's output is discarded, so the exception names only the command.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("routed lab: '" + command + "' failed");
}

int OpenNamespace(pid_t pid) {
    // Pid 0 selects the calling thread's own namespace; thread-self is used because setns changes
    // only the calling thread.
    const std::string path = pid > 0 ? "/proc/" + std::to_string(pid) + "/ns/net"
                                     : std::string("/proc/thread-self/ns/net");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("routed lab: cannot open " + path);
    return fd;
}

// Runs `body` with this thread in the holder's namespace (children it forks start there).
template <class Body>
void InNamespaceOf(pid_t holder, Body body) {
    // The current namespace is opened before the switch, so there is a handle to switch back with.
    const int own = OpenNamespace(0);
    const int other = OpenNamespace(holder);
    if (::setns(other, CLONE_NEWNET) != 0) {
        ::close(own);
        ::close(other);
        throw std::runtime_error("routed lab: setns");
    }
    try {
        body();
    } catch (...) {
        (void)::setns(own, CLONE_NEWNET);
        ::close(own);
        ::close(other);
        throw;
    }
    const bool back = ::setns(own, CLONE_NEWNET) == 0;
    ::close(own);
    ::close(other);
    if (!back) std::abort();  // a thread left in the wrong namespace must not go on
}

}  // namespace

void RoutedLab::RunIn(pid_t holder, const std::string& command) {
    // The shell that std::system forks inherits the thread's namespace, so the command runs in the
    // holder's namespace.
    InNamespaceOf(holder, [&command] { Run(command); });
}

RoutedLab::RoutedLab(const std::vector<LabDevice>& devices) {
    RequireIsolatedNetwork();
    router_ = StartHolder();
    try {
        // If this throws, far_ stays -1, which StopHolder ignores, while router_ is still killed
        // in the catch block.
        far_ = StartHolder();
        const std::string r = std::to_string(router_);
        const std::string f = std::to_string(far_);
        // The veth peer is created straight inside the router namespace, which the command names
        // by the holder's pid.
        Run("ip link add zlabr0h type veth peer name zlabr0r netns " + r);
        Run("ip addr add 10.78.1.1/24 brd + dev zlabr0h");
        Run("ip link set zlabr0h up");
        // Inside the router, this addresses the near side and creates the second veth pair, whose
        // peer end goes to the far namespace.
        RunIn(router_,
              "ip link set lo up && ip addr add 10.78.1.2/24 brd + dev zlabr0r && "
              "ip link set zlabr0r up && "
              "ip link add zlabr1r type veth peer name zlabr1d netns " +
                  f +
                  " && ip addr add 10.78.2.1/24 brd + dev zlabr1r && "
                  "ip link set zlabr1r up");
        // The namespace's own forwarding switch: /proc/sys/net shows the opener's namespace.
        InNamespaceOf(router_, [] {
            std::ofstream forward("/proc/sys/net/ipv4/ip_forward");
            forward << "1\n";
            forward.close();
            if (!forward) throw std::runtime_error("routed lab: cannot turn forwarding on");
        });
        RunIn(far_, "ip link set lo up && ip link set zlabr1d up");
        // The test's namespace reaches the far subnet through the router's near address.
        Run("ip route add 10.78.2.0/24 via 10.78.1.2");
        std::vector<std::string> args;
        for (const LabDevice& d : devices) {
            // Each device's address must exist on the far link before the simulator tries to bind
            // it.
            AddFarAddress(d.host);
            if (!args.empty()) args.push_back("--device");
            for (const std::string& a : {std::string("--type"), d.model, std::string("--link"),
                                         d.link, std::string("--address"), FarAddress(d.host),
                                         std::string("--port"), std::string("502")})
                args.push_back(a);
            args.insert(args.end(), d.extra.begin(), d.extra.end());
        }
        RunIn(far_, "ip route add default via 10.78.2.1");
        // With no devices, no simulator is started and sim_ stays empty.
        if (!args.empty())
            InNamespaceOf(far_, [this, &args] {
                // The simulator is constructed inside the far namespace, so the child it forks,
                // and the loopback control port that child binds, live there.
                sim_ = std::make_unique<SimulatorProcess>(args, std::chrono::seconds(30));
            });
    } catch (...) {
        StopHolder(far_);
        StopHolder(router_);
        throw;
    }
}

RoutedLab::~RoutedLab() {
    // Resetting sim_ first lets the simulator's own destructor terminate and reap it before its
    // namespace's holder is killed.
    sim_.reset();
    StopHolder(far_);
    StopHolder(router_);
}

void RoutedLab::AddFarAddress(int host) {
    RunIn(far_, "ip addr add " + FarAddress(host) + "/24 brd + dev zlabr1d");
}

const SimulatorProcess::Device& RoutedLab::At(const std::string& address) const {
    // This is a linear search on the exact address string, and the first match wins.
    for (const auto& device : sim_->Devices())
        if (device.address == address) return device;
    throw std::runtime_error("routed lab: no device at " + address);
}

std::string RoutedLab::Command(const std::string& line) {
    std::string answer;
    // The control channel connects to loopback, which belongs to each namespace separately, so the
    // command must be sent from the far namespace.
    InNamespaceOf(far_, [this, &line, &answer] { answer = sim_->Command(line); });
    return answer;
}

}  // namespace zrntest
