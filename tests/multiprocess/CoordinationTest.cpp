// Process coordination between real library instances: each probe is a process of its own
// with the whole library, driven over a pipe. Every test uses a heartbeat port of its own, so
// that tests running side by side never meet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"

namespace {

using namespace std::chrono_literals;

// Generous bounds for a slow shared machine; none is asserted as a speed.
constexpr auto kAnswerBound = 30s;
constexpr auto kSettleBound = 40s;

struct State {
    bool running = false;
    bool anchor = false;
    int pid = 0;
    std::set<int> table;
};

class Probe {
  public:
    Probe() {
        int toChild[2], fromChild[2];
        // Close-on-exec: no probe may keep another probe's pipes (or the test's sockets) open.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            ::execl(ZRN_RPC_PROBE, ZRN_RPC_PROBE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    ~Probe() {
        if (pid_ > 0) {
            Send("quit");
            // Bounded: a probe that does not leave is killed.
            const auto until = std::chrono::steady_clock::now() + 20s;
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    ADD_FAILURE() << "probe " << pid_ << " did not leave";
                    Kill();
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
        }
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    int Pid() const { return pid_; }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(in_, text.data(), text.size());
    }
    std::string Receive() {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + kAnswerBound;
        for (;;) {
            const size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "no answer from probe " << pid_;
                return "";
            }
            char chunk[512];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                ADD_FAILURE() << "probe " << pid_ << " ended";
                return "";
            }
            buffered_.append(chunk, static_cast<size_t>(n));
        }
    }
    std::string Ask(const std::string& line) {
        Send(line);
        return Receive();
    }
    void Set(const char* key, double value) {
        std::ostringstream command;
        command << "set " << key << ' ' << value;
        ASSERT_EQ(Ask(command.str()), "rc 0") << key;
    }
    State GetState() {
        std::istringstream in(Ask("state"));
        std::string word;
        State state;
        int running = 0, anchor = 0;
        in >> word >> running >> anchor >> state.pid;
        state.running = running != 0;
        state.anchor = anchor != 0;
        for (int pid; in >> pid;) state.table.insert(pid);
        return state;
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// A loopback port nobody listens on right now.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

// One anchor among the probes, and every one of them sees exactly these process ids.
bool OneAnchorAndOneTable(const std::vector<Probe*>& probes) {
    std::set<int> pids;
    for (Probe* p : probes) pids.insert(p->Pid());
    int anchors = 0;
    for (Probe* p : probes) {
        const State state = p->GetState();
        if (!state.running || state.table != pids) return false;
        anchors += state.anchor;
    }
    return anchors == 1;
}

void JoinPort(Probe& probe, int port) {
    probe.Set(ZRN_RPC_HEARTBEAT_PORT, port);
}

TEST(Coordination, ThreeInstancesShareOneTableAndAFollowerTakesOverFromAKilledAnchor) {
    const int port = FreePort();
    Probe a, b, c;
    for (Probe* p : {&a, &b, &c}) {
        JoinPort(*p, port);
        // Started the way applications start it: by searching for devices.
        const std::string searched = p->Ask("search");
        EXPECT_EQ(searched.rfind("rc ", 0), 0u) << searched;
    }
    ASSERT_TRUE(Eventually([&] { return OneAnchorAndOneTable({&a, &b, &c}); }, kSettleBound));

    Probe* anchor = nullptr;
    std::vector<Probe*> rest;
    for (Probe* p : {&a, &b, &c}) {
        if (p->GetState().anchor)
            anchor = p;
        else
            rest.push_back(p);
    }
    ASSERT_NE(anchor, nullptr);
    anchor->Kill();
    // A follower becomes anchor, and the dead anchor's entry lapses from every table.
    EXPECT_TRUE(Eventually([&] { return OneAnchorAndOneTable(rest); }, kSettleBound));
}

TEST(Coordination, TwoInstancesStartingTogetherGiveExactlyOneAnchor) {
    const int port = FreePort();
    Probe a, b;
    JoinPort(a, port);
    JoinPort(b, port);
    a.Send("start");
    b.Send("start");
    ASSERT_EQ(a.Receive(), "ok");
    ASSERT_EQ(b.Receive(), "ok");
    // Never two at once, from the first moment on.
    for (int i = 0; i < 10; ++i) {
        const State sa = a.GetState(), sb = b.GetState();
        EXPECT_FALSE(sa.anchor && sb.anchor);
    }
    EXPECT_TRUE(Eventually([&] { return OneAnchorAndOneTable({&a, &b}); }, kSettleBound));
}

// Quietly: the start reports no error, and the failed binds are only logged.
TEST(Coordination, AnotherProgramOnTheHeartbeatPortLeavesEveryInstanceRetrying) {
    const int port = FreePort();
    // Another program's server: accepts connections and never answers.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);

    Probe a, b;
    for (Probe* p : {&a, &b}) {
        JoinPort(*p, port);
        ASSERT_EQ(p->Ask("start"), "ok");  // no error reaches the application
    }
    // Several heartbeat periods: both keep running as followers, neither takes the port.
    std::this_thread::sleep_for(5s);
    for (Probe* p : {&a, &b}) {
        const State state = p->GetState();
        EXPECT_TRUE(state.running);
        EXPECT_FALSE(state.anchor);
    }
    // They kept trying: once the port is free, one of them takes it.
    ::close(listener);
    EXPECT_TRUE(Eventually([&] { return OneAnchorAndOneTable({&a, &b}); }, kSettleBound));
}

TEST(Coordination, EnableSwitchedOffAndOnAtRunTime) {
    const int port = FreePort();
    Probe off;
    JoinPort(off, port);
    off.Set(ZRN_RPC_ENABLE, 0);
    off.Ask("search");
    // Disabled before the first search: no agent at all.
    EXPECT_FALSE(off.GetState().running);

    Probe a;
    JoinPort(a, port);
    a.Ask("search");
    ASSERT_TRUE(a.GetState().anchor);
    a.Set(ZRN_RPC_ENABLE, 0);
    EXPECT_FALSE(a.GetState().running);

    // The port was given up with the agent: another instance becomes anchor.
    Probe b;
    JoinPort(b, port);
    ASSERT_EQ(b.Ask("start"), "ok");
    EXPECT_TRUE(b.GetState().anchor);

    // On again: a fresh agent, now a follower of b.
    a.Set(ZRN_RPC_ENABLE, 1);
    EXPECT_TRUE(a.GetState().running);
    EXPECT_TRUE(Eventually([&] { return OneAnchorAndOneTable({&a, &b}); }, kSettleBound));
    EXPECT_TRUE(b.GetState().anchor);
}

TEST(Coordination, ANamedMutexLeftByAKilledHolderDoesNotKeepTheNextInstanceFromAnchoring) {
    const int port = FreePort();
    Probe holder;
    ASSERT_EQ(holder.Ask("holdmutex zrn_heartbeat_port"), "held");
    holder.Kill();

    Probe a;
    JoinPort(a, port);
    a.Set(ZRN_RPC_TIMEOUT_MS, 1000);
    ASSERT_EQ(a.Ask("start"), "ok");
    // Init tries for anchor once: the retry overcame the stale mutex within that try.
    EXPECT_TRUE(a.GetState().anchor);
}

}  // namespace
