// Streams that go wrong, against a simulated K7 told to misbehave: every bad packet, a peer
// that sends garbage, stalls or goes away, and a caller that never reads end the stream with
// a precise code after every good scan was delivered in order; a repeated packet and an
// overflow of the device's buffer are recovered from. Stops and closes from another thread
// end a waiting read at once.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "StreamTestSupport.h"

namespace zrntest {
namespace {

using StreamFault = StreamFixture;

const int kCounting[] = {kAin0, kScanNumber};
const std::vector<std::string> kCountingSim = {"--type", "K7", "--signal",
                                               "AIN0=counter:start=0,step=1"};
constexpr int kScansPerRead = 500;

// 20 kHz: 256 scans per packet, a calculated receive time-out of about 2.3 s.
void StartCounting(int handle) {
    double rate = 20000;
    ASSERT_EQ(ZRN_eStreamStart(handle, kScansPerRead, 2, kCounting, &rate), 0);
}

TEST_F(StreamFault, BadPacketsEndTheStreamWithTheirCode) {
    Open(kCountingSim);
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    struct {
        const char* fault;
        int code;
    } cases[] = {
        {"corrupt tid", ZRNE_TRANSACTION_ID_ERR},
        {"corrupt protocol", ZRNE_PROTOCOL_ID_ERR},
        {"corrupt length", ZRNE_INVALID_NUM_REGISTERS},
        {"corrupt function", ZRNE_FUNCTION_ERR},
        {"corrupt type", ZRNE_UNKNOWN_ERROR},
        {"status 2943", 2943},  // a device stream error passes through unchanged
        {"garbage 10", ZRNE_TRANSACTION_ID_ERR},
        {"drop", ZRNE_NO_RESPONSE_BYTES_RECEIVED},
        {"stall", ZRNE_NO_RESPONSE_BYTES_RECEIVED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(sim_->Command("stream clear").rfind("ok", 0), 0u);
        StartCounting(handle_);
        long scan = 0;
        std::vector<double> first(2 * kScansPerRead);
        int a = 0, b = 0;
        ASSERT_EQ(ZRN_eStreamRead(handle_, first.data(), &a, &b), 0);
        scan = kScansPerRead;
        ASSERT_EQ(sim_->Command(std::string("stream fault ") + c.fault), "ok");
        EXPECT_EQ(ReadCountingUntilError(kScansPerRead, &scan), c.code);
        // The device was told to stop, and the code stays until the next start.
        EXPECT_TRUE(WaitForSimText(*sim_, "stream", "running 0"));
        EXPECT_EQ(ZRN_eStreamRead(handle_, first.data(), &a, &b), c.code);
    }
}

// With an unbounded receive time-out, silence is no error; a connection the device closed
// still is one (and not a quiet loop of empty receives).
TEST_F(StreamFault, ClosedStreamConnectionIsAnErrorEvenWithoutATimeout) {
    Open(kCountingSim);
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    SetConfig(ZRN_STREAM_RECEIVE_TIMEOUT_MODE, ZRN_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL);
    SetConfig(ZRN_STREAM_RECEIVE_TIMEOUT_MS, 0);
    StartCounting(handle_);
    long scan = 0;
    ASSERT_EQ(sim_->Command("stream fault stall 500"), "ok");
    ASSERT_EQ(sim_->Command("stream fault drop"), "ok");
    EXPECT_EQ(ReadCountingUntilError(kScansPerRead, &scan), ZRNE_NO_RESPONSE_BYTES_RECEIVED);
}

// A manual receive time-out shorter than a pause inside a packet: the part already received
// is kept and completed when the rest arrives, and every scan comes in order.
TEST_F(StreamFault, PacketSplitByAPauseLongerThanTheTimeoutIsCompleted) {
    Open(kCountingSim);
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    SetConfig(ZRN_STREAM_RECEIVE_TIMEOUT_MODE, ZRN_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL);
    SetConfig(ZRN_STREAM_RECEIVE_TIMEOUT_MS, 60);
    StartCounting(handle_);
    ASSERT_EQ(sim_->Command("stream fault split 200 times=3"), "ok");
    long scan = 0;
    ReadScans(20000, kScansPerRead, 2, [&scan](const double* s) {
        ASSERT_EQ(s[0], scan % 0xFFFF) << "scan " << scan;
        ASSERT_EQ(s[1], scan % 0x10000) << "scan " << scan;
        ++scan;
    });
    EXPECT_EQ(sim_->Command("stream faults").find("split"), std::string::npos);  // all three sent
}

TEST_F(StreamFault, RepeatedPacketIsDroppedAndTheStreamGoesOn) {
    Open(kCountingSim);
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    StartCounting(handle_);
    ASSERT_EQ(sim_->Command("stream fault repeat times=3"), "ok");
    long scan = 0;
    ReadScans(40000, kScansPerRead, 2, [&scan](const double* s) {
        ASSERT_EQ(s[0], scan % 0xFFFF) << "scan " << scan;
        ASSERT_EQ(s[1], scan % 0x10000) << "scan " << scan;
        ++scan;
    });
    EXPECT_NE(sim_->Command("stream faults").find("ok"), std::string::npos);
}

// A stall the device's buffer cannot hold: the device skips scans and marks the gap, and with
// auto-recovery on the reads carry one dummy scan for each lost scan, in their place.
TEST_F(StreamFault, StallRecoversWithDummyScansMarkingTheGap) {
    Open({"--type", "K7", "--signal", "AIN0=counter:start=0,step=1", "--stream-buffer", "8192"});
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    double rate = 10000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 1000, 2, kCounting, &rate), 0);
    ASSERT_EQ(sim_->Command("stream fault stall 300"), "ok");
    long scan = 0, dummies = 0;
    ReadScans(20000, 1000, 2, [&](const double* s) {
        if (s[0] == ZRN_DUMMY_VALUE) {
            EXPECT_EQ(s[1], ZRN_DUMMY_VALUE);
            ++dummies;
        } else {
            ASSERT_EQ(s[1], scan % 0x10000) << "scan " << scan;
        }
        ++scan;
    });
    EXPECT_GT(dummies, 0);
    EXPECT_EQ(sim_->Command("stream").find("overflows 0"), std::string::npos);
}

// A caller that never reads: the host buffer fills, the stream ends with 1301 and the device
// is told to stop.
TEST_F(StreamFault, CallerThatNeverReadsOverflowsTheHostBuffer) {
    Open(kCountingSim);
    SetConfig(ZRN_STREAM_BUFFER_MAX_NUM_SECONDS, 1);
    StartCounting(handle_);
    EXPECT_TRUE(WaitForSimText(*sim_, "stream", "running 0", std::chrono::seconds(20)));
    std::vector<double> data(2 * kScansPerRead);
    int a = 0, b = 0, code = 0;
    for (int i = 0; i < 200 && code == 0; ++i) code = ZRN_eStreamRead(handle_, data.data(), &a, &b);
    EXPECT_EQ(code, ZRNE_STREAM_BUFFER_FULL);
}

// A read waiting on a stalled stream ends with 1303 when another thread stops the stream or
// closes the device, long before the stream's own time-outs.
TEST_F(StreamFault, StopOrCloseFromAnotherThreadEndsAWaitingRead) {
    Open({"--type", "K7"});
    const int list[] = {kAin0};
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        double rate = 10;  // one read waits 10 s for its scans; the time-outs are longer
        ASSERT_EQ(ZRN_eStreamStart(handle_, 100, 1, list, &rate), 0);
        auto read = std::async(std::launch::async, [this] {
            std::vector<double> data(100);
            int a = 0, b = 0;
            return ZRN_eStreamRead(handle_, data.data(), &a, &b);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(close ? ZRN_Close(handle_) : ZRN_eStreamStop(handle_), 0);
        ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(read.get(), ZRNE_STREAM_STOPPING);
        EXPECT_TRUE(WaitForSimText(*sim_, "stream", "running 0"));
    }
}

}  // namespace
}  // namespace zrntest
