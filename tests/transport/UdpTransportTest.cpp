// The UDP transport against a scripted peer on a loopback address of the test's own (unicast
// only): whole, cut and short answers, silence and the passive attempts that lead to a search,
// a failed send and the socket an active reconnect replaces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "nix/OSIndepUDPConnection.h"
#include "support/LoopbackLab.h"

namespace zrntest {
namespace {

using Bytes = std::vector<unsigned char>;

// Returns the int error code that f throws, or 0 when f returns normally.
int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Answers each datagram with the next scripted reply (none left: silence) and keeps what it
// received.
class ScriptedUdpPeer {
  public:
    // Binds port 0 on the given address and keeps the chosen port, and the address still in
    // network byte order as s_addr holds it.
    explicit ScriptedUdpPeer(const std::string& address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        socklen_t length = sizeof at;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        ip_ = static_cast<int32_t>(at.sin_addr.s_addr);
        // A 20 ms receive time-out makes recvfrom return regularly, so the loop notices stop_ and
        // the destructor's join ends.
        timeval tick{0, 20000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        thread_ = std::thread([this] { Loop(); });
    }
    ~ScriptedUdpPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    int32_t Ip() const { return ip_; }
    void Reply(Bytes reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.push_back(std::move(reply));
    }
    std::vector<Bytes> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

  private:
    // Each datagram is recorded. If a reply is queued, the oldest is sent back to the sender's
    // address. Receive time-outs and errors just loop again. The mutex covers both queues because
    // the test thread calls Reply and Received.
    void Loop() {
        unsigned char buffer[2048];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            received_.emplace_back(buffer, buffer + n);
            if (replies_.empty()) continue;
            ::sendto(fd_, replies_.front().data(), replies_.front().size(), 0,
                     reinterpret_cast<sockaddr*>(&from), length);
            replies_.pop_front();
        }
    }
    int fd_ = -1;
    int port_ = 0;
    int32_t ip_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::deque<Bytes> replies_;
    std::vector<Bytes> received_;
    std::thread thread_;
};

class UdpTransport : public ::testing::Test {
  protected:
    // The peer is declared before the link, so it is built first, and its port and address exist
    // when the link is constructed from them.
    ScriptedUdpPeer peer{UniqueLoopbackAddress()};
    // The final 64 shows up as the link's packet limit in the first test.
    OSIndepUDPConnection link{7, peer.Port(), 0, 500000, peer.Ip(), 64};

    // Writes a 12-byte request of 0x42 and then reads expected bytes into a buffer 8 bytes larger.
    // Returns the thrown code, or 0.
    int Exchange(int expected, int* received) {
        const Bytes request(12, 0x42);
        return CodeOf([&] {
            link.WriteBytes(request.data(), static_cast<int>(request.size()), 500);
            Bytes answer(static_cast<size_t>(expected) + 8, 0);
            link.ReadBytes(answer.data(), expected, received, 500);
        });
    }
};

TEST_F(UdpTransport, StartsAsAConnectedNetworkLinkWithTheSmallPacketLimit) {
    EXPECT_EQ(link.GetProtocol(), ZRN_Protocol::UDP);
    EXPECT_EQ(link.GetConnectionType(), ZRN_ConnectionType::NETWORK);
    EXPECT_EQ(link.GetState(), ZRN_DeviceState::CONNECTED);
    EXPECT_EQ(link.GetIdentifier(), peer.Ip());
    EXPECT_EQ(link.GetDevAttributes().GetPacketMaxNumBytes(), 64);
    // Unlike the TCP links, a UDP link reports from the start that it needs an active reconnect.
    EXPECT_TRUE(link.NeedsActiveReconnect());
    EXPECT_EQ(CodeOf([&] { link.GetUSBMaxPacketSize(); }), ZRNE_UNKNOWN_ERROR);
}

TEST_F(UdpTransport, TakesOneDatagramPerAnswerCutToTheExpectedSize) {
    struct Case {
        int replyBytes;
        int code;
        int received;
    };
    // A 40-byte reply still reports 16, because the read takes one datagram and cuts it to the
    // size asked for.
    const Case cases[] = {
        {16, 0, 16},                                           // exact
        {40, 0, 16},                                           // longer: cut by the receive
        {15, ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED, 15},  // one byte short
    };
    for (const Case& c : cases) {
        peer.Reply(Bytes(static_cast<size_t>(c.replyBytes), 0x5A));
        int received = -1;
        EXPECT_EQ(Exchange(16, &received), c.code) << c.replyBytes;
        EXPECT_EQ(received, c.received) << c.replyBytes;
    }
    // Three requests reached the peer, one per case, each being the 12-byte request of 0x42.
    ASSERT_EQ(peer.Received().size(), 3u);
    EXPECT_EQ(peer.Received()[0], Bytes(12, 0x42));
}

TEST_F(UdpTransport, ASilentDeviceTimesOutAndAfterThreePassiveAttemptsNeedsASearch) {
    int received = -1;
    // No reply is queued, so the peer stays silent and the read times out empty.
    EXPECT_EQ(Exchange(16, &received), ZRNE_NO_RESPONSE_BYTES_RECEIVED);
    EXPECT_EQ(received, 0);
    // The first three failed passive attempts do not yet call for a search; after the third one it
    // does.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_FALSE(link.NeedsSearchReconnect()) << attempt;
        EXPECT_FALSE(link.PassiveReconnect());
    }
    EXPECT_TRUE(link.NeedsSearchReconnect());
    // A good answer ends the silence.
    peer.Reply(Bytes(16, 1));
    EXPECT_EQ(Exchange(16, &received), 0);
    // The answered exchange clears the need for a search.
    EXPECT_FALSE(link.NeedsSearchReconnect());
}

TEST_F(UdpTransport, ActiveReconnectAsksForTheProductIDAndReplacesAFailedSocket) {
    // A datagram larger than UDP carries: the send fails and nothing leaves.
    const Bytes huge(70000, 0);
    EXPECT_EQ(CodeOf([&] { link.WriteBytes(huge.data(), static_cast<int>(huge.size()), 100); }),
              ZRNE_SOCKET_ERROR);
    // The link remembers the failed send until an active reconnect replaces the socket.
    EXPECT_TRUE(link.SendFailed());
    const int before = link.GetSocket();
    // Counted while the failed socket is still open, so an equal count later shows the old socket
    // was closed when the new one took its place.
    const int descriptors = CountOpenDescriptors();

    // The reply is queued before the reconnect, so the peer answers the probe straight away.
    peer.Reply({0, 1, 0, 0, 0, 4, 1, 76, 0, 7});
    EXPECT_TRUE(link.ActiveReconnect());
    EXPECT_NE(link.GetSocket(), before);
    EXPECT_FALSE(link.SendFailed());
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
    // Only the probe reached the peer.
    ASSERT_EQ(peer.Received().size(), 1u);
    const Bytes request = peer.Received()[0];
    ASSERT_EQ(request.size(), 12u);
    // Its first two bytes are left out of the comparison; the responders here only echo them back.
    EXPECT_EQ(Bytes(request.begin() + 2, request.end()),
              (Bytes{0, 0, 0, 6, 1, 76, 0, 0xFD, 0xE8, 1}));

    // Nobody answers: the reconnect fails, the socket stays.
    const int kept = link.GetSocket();
    // No reply is queued this time. The reconnect fails and the current socket is kept.
    EXPECT_FALSE(link.ActiveReconnect());
    EXPECT_EQ(link.GetSocket(), kept);
}

}  // namespace
}  // namespace zrntest
