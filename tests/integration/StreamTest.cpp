// Streams in over TCP against a simulated K7: argument checks, start with the scan rate read
// back, every sample in order over seconds, conversion to volts, recovery markers, stop.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "StreamTestSupport.h"

namespace zrntest {
namespace {

using Stream = StreamFixture;

TEST_F(Stream, ArgumentChecksAndCallsWithoutAStream) {
    Open({"--type", "K7"});
    const int list[] = {kAin0};
    double rate = 100;
    double data[4];
    int a = 0, b = 0, n = 0;
    unsigned size = 0, backlog = 0;
    struct {
        const char* what;
        int code;
        int expected;
    } cases[] = {
        {"null scan list", ZRN_eStreamStart(handle_, 1, 1, nullptr, &rate), ZRNE_NULL_POINTER},
        {"null rate", ZRN_eStreamStart(handle_, 1, 1, list, nullptr), ZRNE_NULL_POINTER},
        {"no scans per read", ZRN_eStreamStart(handle_, 0, 1, list, &rate), ZRNE_INVALID_PARAMETER},
        {"no addresses", ZRN_eStreamStart(handle_, 1, 0, list, &rate), ZRNE_INVALID_PARAMETER},
        {"unknown handle", ZRN_eStreamStart(handle_ + 50, 1, 1, list, &rate), ZRNE_INVALID_HANDLE},
        {"read without stream", ZRN_eStreamRead(handle_, data, &a, &b), ZRNE_NO_STREAM_MANAGER},
        {"read null", ZRN_eStreamRead(handle_, nullptr, &a, &b), ZRNE_NULL_POINTER},
        {"no-wait without stream", ZRN_eStreamReadNoWait(handle_, 4, data, &n, &a, &b),
         ZRNE_NO_STREAM_MANAGER},
        {"no-wait null", ZRN_eStreamReadNoWait(handle_, 4, data, nullptr, &a, &b),
         ZRNE_NULL_POINTER},
        {"restart without stream", ZRN_StreamRestart(handle_), ZRNE_NO_STREAM_MANAGER},
        {"buffer status without stream",
         ZRN_GetStreamTCPReceiveBufferStatus(handle_, &size, &backlog), ZRNE_NO_STREAM_MANAGER},
        {"buffer status null", ZRN_GetStreamTCPReceiveBufferStatus(handle_, nullptr, &backlog),
         ZRNE_NULL_POINTER},
        {"callback without stream", ZRN_SetStreamCallback(handle_, nullptr, nullptr),
         ZRNE_NO_STREAM_MANAGER},
        // A device that never streamed is told to stop all the same.
        {"stop without stream", ZRN_eStreamStop(handle_), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;

    // The first data channel must be one that can never read 0xFFFF (it marks dummy scans).
    const int counterFirst[] = {kScanNumber, kAin0};
    EXPECT_EQ(ZRN_eStreamStart(handle_, 1, 2, counterFirst, &rate),
              ZRNE_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED);
    EXPECT_NE(sim_->Command("stream").find("running 0"), std::string::npos);
}

TEST_F(Stream, StartReadsBackTheDeviceRateAndStopEndsReads) {
    Open({"--type", "K7", "--signal", "AIN0=constant:1.5", "--signal", "AIN1=constant:-0.25"});
    const int list[] = {kAin0, kAin1};
    double rate = 3333;  // the scan clock divides 40 MHz by a whole number of ticks
    ASSERT_EQ(ZRN_eStreamStart(handle_, 100, 2, list, &rate), 0);
    EXPECT_EQ(rate, static_cast<float>(40e6 / std::round(40e6 / 3333)));
    EXPECT_NE(sim_->Command("stream").find("running 1 target ethernet"), std::string::npos);

    // Converted with the device's own flash constants: within a code (0.32 mV on +-10 V).
    ReadScans(1000, 100, 2, [](const double* scan) {
        EXPECT_NEAR(scan[0], 1.5, 0.0005);
        EXPECT_NEAR(scan[1], -0.25, 0.0005);
    });
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
    EXPECT_TRUE(WaitForSimText(*sim_, "stream", "running 0"));
    double data[200];
    int a = 0, b = 0;
    EXPECT_EQ(ZRN_eStreamRead(handle_, data, &a, &b), ZRNE_STREAM_STOPPING);
}

// Raw codes: AIN0 counts one code per scan (wrapping below 0xFFFF) and the scan-number
// register counts scans (wrapping at 16 bits), so every sample of every scan is known.
TEST_F(Stream, EverySampleInOrderForSecondsAtAHighRate) {
    Open({"--type", "K7", "--signal", "AIN0=counter:start=0,step=1"});
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    const int list[] = {kAin0, kScanNumber};
    double rate = 50000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 2500, 2, list, &rate), 0);
    ASSERT_EQ(rate, 50000);
    long scan = 0;
    ReadScans(200000, 2500, 2, [&scan](const double* s) {
        ASSERT_EQ(s[0], scan % 0xFFFF) << "scan " << scan;
        ASSERT_EQ(s[1], scan % 0x10000) << "scan " << scan;
        ++scan;
    });
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
    EXPECT_EQ(sim_->Command("stream").find("overflows 0") != std::string::npos, true);
}

TEST_F(Stream, SkippedScansBecomeDummyScansInTheirPlace) {
    Open({"--type", "K7", "--signal", "AIN0=counter:start=0,step=1"});
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    const int list[] = {kAin0, kScanNumber};
    double rate = 1000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 50, 2, list, &rate), 0);
    ASSERT_EQ(sim_->Command("stream fault overflow 37"), "ok");
    long scan = 0;
    long dummies = 0;
    ReadScans(1000, 50, 2, [&](const double* s) {
        if (s[0] == ZRN_DUMMY_VALUE) {
            EXPECT_EQ(s[1], ZRN_DUMMY_VALUE);
            ++dummies;
        } else {
            // The dummy scans stand in for the lost ones: the scan index stays in step.
            ASSERT_EQ(s[1], scan % 0x10000) << "scan " << scan;
        }
        ++scan;
    });
    EXPECT_EQ(dummies, 38);  // the 37 skipped scans and the one the marker took
}

TEST_F(Stream, NoWaitTakesWholeScansThatFit) {
    Open({"--type", "K7"});
    const int list[] = {kAin0, kAin1};
    double rate = 1000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 10, 2, list, &rate), 0);
    double data[5] = {0, 0, 0, 0, 7};
    int read = -1, a = 0, b = 0;
    for (int i = 0; i < 200 && read <= 0; ++i) {
        ASSERT_EQ(ZRN_eStreamReadNoWait(handle_, 5, data, &read, &a, &b), 0);
        if (read == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read, 4);
    EXPECT_EQ(data[4], 7);  // never written past whole scans
}

TEST_F(Stream, StopReleasesTheStreamSocketAndThreads) {
    WarmUpLibrary();
    Open({"--type", "K7"});
    const int list[] = {kAin0};
    double rate = 2000;
    // A first stream starts what the library keeps for good (the calibrator, services).
    ASSERT_EQ(ZRN_eStreamStart(handle_, 100, 1, list, &rate), 0);
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
    const int fds = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ZRN_eStreamStart(handle_, 100, 1, list, &rate), 0);
        EXPECT_GT(CountEntries("/proc/self/fd"), fds);
        ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
        EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
        EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    }
}

}  // namespace
}  // namespace zrntest
