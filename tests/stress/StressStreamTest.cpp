// A stream started, read, stopped and closed from several threads at once against zrn-sim:
// every call ends with a code from its documented set, nothing hangs, and the device can
// stream again afterwards. Also run under ThreadSanitizer (ctest label tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "support/SimulatorProcess.h"
#include "support/TestLibraryDir.h"

namespace {

using zrntest::SimulatorProcess;

void ExpectOneOf(int code, const std::set<int>& allowed, const char* call) {
    EXPECT_TRUE(allowed.count(code)) << call << " returned " << code;
}

TEST(StressStream, StartStopReadAndCloseFromSeveralThreads) {
    zrntest::InstallShippedConstants();
    SimulatorProcess sim({"--type", "K7"});
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_STREAM_PORT, sim.First().streamPort), 0);
    const std::string identifier = sim.First().address + ":" + std::to_string(sim.First().tcpPort);
    int handle = 0;
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, identifier.c_str(), &handle), 0);

    const int list[] = {0, 2};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    auto running = [&] { return std::chrono::steady_clock::now() < deadline; };
    // Codes a call may meet while another thread starts, stops or replaces the stream.
    const std::set<int> readCodes = {0, ZRNE_NO_STREAM_MANAGER, ZRNE_STREAM_STOPPING,
                                     ZRNE_SYNCHRONIZATION_TIMEOUT};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (running()) {
            double rate = 2000;
            ExpectOneOf(ZRN_eStreamStart(handle, 20, 2, list, &rate), {0}, "start");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ExpectOneOf(ZRN_eStreamStop(handle), {0}, "stop");
        }
    });
    threads.emplace_back([&] {
        std::vector<double> data(40);
        int a = 0, b = 0;
        while (running())
            ExpectOneOf(ZRN_eStreamRead(handle, data.data(), &a, &b), readCodes, "read");
    });
    threads.emplace_back([&] {
        std::vector<double> data(64);
        int n = 0, a = 0, b = 0;
        unsigned size = 0, backlog = 0;
        while (running()) {
            ExpectOneOf(ZRN_eStreamReadNoWait(handle, 64, data.data(), &n, &a, &b), readCodes,
                        "read no wait");
            ExpectOneOf(ZRN_GetStreamTCPReceiveBufferStatus(handle, &size, &backlog),
                        {0, ZRNE_NO_STREAM_MANAGER}, "buffer status");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::atomic<long> callbacks{0};
    threads.emplace_back([&] {
        // Restarts and callbacks meet every state of the stream the other threads leave.
        while (running()) {
            ExpectOneOf(ZRN_StreamRestart(handle), {0, ZRNE_NO_STREAM_MANAGER}, "restart");
            ExpectOneOf(ZRN_SetStreamCallback(
                            handle, [](void* count) { ++*static_cast<std::atomic<long>*>(count); },
                            &callbacks),
                        {0, ZRNE_NO_STREAM_MANAGER}, "set callback");
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
            ExpectOneOf(ZRN_SetStreamCallback(handle, nullptr, nullptr),
                        {0, ZRNE_NO_STREAM_MANAGER}, "remove callback");
        }
    });
    for (std::thread& t : threads) t.join();

    // A close while a read waits: the read ends with a code, the close succeeds.
    double rate = 1000;
    ASSERT_EQ(ZRN_eStreamStart(handle, 5000, 2, list, &rate), 0);
    std::thread reader([&] {
        std::vector<double> data(10000);
        int a = 0, b = 0;
        ExpectOneOf(ZRN_eStreamRead(handle, data.data(), &a, &b),
                    {ZRNE_STREAM_STOPPING, ZRNE_INVALID_HANDLE}, "read during close");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ZRN_Close(handle), 0);
    reader.join();

    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, identifier.c_str(), &handle), 0);
    rate = 1000;
    ASSERT_EQ(ZRN_eStreamStart(handle, 10, 2, list, &rate), 0);
    std::vector<double> data(20);
    int a = 0, b = 0;
    EXPECT_EQ(ZRN_eStreamRead(handle, data.data(), &a, &b), 0);
    EXPECT_EQ(ZRN_CloseAll(), 0);
}

}  // namespace
