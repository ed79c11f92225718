// A device that misbehaves over TCP: foreign transaction identifiers, short and over-long
// answers, dropped connections, garbage, a close in the middle of an answer, slow and silent
// devices. Each leaves a precise code, recovers where the link can be restored, never waits
// beyond the configured time-outs and leaves no socket behind once closed.
#include <gtest/gtest.h>

#include <thread>

#include "TcpTestSupport.h"

namespace zrntest {
namespace {

constexpr int kScratch = 56000;

// A K7 (which reconnects actively at once) on an address of its own, reachable by the UDP
// probe of an active reconnect, optionally through a damaging proxy.
class TcpFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallShippedConstants();
        UseShortTimeouts(300, 300);
        LogEverything();
        WarmUpLibrary();
        descriptors_ = CountOpenDescriptors();
        address_ = UniqueLoopbackAddress();
        sim_ = std::make_unique<SimulatorProcess>(ProbeableSimArgs(address_, {"--type", "K7"}));
    }
    void TearDown() override {
        EXPECT_EQ(ZRN_CloseAll(), 0);
        proxy_.reset();
        sim_.reset();
        EXPECT_EQ(CountOpenDescriptors(), descriptors_) << "a socket was left open";
    }

    void Open(bool throughProxy = false) {
        int port = sim_->First().tcpPort;
        if (throughProxy) {
            proxy_ = std::make_unique<FaultyProxy>(address_, address_, port);
            port = proxy_->Port();
        }
        ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, Identifier(address_, port).c_str(), &handle_), 0);
        ASSERT_EQ(ZRN_eWriteAddress(handle_, kScratch, ZRN_UINT32, 4242), 0);
    }

    int Read(double* value) { return ZRN_eReadAddress(handle_, kScratch, ZRN_UINT32, value); }

    // The value written in Open comes back: the link is in step again.
    void ExpectWorking() {
        double value = 0;
        EXPECT_EQ(Read(&value), 0);
        EXPECT_EQ(value, 4242);
    }

    void Fault(const std::string& text) { ASSERT_EQ(sim_->Command("fault " + text), "ok"); }

    std::string address_;
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<FaultyProxy> proxy_;
    int handle_ = 0;
    int descriptors_ = 0;
};

TEST_F(TcpFaults, ForeignTransactionIdIsRetriedOrReported) {
    Open();
    double value = 0;
    // Retried: the stale answer is skipped and the right one read.
    SetConfig(ZRN_RETRY_ON_TRANSACTION_ID_MISMATCH, 1);
    Fault("foreign-tid once extra");
    EXPECT_EQ(Read(&value), 0);
    EXPECT_EQ(value, 4242);
    // Not retried: reported; the right answer that followed is not taken for the next one.
    SetConfig(ZRN_RETRY_ON_TRANSACTION_ID_MISMATCH, 0);
    Fault("foreign-tid once extra");
    EXPECT_EQ(Read(&value), ZRNE_TRANSACTION_ID_ERR);
    ExpectWorking();
    ExpectWorking();
    // A foreign answer alone, not retried.
    Fault("foreign-tid once");
    EXPECT_EQ(Read(&value), ZRNE_TRANSACTION_ID_ERR);
    ExpectWorking();
}

