// Time from a lost device coming back to the first successful call on its old handle, over
// TCP and over USB, against simulated K7s hosted in this process:
//   tcp  the device drops every TCP request and ignores the UDP probe until the faults are
//        cleared (it "comes back" at the clear), on a loopback address of its own;
//   usb  the device is unplugged from the emulated bus and plugged back in.
// Each round: lose the device, make one call (it fails with 1239 and the device joins the
// waiting set), wait a moment, bring it back, then call every millisecond until a read
// succeeds. Also the time until the reconnect callback ran. Medians over the rounds, for the
// reconnect thread's pause ZRN_AUTO_RECONNECT_WAIT_MS given with --wait (default 500, the
// library's default).
//
//   zrn_bench_reconnect [--rounds R] [--wait MS]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSerialRegister = 60028;

std::atomic<int64_t> gCallbackAt{0};  // steady-clock nanoseconds of the last callback
void NoteCallback(int) {
    gCallbackAt.store(Clock::now().time_since_epoch().count());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Check(int code, const char* what) {
    if (code != 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(code));
}

struct Figures {
    std::vector<double> firstCallMs;
    std::vector<double> callbackMs;
};

// One device: how to lose it and bring it back.
struct Subject {
    const char* name;
    int handle;
    std::function<void()> lose;
    std::function<void()> restore;
};

Figures Measure(const Subject& s, int rounds) {
    Figures f;
    Check(ZRN_RegisterDeviceReconnectCallback(s.handle, &NoteCallback), "callback");
    for (int r = 0; r < rounds; ++r) {
        double value = 0;
        s.lose();
        if (ZRN_eReadAddress(s.handle, kSerialRegister, ZRN_UINT32, &value) == 0)
            throw std::runtime_error(std::string(s.name) + ": the lost device answered");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gCallbackAt.store(0);
        const auto back = Clock::now();
        s.restore();
        const auto deadline = back + std::chrono::seconds(30);
        while (ZRN_eReadAddress(s.handle, kSerialRegister, ZRN_UINT32, &value) != 0) {
            if (Clock::now() > deadline) throw std::runtime_error("the device did not come back");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto first = Clock::now();
        f.firstCallMs.push_back(std::chrono::duration<double, std::milli>(first - back).count());
        while (gCallbackAt.load() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto called = Clock::time_point(Clock::duration(gCallbackAt.load()));
        f.callbackMs.push_back(std::chrono::duration<double, std::milli>(called - back).count());
    }
    return f;
}

std::string OwnLoopbackAddress() {
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> part(1, 254);
    return "127." + std::to_string(part(random)) + "." + std::to_string(part(random)) + "." +
           std::to_string(part(random));
}

int Run(int rounds, int waitMs) {
    Check(ZRN_WriteLibraryConfigS(ZRN_AUTO_RECONNECT_WAIT_MS, waitMs), "wait");
    // Outside a network namespace: the fresh search must not broadcast.
    Check(ZRN_WriteLibraryConfigS(ZRN_SCAN_INADDR_BROADCAST_ENABLED, 0), "broadcast off");
    Check(ZRN_WriteLibraryConfigS(ZRN_SEND_RECEIVE_TIMEOUT_MS, 300), "time-out");
    Check(ZRN_WriteLibraryConfigS(ZRN_ETHERNET_OPEN_TIMEOUT_MS, 300), "open time-out");

    zrnsim::SimulatorConfig config;
    config.constantsPath = ZRN_SOURCE_DIR "/data/zrn_constants.json";
    config.controlPort = -1;
    config.usb = true;
    zrnsim::DeviceConfig network;  // device 0: TCP, probe answered on 52362
    network.address = OwnLoopbackAddress();
    network.port = 0;
    network.udpPort = 52362;
    network.streamPort = -2;
    network.udpBroadcast = "none";
    zrnsim::DeviceConfig usb;  // device 1: USB only
    usb.link = zrnsim::Link::kUsb;
    usb.port = 0;
    usb.udpPort = -2;
    usb.streamPort = -2;
    config.devices = {network, usb};
    zrnsim::Simulator sim(config);
    sim.Start();

    const std::string ident = network.address + ":" + std::to_string(sim.TcpPort(0));
    int tcpHandle = 0;
    int usbHandle = 0;
    Check(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, ident.c_str(), &tcpHandle), "TCP open");
    Check(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &usbHandle), "USB open");

    const Subject subjects[] = {
        {"tcp", tcpHandle,
         [&] {
             sim.Execute("@0 fault drop always tcp");
             sim.Execute("@0 fault silent always udp");
         },
         [&] { sim.Execute("@0 clear"); }},
        {"usb", usbHandle, [&] { sim.Usb()->Unplug(1); }, [&] { sim.Usb()->Replug(1); }},
    };
    std::printf("%d rounds per transport, ZRN_AUTO_RECONNECT_WAIT_MS %d\n\n", rounds, waitMs);
    std::printf("| transport | median ms to first call | min | max | median ms to callback |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Subject& s : subjects) {
        const Figures f = Measure(s, rounds);
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f |\n", s.name, Median(f.firstCallMs),
                    *std::min_element(f.firstCallMs.begin(), f.firstCallMs.end()),
                    *std::max_element(f.firstCallMs.begin(), f.firstCallMs.end()),
                    Median(f.callbackMs));
    }
    ZRN_CloseAll();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10, waitMs = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--wait") == 0) waitMs = std::atoi(argv[i + 1]);
    }
    char dir[] = "/tmp/zrn-bench-XXXXXX";  // a library directory of its own
    if (!mkdtemp(dir)) return 1;
    setenv("ZRN_LIBRARY_DIR", dir, 1);
    try {
        return Run(std::max(1, rounds), waitMs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zrn_bench_reconnect: %s\n", e.what());
        return 1;
    }
}
