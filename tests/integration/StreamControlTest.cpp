// Stream control over TCP against a simulated K7: restart after a stop, a burst that ends by
// itself, the callback, and the stream socket's receive buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "StreamTestSupport.h"

namespace zrntest {
namespace {

using StreamControl = StreamFixture;

const int kCounting[] = {kAin0, kScanNumber};
const std::vector<std::string> kCountingSim = {"--type", "K7", "--signal",
                                               "AIN0=counter:start=0,step=1"};

// After a stop, a restart brings the same stream manager back with a fresh scan sequence
// (the device's scan numbers start again at 0); a restart of a running stream changes nothing.
TEST_F(StreamControl, RestartAfterStopStreamsAfresh) {
    Open(kCountingSim);
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    double rate = 2000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 100, 2, kCounting, &rate), 0);
    long scan = 0;
    ReadScans(500, 100, 2, [&scan](const double* s) { ASSERT_EQ(s[1], scan++ % 0x10000); });
    ASSERT_EQ(ZRN_StreamRestart(handle_), 0);  // running: nothing happens
    ReadScans(500, 100, 2, [&scan](const double* s) { ASSERT_EQ(s[1], scan++ % 0x10000); });

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
        std::vector<double> data(200);
        int a = 0, b = 0;
        EXPECT_EQ(ZRN_eStreamRead(handle_, data.data(), &a, &b), ZRNE_STREAM_STOPPING);
        ASSERT_EQ(ZRN_StreamRestart(handle_), 0);
        EXPECT_TRUE(WaitForSimText(*sim_, "stream", "running 1"));
        scan = 0;
        ReadScans(1000, 100, 2, [&scan](const double* s) {
            ASSERT_EQ(s[0], scan % 0xFFFF) << "scan " << scan;
            ASSERT_EQ(s[1], scan % 0x10000) << "scan " << scan;
            ++scan;
        });
    }
}

// The device ends a burst by itself; the burst's scans arrive complete and in order, without
// the padding of the last packet, and the stream then reports the burst's end.
TEST_F(StreamControl, BurstEndsByItselfWithEveryScan) {
    Open(kCountingSim);
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    struct {
        unsigned scans;
        double rate;
    } cases[] = {{1, 100}, {1001, 2000}, {20000, 20000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scans);
        double rate = c.rate;
        std::vector<double> data(2 * c.scans + 2, 7.0);
        ASSERT_EQ(ZRN_StreamBurst(handle_, 2, kCounting, &rate, c.scans, data.data()), 0);
        EXPECT_EQ(rate, c.rate);
        for (unsigned k = 0; k < c.scans; ++k) {
            ASSERT_EQ(data[2 * k], k % 0xFFFF) << "scan " << k;
            ASSERT_EQ(data[2 * k + 1], k % 0x10000) << "scan " << k;
        }
        EXPECT_EQ(data[2 * c.scans], 7.0);  // nothing written past the burst
        EXPECT_TRUE(WaitForSimText(*sim_, "stream", "running 0"));
        double after[2];
        int a = 0, b = 0;
        EXPECT_EQ(ZRN_eStreamRead(handle_, after, &a, &b), ZRNE_STREAM_BURST_COMPLETE);
    }
    double rate = 100;
    double none[2];
    EXPECT_EQ(ZRN_StreamBurst(handle_, 2, kCounting, &rate, 0, none), ZRNE_INVALID_PARAMETER);
    EXPECT_EQ(ZRN_StreamBurst(handle_, 2, kCounting, &rate, 5, nullptr), ZRNE_NULL_POINTER);
}

struct CallbackState {
    int handle = 0;
    std::atomic<long> scans{0};
    std::atomic<long> calls{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stopInside{false};
    std::atomic<int> stopResult{-1};
};

// Reads one read's worth in the callback, as applications do, and checks the sequence.
void OnScans(void* argument) {
    auto* state = static_cast<CallbackState*>(argument);
    ++state->calls;
    double data[2 * 50];
    int a = 0, b = 0;
    const int code = ZRN_eStreamRead(state->handle, data, &a, &b);
    if (code != 0) {
        if (state->stopInside) return;
        state->failed = true;
        return;
    }
    for (int s = 0; s < 50; ++s, ++state->scans)
        if (data[2 * s + 1] != state->scans % 0x10000) state->failed = true;
    if (state->stopInside && state->scans >= 1000 && state->stopResult < 0)
        state->stopResult = ZRN_eStreamStop(state->handle);
}

bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The callback fires while a read's worth waits; removing it ends the calls; a callback that
// stops the stream from inside itself neither hangs nor leaves its thread behind.
TEST_F(StreamControl, CallbackDeliversReadsAndMayStopTheStream) {
    WarmUpLibrary();
    Open(kCountingSim);
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    double rate = 5000;
    // A first stream starts what the library keeps for good (the calibrator, services).
    ASSERT_EQ(ZRN_eStreamStart(handle_, 50, 2, kCounting, &rate), 0);
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
    const int threads = CountEntries("/proc/self/task");
    ASSERT_EQ(ZRN_eStreamStart(handle_, 50, 2, kCounting, &rate), 0);
    CallbackState state;
    state.handle = handle_;
    ASSERT_EQ(ZRN_SetStreamCallback(handle_, OnScans, &state), 0);
    ASSERT_TRUE(WaitFor([&] { return state.scans >= 2000; }));
    ASSERT_EQ(ZRN_SetStreamCallback(handle_, nullptr, nullptr), 0);
    const long calls = state.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(state.calls, calls);
    EXPECT_FALSE(state.failed);

    // The reads go on from the caller's thread where the callback left off.
    long scan = state.scans;
    ReadScans(500, 50, 2, [&scan](const double* s) { ASSERT_EQ(s[1], scan++ % 0x10000); });
    state.scans = scan;
    state.stopInside = true;
    ASSERT_EQ(ZRN_SetStreamCallback(handle_, OnScans, &state), 0);
    ASSERT_TRUE(WaitFor([&] { return state.stopResult >= 0; }));
    EXPECT_EQ(state.stopResult, 0);
    EXPECT_FALSE(state.failed);
    EXPECT_TRUE(WaitForSimText(*sim_, "stream", "running 0"));
    // No thread of the stream or of its callback is left (a thread the system started for
    // itself at the first count may have gone meanwhile).
    EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/task") <= threads; }))
        << CountEntries("/proc/self/task") << " threads, " << threads << " before";
}

// The stream socket's receive buffer while the stream runs; nothing once it is stopped.
TEST_F(StreamControl, ReceiveBufferStatusOfTheStreamSocket) {
    Open({"--type", "K7"});
    SetConfig(ZRN_STREAM_TCP_RECEIVE_BUFFER_SIZE, 65536);
    const int list[] = {kAin0};
    double rate = 1000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 100, 1, list, &rate), 0);
    unsigned size = 0, backlog = 1u << 31;
    ASSERT_EQ(ZRN_GetStreamTCPReceiveBufferStatus(handle_, &size, &backlog), 0);
    EXPECT_GE(size, 65536u);  // the system may grant more than asked, never less
    EXPECT_LE(backlog, size);
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
    ASSERT_EQ(ZRN_GetStreamTCPReceiveBufferStatus(handle_, &size, &backlog), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(backlog, 0u);
}

}  // namespace
}  // namespace zrntest
