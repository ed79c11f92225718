// The TCP transport classes over loopback sockets: the bounded connect, the transfers of a
// command socket against a scripted peer (exact, surplus, short, segmented, closed, silent),
// and the passive and active reconnects. Descriptor counts show that nothing leaks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "nix/NixTCPConnection.h"
#include "nix/TCPConnector.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "support/LoopbackLab.h"
#include "support/TestLibraryDir.h"

namespace zrntest {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// Runs f and returns the int error code it throws, or 0 when it returns normally. Exceptions of
// any other type propagate to the test.
int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

std::string LogPath() {
    return LibraryDir() + "zrn.log";
}

// Logs everything, and waits until the log file is open, so that descriptor counts taken
// afterwards do not see it appear.
void LogEverything() {
    // The configuration is a process-wide instance, so this logging mode stays in force for every
    // later test in the run.
    auto configurations = LibraryConfigurations::GetInstance();
    configurations->Update(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    configurations->Update(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
    // The marker line gives the wait below a text to look for, which can only appear once the file
    // exists and is being written.
    ZrnLog(ZRN_USER, "log open");
    ASSERT_TRUE(WaitForFileText(LogPath(), "log open"));
}

// A Modbus-framed packet of `total` bytes whose header announces that length.
Bytes Frame(int total, unsigned char fill = 0x11) {
    // Worked example: Frame(12) has byte 4 = 0 and byte 5 = 6 (12 − 6), with fill everywhere else.
    // That matches the "00 06" in the logged packet further down. The total must be at least 6 for
    // the header bytes to exist.
    Bytes b(static_cast<size_t>(total), fill);
    b[4] = static_cast<unsigned char>((total - 6) >> 8);
    b[5] = static_cast<unsigned char>(total - 6);
    return b;
}

// A listening socket and the peer end of the one connection a test makes to it.
class ScriptedPeer {
  public:
    // Binds port 0 on the given address so the kernel picks a free port, then reads it back with
    // getsockname. Listening starts in the constructor, so a connect made right after it can
    // complete before Accept is called.
    explicit ScriptedPeer(const std::string& address = "127.0.0.1") : address_(address) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t length = sizeof sa;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &length);
        port_ = ntohs(sa.sin_port);
        ::listen(listener_, 4);
    }
    // Closes the accepted peer, if any, before the listener.
    ~ScriptedPeer() {
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }
    int Port() const { return port_; }
    int32_t IP() const {
        return static_cast<int32_t>(DeviceUtilities::ConvertPresentationToIP(address_));
    }
    // Drops any earlier peer, so the same listener can take the new connection made by a
    // reconnect.
    void Accept() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // MSG_NOSIGNAL keeps a send to a closed connection from raising SIGPIPE. A partial send fails
    // the assertion instead of being retried.
    void Send(const Bytes& bytes) {
        ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Loops until count bytes have arrived or recv reports close or error. The vector is shortened
    // to what arrived, so a short result shows that the library closed early.
    Bytes Receive(size_t count) {
        Bytes b(count);
        size_t got = 0;
        while (got < count) {
            ssize_t n = ::recv(peer_, b.data() + got, count - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        b.resize(got);
        return b;
    }
    // Closing only the peer end leaves the listener open for later accepts.
    void Close() {
        ::close(peer_);
        peer_ = -1;
    }

    // A connection of the library to this peer, accepted here.
    std::shared_ptr<NixTCPConnection> Connect(int deviceType = ZRN_dtK7, float firmware = 1.03f) {
        // The library's own connect runs first, with a 1000 ms limit. Accept then takes the
        // connection that connect has already completed through the listen backlog.
        int fd = TCPConnector::OpenTCPConnection(address_, port_, 1000, 0);
        auto connection = std::make_shared<NixTCPConnection>(ZRN_ConnectionType::ETHERNET, port_,
                                                             ZRN_DeviceState::CONNECTED, IP(),
                                                             LowLevelHandle(fd), 1);
        // Device type, firmware and packet limit are set here because the reconnect tests below
        // behave differently depending on them.
        connection->GetMutableDevAttributes().SetDeviceType(deviceType);
        connection->GetMutableDevAttributes().SetFirmware(firmware);
        connection->GetMutableDevAttributes().SetPacketMaxNumBytes(1040);
        Accept();
        return connection;
    }

  private:
    std::string address_;
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
};

TEST(TcpConnector, RefusalAndTimeOutCloseTheirSocket) {
    LogEverything();
    BlackholeEndpoint blackhole;
    RefusingEndpoint refusing;
    // Counted after logging and both endpoints are set up, so only descriptors the connector opens
    // and fails to close would change it.
    const int descriptors = CountOpenDescriptors();
    EXPECT_EQ(
        CodeOf([&] { TCPConnector::OpenTCPConnection("127.0.0.1", refusing.Port(), 500, 0); }),
        ZRNE_SOCKET_ERROR);
    const auto start = Clock::now();
    EXPECT_EQ(
        CodeOf([&] { TCPConnector::OpenTCPConnection("127.0.0.1", blackhole.Port(), 200, 0); }),
        ZRNE_CONNECTION_TIMEOUT);
    // The timed-out attempt must have waited at least its full 200 ms.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    // An unresolvable host fails at lookup with the same socket error, and the getaddrinfo line
    // checked below is logged.
    EXPECT_EQ(CodeOf([&] { TCPConnector::OpenTCPConnection("not a host", 502, 200, 0); }),
              ZRNE_SOCKET_ERROR);
    // Three failed attempts leave the count unchanged, so each one closed the socket it opened.
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
    EXPECT_TRUE(WaitForFileText(LogPath(), "select timed out, timeout was 200 milliseconds"));
    EXPECT_TRUE(WaitForFileText(LogPath(), "getaddrinfo error: "));

    ScriptedPeer peer;
    const int withPeer = CountOpenDescriptors();
    // A successful connect yields a descriptor whose local port is positive; closing it restores
    // the count taken with the peer in place.
    int fd = TCPConnector::OpenTCPConnection("127.0.0.1", peer.Port(), 500, 4096);
    EXPECT_GT(TCPConnector::GetHostSocketPort(fd), 0);
    TCPConnector::CloseTCPConnection(fd);
    EXPECT_EQ(CountOpenDescriptors(), withPeer);
}

TEST(NixTCPConnection, ReadsExactlyWhatWasAskedFor) {
    LogEverything();
    ScriptedPeer peer;
    auto connection = peer.Connect();
    unsigned char buffer[64];
    int received = -1;

    const Bytes request = Frame(12, 0x22);
    connection->WriteBytes(request.data(), 12, 500);
    // The peer receives exactly the 12 bytes written, byte for byte.
    EXPECT_EQ(peer.Receive(12), request);
    peer.Send(Frame(12));
    connection->ReadBytes(buffer, 12, &received, 500);
    EXPECT_EQ(received, 12);

    // Three surplus bytes: logged and discarded, so the next answer is read cleanly.
    Bytes surplus = Frame(12);
    surplus.insert(surplus.end(), {0xEE, 0xEE, 0xEE});
    peer.Send(surplus);
    // The pause lets all 15 bytes arrive before the read starts, so the surplus lands in that same
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Only 12 bytes are reported even though 15 arrived. The surplus is logged and thrown away,
    // not left for the next read.
    connection->ReadBytes(buffer, 12, &received, 500);
    EXPECT_EQ(received, 12);
    peer.Send(Frame(12, 0x33));
    connection->ReadBytes(buffer, 12, &received, 500);
    EXPECT_EQ(buffer[11], 0x33);
    EXPECT_TRUE(WaitForFileText(
        LogPath(),
        "3 extra bytes detected, full packet: 0x11 11 11 11 00 06 11 11 11 11 11 11 "
        "EE EE EE (read 3 more bytes)"));

    // An answer that arrives in two pieces is put together.
    const Bytes whole = Frame(12, 0x44);
    // Five bytes first, then the rest 50 ms later. The single 1000 ms read must join the two
    // pieces into one packet.
    std::thread late([&] {
        peer.Send(Bytes(whole.begin(), whole.begin() + 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.Send(Bytes(whole.begin() + 5, whole.end()));
    });
    connection->ReadBytes(buffer, 12, &received, 1000);
    late.join();
    EXPECT_EQ(received, 12);
    EXPECT_EQ(Bytes(buffer, buffer + 12), whole);
    // A read that completes normally leaves the reconnector's broken flag clear.
    EXPECT_FALSE(connection->GetReconnector().IsSocketBroken());
}

// Packets of other lengths ahead of the expected one (late answers to earlier requests) are
// handed out one per read, whole, and never take bytes of the packet behind them.
TEST(NixTCPConnection, HandsOutExactlyOnePacketPerRead) {
    LogEverything();
    ScriptedPeer peer;
    auto connection = peer.Connect();
    unsigned char buffer[64];
    int received = -1;
    // The stale lengths are 14 and 40, longer than the 12 expected, and 9 and 8, shorter. Every
    // stale packet makes the read fail. For the long ones only the first 12 bytes reach the
    // buffer; the short ones arrive whole. Either way the next read gets the real packet intact.
    for (int staleLength : {14, 9, 40, 8}) {
        SCOPED_TRACE(staleLength);
        Bytes both = Frame(staleLength, 0x77);
        const Bytes real = Frame(12, 0x88);
        both.insert(both.end(), real.begin(), real.end());
        peer.Send(both);
        EXPECT_EQ(CodeOf([&] { connection->ReadBytes(buffer, 12, &received, 1000); }),
                  ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
        EXPECT_EQ(received, std::min(staleLength, 12));
        // Byte 6 holds fill, so 0x77 shows that the buffer came from the stale packet and not the
        // real one.
        EXPECT_EQ(buffer[6], 0x77);
        connection->ReadBytes(buffer, 12, &received, 1000);
        EXPECT_EQ(Bytes(buffer, buffer + 12), real);
    }
    // A header split across segments, with the next packet right behind the rest.
    const Bytes first = Frame(12, 0x44);
    const Bytes second = Frame(12, 0x55);
    // The first piece stops after three bytes, before the length field in bytes 4 and 5. The
    // second piece brings the rest of the first packet plus the whole second packet.
    std::thread late([&] {
        peer.Send(Bytes(first.begin(), first.begin() + 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Bytes rest(first.begin() + 3, first.end());
        rest.insert(rest.end(), second.begin(), second.end());
        peer.Send(rest);
    });
    connection->ReadBytes(buffer, 12, &received, 2000);
    late.join();
    EXPECT_EQ(Bytes(buffer, buffer + 12), first);
    connection->ReadBytes(buffer, 12, &received, 2000);
    EXPECT_EQ(Bytes(buffer, buffer + 12), second);
}

// A packet arriving in pieces gets one time-out in total, not one per piece.
TEST(NixTCPConnection, OneDeadlineForAPacketInPieces) {
    ScriptedPeer peer;
    auto connection = peer.Connect();
    const Bytes whole = Frame(12, 0x44);
    // Five bytes arrive at 500 ms and the rest at 1250 ms. That is past the 1000 ms deadline
    // counted from the start of the read; with one time-out per piece, the read would have
    // succeeded.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        peer.Send(Bytes(whole.begin(), whole.begin() + 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(750));  // past the one deadline
        peer.Send(Bytes(whole.begin() + 5, whole.end()));
    });
    unsigned char buffer[12];
    int received = -1;
    EXPECT_EQ(CodeOf([&] { connection->ReadBytes(buffer, 12, &received, 1000); }),
              ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
    // The read ends with just the five bytes that came before the deadline.
    EXPECT_EQ(received, 5);
    late.join();
}

// Raw reads take what arrives up to the count, whatever a header in it says.
TEST(NixTCPConnection, RawReadsIgnoreLengthFields) {
    ScriptedPeer peer;
    auto connection = peer.Connect();
    // A 12-byte frame and an 8-byte frame, 20 bytes in all, sent as 12 and then 8 after a pause.
    Bytes two = Frame(12, 0x11);
    const Bytes next = Frame(8, 0x22);
    two.insert(two.end(), next.begin(), next.end());
    std::thread late([&] {
        peer.Send(Bytes(two.begin(), two.begin() + 12));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.Send(Bytes(two.begin() + 12, two.end()));
    });
    unsigned char buffer[20];
    int received = -1;
    // A raw read of 20 spans both frames. A framed read would have stopped at the first frame's 12
    // bytes.
    connection->ReadRawBytes(buffer, 20, &received, 2000);
    late.join();
    EXPECT_EQ(received, 20);
    EXPECT_EQ(Bytes(buffer, buffer + 20), two);
}

TEST(NixTCPConnection, ShorterAnswersFailWith1264) {
    LogEverything();
    ScriptedPeer peer;
    auto connection = peer.Connect();
    unsigned char buffer[64];
    int received = -1;
    // A short Modbus reply (8 bytes, complete as announced): 1264 without the log line.
    peer.Send(Frame(8));
    EXPECT_EQ(CodeOf([&] { connection->ReadBytes(buffer, 12, &received, 500); }),
              ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
    EXPECT_EQ(received, 8);
    // An error reply (9 bytes): 1264 at once, logged.
    const auto start = Clock::now();
    peer.Send(Frame(9));
    EXPECT_EQ(CodeOf([&] { connection->ReadBytes(buffer, 12, &received, 5000); }),
              ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
    EXPECT_EQ(received, 9);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_TRUE(WaitForFileText(LogPath(), "TCP device read expected 12 bytes, got 9 bytes."));
    // The 8-byte reply must not have written this line; the check waits only 100 ms for it.
    EXPECT_FALSE(WaitForFileText(LogPath(), "expected 12 bytes, got 8 bytes",
                                 std::chrono::milliseconds(100)));
    // Unlike the exact reads above, the short 9-byte reply leaves the socket marked broken.
    EXPECT_TRUE(connection->GetReconnector().IsSocketBroken());
}

TEST(NixTCPConnection, SilentAndClosedPeers) {
    ScriptedPeer peer;
    // Counted before Connect, so the connection's own socket must be closed by the end of the
    // inner scope.
    const int descriptors = CountOpenDescriptors();
    {
        auto connection = peer.Connect();
        unsigned char buffer[64];
        int received = -1;
        const auto start = Clock::now();
        // A peer that sends nothing yields the no-response code with nothing received, after at
        // least the whole 200 ms.
        EXPECT_EQ(CodeOf([&] { connection->ReadBytes(buffer, 12, &received, 200); }),
                  ZRNE_NO_RESPONSE_BYTES_RECEIVED);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));  // not twice over
        EXPECT_EQ(received, 0);
        EXPECT_TRUE(connection->GetReconnector().IsSocketBroken());

        // The late answer is stale by the next request: discarded before it is sent.
        peer.Send(Frame(12, 0x55));
        // The pause lets the late answer arrive before the next write, so it sits unread when the
        // request goes out.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Bytes request = Frame(12, 0x22);
        connection->WriteBytes(request.data(), 12, 500);
        EXPECT_EQ(peer.Receive(12), request);
        peer.Send(Frame(12, 0x66));
        connection->ReadBytes(buffer, 12, &received, 500);
        // The fresh answer is read, not the stale 0x55 one.
        EXPECT_EQ(buffer[11], 0x66);

        // A peer that has closed fails the read with the same code as a silent one.
        peer.Close();
        EXPECT_EQ(CodeOf([&] { connection->ReadBytes(buffer, 12, &received, 500); }),
                  ZRNE_NO_RESPONSE_BYTES_RECEIVED);

        // Once the library has closed its side, writes and reads fail with their own codes. Asking
        // a network connection for the USB packet size throws the unknown-error code.
        connection->CloseAnyConnections();
        EXPECT_EQ(CodeOf([&] { connection->WriteBytes(request.data(), 12, 500); }),
                  ZRNE_NO_COMMAND_BYTES_SENT);
        EXPECT_EQ(CodeOf([&] { connection->ReadBytes(buffer, 12, &received, 500); }),
                  ZRNE_NO_RESPONSE_BYTES_RECEIVED);
        EXPECT_EQ(CodeOf([&] { connection->GetUSBMaxPacketSize(); }), ZRNE_UNKNOWN_ERROR);
    }
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
}

TEST(NixTCPConnection, AbortWakesABlockedReadAndTheDestructorCloses) {
    ScriptedPeer peer;
    const int descriptors = CountOpenDescriptors();
    {
        auto connection = peer.Connect();
        int code = 0;
        // A read that would block for up to 10 s runs in its own thread; the 100 ms sleep lets it
        // enter the read before the abort.
        std::thread reader([&] {
            unsigned char buffer[12];
            int received = 0;
            code = CodeOf([&] { connection->ReadBytes(buffer, 12, &received, 10000); });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = Clock::now();
        // The abort comes from another thread and must end the blocked read with the no-response
        // code well before its 10 s.
        connection->AbortAnyConnections();
        reader.join();
        EXPECT_EQ(code, ZRNE_NO_RESPONSE_BYTES_RECEIVED);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
        peer.Close();
    }
    // Leaving the scope destroys the connection, and the count shows its socket was closed without
    // CloseAnyConnections.
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
}

TEST(NixTCPConnection, PreWriteDelaysAreHonouredOnePerWrite) {
    ScriptedPeer peer;
    auto connection = peer.Connect();
    const auto start = Clock::now();
    // Two absolute times, 200 and 400 ms after the start. Each write waits for the next one in
    // turn, so the second write ends no earlier than 400 ms.
    connection->SetPreWriteDelays(
        {start + std::chrono::milliseconds(200), start + std::chrono::milliseconds(400)});
    const Bytes request = Frame(12);
    connection->WriteBytes(request.data(), 12, 500);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    connection->WriteBytes(request.data(), 12, 500);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
    // Both delayed 12-byte writes reach the peer, 24 bytes together.
    EXPECT_EQ(peer.Receive(24).size(), 24u);
}

TEST(NetworkReconnector, PassiveReconnectDrainsALiveLink) {
    ScriptedPeer peer;
    auto connection = peer.Connect(ZRN_dtK4);
    unsigned char buffer[12];
    int received = 0;
    // A 50 ms read from the silent peer fails and marks the socket broken.
    EXPECT_ANY_THROW(connection->ReadBytes(buffer, 12, &received, 50));
    EXPECT_TRUE(connection->GetReconnector().IsSocketBroken());
    EXPECT_FALSE(connection->NeedsActiveReconnect());  // a K4 tries passively first
    peer.Send(Frame(12));                              // the late answer
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // With the link still open, the passive reconnect succeeds once the late answer has arrived,
    // and the broken flag is cleared.
    EXPECT_TRUE(connection->PassiveReconnect());
    EXPECT_FALSE(connection->GetReconnector().IsSocketBroken());

    peer.Close();
    EXPECT_ANY_THROW(connection->ReadBytes(buffer, 12, &received, 50));
    // With the peer gone, every passive attempt fails. The first three still leave active
    // reconnect unneeded; from the fourth on it is needed.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_FALSE(connection->PassiveReconnect());
        EXPECT_EQ(connection->NeedsActiveReconnect(), attempt > 3) << attempt;
    }
}

// The UDP side of a device at an address of its own: answers the product-ID probe.
class ProbeResponder {
  public:
    // Binds UDP port 52362 on the given address and answers, in its own thread, exactly one
    // datagram, and only if it is 12 bytes long. Any other size ends the thread without a reply.
    ProbeResponder(const std::string& address, int deviceType) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(52362);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        thread_ = std::thread([this, deviceType] {
            unsigned char request[64];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = ::recvfrom(fd_, request, sizeof request, 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
            if (n != 12) return;
            // The answer copies the first two request bytes, then fixed bytes, and ends with the
            // device type, high byte first.
            unsigned char answer[10] = {request[0],
                                        request[1],
                                        0,
                                        0,
                                        0,
                                        4,
                                        1,
                                        76,
                                        static_cast<unsigned char>(deviceType >> 8),
                                        static_cast<unsigned char>(deviceType)};
            ::sendto(fd_, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), length);
        });
    }
    // The shutdown comes before the join so that a responder thread still waiting for a probe is
    // woken first.
    ~ProbeResponder() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

  private:
    int fd_ = -1;
    std::thread thread_;
};

TEST(NetworkReconnector, ActiveReconnectProbesThenConnectsAgain) {
    // This sets the open time-out on the process-wide configuration, which stays changed after
    // this test.
    LibraryConfigurations::GetInstance()->Update(ZRN_ETHERNET_OPEN_TIMEOUT_MS, 300);
    // A loopback address of its own, so the fixed probe port can be bound on it, and the TCP
    // listener shares the address the probe goes to.
    const std::string address = UniqueLoopbackAddress();
    ScriptedPeer peer(address);
    const int descriptors = CountOpenDescriptors();
    {
        auto connection = peer.Connect(ZRN_dtK7, 1.0150f);
        peer.Close();
        unsigned char buffer[12];
        int received = 0;
        EXPECT_ANY_THROW(connection->ReadBytes(buffer, 12, &received, 200));
        EXPECT_TRUE(connection->NeedsActiveReconnect());  // K7 above 1.0148: at once

        // Nothing answers the probe, then a device of another type: no new connection.
        EXPECT_FALSE(connection->ActiveReconnect());
        {
            ProbeResponder other(address, ZRN_dtK4);
            // A device of another type answers the probe, yet no connection is made.
            EXPECT_FALSE(connection->ActiveReconnect());
        }
        EXPECT_TRUE(connection->NeedsSearchReconnect());  // more than one active attempt

        ProbeResponder device(address, ZRN_dtK7);
        // Once a device of the right type answers, the reconnect opens a new TCP connection, which
        // Accept takes from the same listener.
        EXPECT_TRUE(connection->ActiveReconnect());
        peer.Accept();
        EXPECT_TRUE(connection->IsConnected());
        EXPECT_FALSE(connection->NeedsSearchReconnect());
        const Bytes request = Frame(12);
        connection->WriteBytes(request.data(), 12, 500);
        EXPECT_EQ(peer.Receive(12), request);
        peer.Close();
    }
    // The descriptor count returns to its earlier value after the inner scope, covering the
    // sockets of failed attempts and the replaced connection.
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
}

TEST(NetworkReconnector, K7FirmwareDecidesWhenToReconnectActively) {
    ScriptedPeer peer;
    // Firmware just either side of 1.0149. 1.0150 needs an active reconnect right after the
    // failure; 1.0148 does not.
    for (float firmware : {1.0150f, 1.0148f}) {
        auto connection = peer.Connect(ZRN_dtK7, firmware);
        peer.Close();
        unsigned char buffer[12];
        int received = 0;
        EXPECT_ANY_THROW(connection->ReadBytes(buffer, 12, &received, 100));
        EXPECT_EQ(connection->NeedsActiveReconnect(), firmware > 1.0149f) << firmware;
    }
}

}  // namespace
}  // namespace zrntest
