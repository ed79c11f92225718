// Process coordination between real library instances: each probe is a process of its own
// with the whole library, driven over a pipe. Every test uses a heartbeat port of its own, so
// that tests running side by side never meet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "Probe.h"

namespace zrntest {
namespace {

using namespace std::chrono_literals;
using State = ProbeState;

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

// A follower that dies stops heartbeating: the anchor drops it once its entry lapses, and
// the other follower's next reply no longer carries it.
TEST(Coordination, AKilledFollowerLeavesTheTable) {
    const int port = FreePort();
    Probe a, b, c;
    for (Probe* p : {&a, &b, &c}) {
        JoinPort(*p, port);
        ASSERT_EQ(p->Ask("start"), "ok");
    }
    ASSERT_TRUE(Eventually([&] { return OneAnchorAndOneTable({&a, &b, &c}); }, kSettleBound));
    std::vector<Probe*> rest;
    Probe* follower = nullptr;
    for (Probe* p : {&a, &b, &c}) {
        if (!follower && !p->GetState().anchor)
            follower = p;
        else
            rest.push_back(p);
    }
    ASSERT_NE(follower, nullptr);
    follower->Kill();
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

// The table as this test process's own library instance has it (running and anchor flags).
std::string OwnProcesses() {
    int infoHandle = 0;
    const char* info = nullptr;
    if (Internal_ZRN_GetProcesses(&infoHandle, &info) != 0) return "";
    const std::string text = info;
    ZRN_CleanInfo(infoHandle);
    return text;
}

// Switched on and off from several threads at once while another reads the table: every call
// returns, none fails, and the last setting decides whether the agent runs.
TEST(Coordination, EnableToggledFromSeveralThreadsEndsAsLastSet) {
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_RPC_HEARTBEAT_PORT, FreePort()), 0);
    ASSERT_NE(OwnProcesses().find("\"running\":true"), std::string::npos);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 10; ++i)
                if (ZRN_WriteLibraryConfigS(ZRN_RPC_ENABLE, (i + t) % 2) != 0) ++failures;
        });
    }
    threads.emplace_back([&failures] {
        for (int i = 0; i < 10; ++i)
            if (OwnProcesses().empty()) ++failures;
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);

    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_RPC_ENABLE, 1), 0);
    EXPECT_NE(OwnProcesses().find("\"running\":true"), std::string::npos);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_RPC_ENABLE, 0), 0);
    const std::string off = OwnProcesses();
    EXPECT_NE(off.find("\"enabled\":false"), std::string::npos) << off;
    EXPECT_NE(off.find("\"running\":false"), std::string::npos) << off;
}

}  // namespace
}  // namespace zrntest
