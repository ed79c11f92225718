// Streams in from a simulated device on WiFi: the library polls the device's stream data
// over the command connection instead of receiving pushed packets.
#include <gtest/gtest.h>

#include <vector>

#include "StreamTestSupport.h"

namespace zrntest {
namespace {

using StreamCommandResponse = StreamFixture;

// AIN0 is fed a counter signal, so in every scan both channels count up and the order of the scans
// can be checked.
const int kCounting[] = {kAin0, kScanNumber};

TEST_F(StreamCommandResponse, EverySampleInOrderThenStop) {
    Open({"--type", "K7", "--link", "wifi", "--signal", "AIN0=counter:start=0,step=1"});
    // Binary AIN values are raw counts, so they compare exactly with the counter.
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    double rate = 2000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 200, 2, kCounting, &rate), 0);
    // The simulator reports the stream's target, which confirms the WiFi link took the polled
    // path.
    EXPECT_NE(sim_->Command("stream").find("running 1 target command-response"), std::string::npos);
    long scan = 0;
    ReadScans(6000, 200, 2, [&scan](const double* s) {
        // The AIN0 counter wraps at 0xFFFF but the scan number wraps at 0x10000; for example, scan
        // 65535 gives AIN0 0 and scan number 65535.
        ASSERT_EQ(s[0], scan % 0xFFFF) << "scan " << scan;
        ASSERT_EQ(s[1], scan % 0x10000) << "scan " << scan;
        ++scan;
    });
    // A polled stream has no stream socket.
    unsigned size = 1, backlog = 1;
    // Both outputs start at 1, so reading 0 proves the call wrote them.
    ASSERT_EQ(ZRN_GetStreamTCPReceiveBufferStatus(handle_, &size, &backlog), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(backlog, 0u);
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
    EXPECT_TRUE(WaitForSimText(*sim_, "stream", "running 0"));
    std::vector<double> data(400);
    int a = 0, b = 0;
    // Once stopped, a read returns the stopping code instead of data.
    EXPECT_EQ(ZRN_eStreamRead(handle_, data.data(), &a, &b), ZRNE_STREAM_STOPPING);
}

TEST_F(StreamCommandResponse, SkippedScansAndBurstEnd) {
    Open({"--type", "K7", "--link", "wifi", "--signal", "AIN0=counter:start=0,step=1"});
    SetConfig(ZRN_STREAM_AIN_BINARY, 1);
    double rate = 1000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 50, 2, kCounting, &rate), 0);
    ASSERT_EQ(sim_->Command("stream fault overflow 23"), "ok");
    long scan = 0, dummies = 0;
    ReadScans(1000, 50, 2, [&](const double* s) {
        // Skipped scans come back as dummy values in both channels. They still advance scan, so
        // the scan numbers after the gap stay aligned.
        if (s[0] == ZRN_DUMMY_VALUE) {
            EXPECT_EQ(s[1], ZRN_DUMMY_VALUE);
            ++dummies;
        } else {
            ASSERT_EQ(s[1], scan % 0x10000) << "scan " << scan;
        }
        ++scan;
    });
    EXPECT_EQ(dummies, 24);  // the 23 skipped scans and the one the marker took
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);

    std::vector<double> data(2 * 777);
    // After the stop, a burst on the same handle starts its scan numbers again at 0; 777 scans
    // stay below any wrap.
    ASSERT_EQ(ZRN_StreamBurst(handle_, 2, kCounting, &rate, 777, data.data()), 0);
    for (unsigned k = 0; k < 777; ++k) ASSERT_EQ(data[2 * k + 1], k) << "scan " << k;
}

TEST_F(StreamCommandResponse, K8IsRefused) {
    Open({"--type", "K8", "--link", "wifi"}, ZRN_dtK8);
    const int list[] = {kAin0};
    double rate = 100;
    // A K8 on WiFi refuses to stream at all.
    EXPECT_EQ(ZRN_eStreamStart(handle_, 10, 1, list, &rate), ZRNE_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace zrntest
