// Stream-out slots written, replaced and closed from several threads while a stream plays them
// against zrn-sim: every call ends with a code from its documented set, nothing hangs, and the
// writer threads end with the device. Also run under ThreadSanitizer (ctest label tsan).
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

constexpr int kDac0 = 1000;
constexpr int kDac1 = 1002;
constexpr int kAin0 = 0;
constexpr int kPlay0 = 4800;  // scan-list entry that plays slot 0
constexpr double kRate = 2000;

void ExpectOneOf(int code, const std::set<int>& allowed, const char* call) {
    EXPECT_TRUE(allowed.count(code)) << call << " returned " << code;
}

TEST(StressStreamOut, SlotsWrittenReplacedAndClosedFromSeveralThreads) {
    zrntest::InstallShippedConstants();
    SimulatorProcess sim({"--type", "K7"});
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_STREAM_PORT, sim.First().streamPort), 0);
    const std::string identifier = sim.First().address + ":" + std::to_string(sim.First().tcpPort);
    int handle = 0;
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, identifier.c_str(), &handle), 0);
    ASSERT_EQ(ZRN_InitializeAperiodicStreamOut(handle, 0, kDac0, kRate), 0);
    const int list[] = {kPlay0, kAin0};
    double rate = kRate;
    ASSERT_EQ(ZRN_eStreamStart(handle, 100, 2, list, &rate), 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    auto running = [&] { return std::chrono::steady_clock::now() < deadline; };
    // A write may meet the slot between its replacement's old and new thread, or a full queue.
    const std::set<int> writeCodes = {0, ZRNE_STREAM_OUT_QUEUE_OVERFLOW, ZRNE_STREAM_STOPPING,
                                      ZRNE_STREAM_OUT_SLOT_NOT_APERIODIC};
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        std::vector<double> block(100);
        for (size_t i = 0; i < block.size(); ++i) block[i] = 0.01 * static_cast<double>(i);
        while (running()) {
            int room = 0;
            const int code = ZRN_WriteAperiodicStreamOut(handle, 0, 100, block.data(), &room);
            ExpectOneOf(code, writeCodes, "write");
            if (code == 0) ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    threads.emplace_back([&] {
        // Slot 0 replaced under the writer; slot 1 (not in the scan list) loaded again and again.
        const std::vector<double> wave = {0.5, 1.0, 1.5, 1.0};
        while (running()) {
            ExpectOneOf(ZRN_InitializeAperiodicStreamOut(handle, 0, kDac0, kRate), {0},
                        "replace slot 0");
            ExpectOneOf(ZRN_PeriodicStreamOut(handle, 1, kDac1, kRate, 4, wave.data()), {0},
                        "load slot 1");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    threads.emplace_back([&] {
        std::vector<double> data(200);
        int a = 0, b = 0;
        while (running())
            ExpectOneOf(ZRN_eStreamRead(handle, data.data(), &a, &b), {0}, "read");
    });
    for (std::thread& t : threads) t.join();
    EXPECT_GT(written.load(), 0);

    // A close while a writer keeps writing: each write ends with a code, the close succeeds,
    // later writes say the device is gone.
    std::atomic<bool> closed{false};
    std::thread writer([&] {
        std::vector<double> block(50, 1.0);
        int room = 0;
        while (!closed.load()) {
            std::set<int> codes = writeCodes;
            codes.insert(ZRNE_INVALID_HANDLE);
            ExpectOneOf(ZRN_WriteAperiodicStreamOut(handle, 0, 50, block.data(), &room), codes,
                        "write during close");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(ZRN_WriteAperiodicStreamOut(handle, 0, 50, block.data(), &room),
                  ZRNE_INVALID_HANDLE);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ZRN_Close(handle), 0);
    closed.store(true);
    writer.join();
    EXPECT_EQ(ZRN_CloseAll(), 0);
}

}  // namespace