// The late answer to an earlier request, of another length, ahead of the real one: skipped
// whole, so the call succeeds without a second attempt and a write reaches the device once.
TEST_F(TcpFaults, StaleAnswerOfAnotherLengthIsSkippedWhole) {
    Open();
    auto requests = [&] {
        const std::string stats = sim_->Command("stats");  // "ok requests N connections M"
        return std::stoi(stats.substr(std::string("ok requests ").size()));
    };
    const struct {
        const char* fault;
        bool write;
    } cases[] = {{"stale 6", true}, {"stale 1", true}, {"stale 40", false}, {"stale 3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const int before = requests();
        Fault(c.fault);
        if (c.write) {
            EXPECT_EQ(ZRN_eWriteAddress(handle_, kScratch, ZRN_UINT32, 4242), 0);
        } else {
            double value = 0;
            EXPECT_EQ(Read(&value), 0);
            EXPECT_EQ(value, 4242);
        }
        // A misaligned stream shows as a time-out and the request sent again.
        EXPECT_EQ(requests(), before + 1) << "the request reached the device more than once";
        ExpectWorking();
    }
}

TEST_F(TcpFaults, ShortAnswersFailWith1264AndTheLinkRecovers) {
    Open();
    double value = 0;
    Fault("short 2 always tcp");  // the UDP probe of the reconnect is answered
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(&value), ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
    EXPECT_LT(ElapsedSeconds(start), 10.0);
    ASSERT_EQ(sim_->Command("clear"), "ok 1");
    ExpectWorking();
    // Once: the recovery attempt gets the whole answer.
    Fault("short 5 once");
    EXPECT_EQ(Read(&value), 0);
    EXPECT_EQ(value, 4242);
}

TEST_F(TcpFaults, OverLongAnswersAreReadAndTheSurplusDiscarded) {
    Open();
    double value = 0;
    Fault("long 3 once");
    EXPECT_EQ(Read(&value), 0);
    EXPECT_EQ(value, 4242);
    ExpectWorking();
    EXPECT_TRUE(WaitForFileText(LogPath(), "3 extra bytes detected, full packet: 0x"));
    // A surplus the size of a packet is left for a later read, then found stale.
    Fault("long 20 once");
    EXPECT_EQ(Read(&value), 0);
    EXPECT_EQ(value, 4242);
    ExpectWorking();
    ExpectWorking();
}

TEST_F(TcpFaults, DroppedConnectionIsRecoveredByTheSecondAttempt) {
    Open();
    double value = 0;
    Fault("drop once");
    EXPECT_EQ(Read(&value), 0);
    EXPECT_EQ(value, 4242);
    // The device closes every connection by itself.
    // (The connection dropped before may still be counted while its server thread ends.)
    ASSERT_EQ(sim_->Command("close").rfind("ok ", 0), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Read(&value), 0);
    EXPECT_EQ(value, 4242);
    EXPECT_TRUE(WaitForSimText(*sim_, "stats", "connections 1"));
    EXPECT_TRUE(WaitForFileText(LogPath(), "First operation attempt received exception: 1263"));
}

// A K4 does not reconnect actively at first: the call that meets the drop fails with 1239,
// the reconnect thread restores the link, and the handle works again.
TEST_F(TcpFaults, DroppedLinkOfAK4IsRestoredInTheBackground) {
    sim_.reset();
    sim_ = std::make_unique<SimulatorProcess>(ProbeableSimArgs(address_, {"--type", "K4"}));
    SetConfig(ZRN_AUTO_RECONNECT_WAIT_MS, 50);
    ASSERT_EQ(ZRN_Open(ZRN_dtK4, ZRN_ctTCP, Identifier(sim_->First()).c_str(), &handle_), 0);
    ASSERT_EQ(ZRN_eWriteAddress(handle_, kScratch, ZRN_UINT32, 4242), 0);
    Fault("drop once");
    double value = 0;
    EXPECT_EQ(Read(&value), ZRNE_RECONNECT_FAILED);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int code = -1;
    while (code != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        code = Read(&value);
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(value, 4242);
}

TEST_F(TcpFaults, GarbageIsReportedAndTheLinkStaysInStep) {
    Open(true);
    double value = 0;
    proxy_->SetMode(FaultyProxy::Mode::kGarbage, true);
    EXPECT_EQ(Read(&value), ZRNE_ERROR_BIT_SET);
    ExpectWorking();
}

TEST_F(TcpFaults, CloseInTheMiddleOfAnAnswer) {
    Open(true);
    double value = 0;
    // Every answer cut: the first attempt and the one after reconnecting both fail.
    proxy_->SetMode(FaultyProxy::Mode::kCloseMidway, false);
    EXPECT_EQ(Read(&value), ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
    proxy_->SetMode(FaultyProxy::Mode::kPass, false);
    ExpectWorking();
    // One answer cut: recovered by the second attempt on a new connection.
    proxy_->SetMode(FaultyProxy::Mode::kCloseMidway, true);
    EXPECT_EQ(Read(&value), 0);
    EXPECT_EQ(value, 4242);
    EXPECT_GE(proxy_->ConnectionsAccepted(), 3);
}

TEST_F(TcpFaults, SlowAndSilentDevicesTimeOut) {
    Open();
    double value = 0;
    for (const char* fault : {"delay 700 tcp", "silent tcp"}) {
        SCOPED_TRACE(fault);
        Fault(fault);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Read(&value), ZRNE_NO_RESPONSE_BYTES_RECEIVED);
        // Two attempts of 300 ms and a reconnect of at most 2 * 300 ms; generous bound.
        EXPECT_LT(ElapsedSeconds(start), 10.0);
        ASSERT_EQ(sim_->Command("clear"), "ok 1");
        ExpectWorking();
    }
}

}  // namespace
}  // namespace zrntest
