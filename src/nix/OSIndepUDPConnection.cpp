/*
 * Sends commands to a network device as single UDP datagrams and reads one datagram back per
 * answer, on a socket owned by the connection. Every read and write stores its time-out in seconds
 * and microseconds for later calls. A failed send or wait sets sendFailed_, which makes the next
 * active reconnect replace the socket; each reconnect then tests the link with a 10 ms probe read.
 * Passive attempts are counted until a full-size read resets them, and more than two ask for a
 * search.
 */
#include "nix/OSIndepUDPConnection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "CorvaneM.h"
#include "services/Logger.h"
#include "transports/DiscoveryPacket.h"

namespace {

// The test read of a reconnect: the largest packet a device sends, within 10 ms.
constexpr int kProbeBytes = 1040;
constexpr int kProbeTimeoutMs = 10;

int NewSocket() {
    // SOCK_CLOEXEC keeps the descriptor from leaking into child processes.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ZrnLog(ZRN_ERROR, std::string("UDP socket failed with errno: ") + std::strerror(errno));
        throw ZRNE_SOCKET_ERROR;
    }
    return fd;
}

sockaddr_in Destination(int32_t ip, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // ip is already in network byte order, so only the port goes through htons.
    to.sin_addr.s_addr = static_cast<uint32_t>(ip);
    return to;
}

void LogPacket(int handle, int direction, const unsigned char* bytes, int count) {
    Logger* logger = Logger::GetLoggerRaw();
    if (logger && logger->ShouldLog(ZRN_PACKET))
        logger->LogPacket(handle, direction, bytes, static_cast<std::size_t>(count), nullptr);
}

}  // namespace

OSIndepUDPConnection::OSIndepUDPConnection(int userHandle, int port, long timeoutSeconds,
                                           long timeoutMicroseconds, int32_t ip, int maxPacketBytes)
    : Connection(ZRN_ConnectionType::NETWORK, ZRN_Protocol::UDP, port, ZRN_DeviceState::CONNECTED,
                 ip, LowLevelHandle(static_cast<int>(ip)), userHandle),
      ip_(ip),
      timeoutSeconds_(timeoutSeconds),
      timeoutMicroseconds_(timeoutMicroseconds) {
    // Created in the body; if NewSocket throws, no descriptor exists yet to leak.
    socket_ = NewSocket();
    GetMutableDevAttributes().SetPacketMaxNumBytes(maxPacketBytes);
    GetMutableDevAttributes().SetUserMaxNumBytes(maxPacketBytes);
}

OSIndepUDPConnection::~OSIndepUDPConnection() {
    if (socket_ >= 0) ::close(socket_);
}

void OSIndepUDPConnection::StoreTimeout(int timeoutMs) {
    // 2500 ms is stored as 2 s and 500000 µs; TimeoutMs turns that back into 2000 + 500 = 2500.
    timeoutSeconds_ = timeoutMs / 1000;
    timeoutMicroseconds_ = (timeoutMs % 1000) * 1000L;
}

int OSIndepUDPConnection::TimeoutMs() const {
    return static_cast<int>(timeoutSeconds_ * 1000 + timeoutMicroseconds_ / 1000);
}

void OSIndepUDPConnection::WriteBytes(const unsigned char* bytes, int count, int timeoutMs) {
    StoreTimeout(timeoutMs);
    WaitForPreWriteDelay();
    const sockaddr_in to = Destination(ip_, GetPort());
    ssize_t sent;
    do {
        // Restarted when a signal interrupts it; MSG_NOSIGNAL keeps a failing send from raising
        // SIGPIPE.
        sent = ::sendto(socket_, bytes, static_cast<size_t>(count), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        sendFailed_.store(true);
        ZrnLog(ZRN_ERROR, std::string("UDP sendto failed with errno: ") + std::strerror(errno),
               GetUserHandle());
        throw ZRNE_SOCKET_ERROR;
    }
    sendFailed_.store(false);
    LogPacket(GetUserHandle(), 1, bytes, count);
}

void OSIndepUDPConnection::ReadBytes(unsigned char* bytes, int count, int* received,
                                     int timeoutMs) {
    *received = 0;
    StoreTimeout(timeoutMs);
    // poll rather than select: a descriptor above FD_SETSIZE must not overrun an fd_set.
    pollfd wait{socket_, POLLIN, 0};
    int ready;
    do {
        // A negative stored time-out becomes 0, so poll returns at once instead of waiting
        // forever.
        ready = ::poll(&wait, 1, TimeoutMs() > 0 ? TimeoutMs() : 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        // A failed wait also marks the socket for replacement at the next active reconnect.
        sendFailed_.store(true);
        ZrnLog(ZRN_ERROR, std::string("select errno: ") + std::strerror(errno), GetUserHandle());
        throw ZRNE_SOCKET_ERROR;
    }
    if (ready == 0) {
        ZrnLog(ZRN_ERROR, "UDP select() timed out during UDP read -- no response.",
               GetUserHandle());
        throw ZRNE_NO_RESPONSE_BYTES_RECEIVED;
    }
    ssize_t got;
    do {
        // A datagram longer than count is cut to count by the receive.
        got = ::recv(socket_, bytes, static_cast<size_t>(count), 0);
    } while (got < 0 && errno == EINTR);
    *received = got < 0 ? 0 : static_cast<int>(got);
    if (got > 0) LogPacket(GetUserHandle(), 0, bytes, *received);
    // Only an exact size succeeds and resets the failure flag and the passive count; with count
    // 64, a 20-byte datagram leaves 20 in received and throws.
    if (*received == count) {
        sendFailed_.store(false);
        passiveAttempts_.store(0);
        return;
    }
    ZrnLog(ZRN_ERROR, "UDP recv: retVal != EXPECTED_NUM_RESPONSE_BYTES.", GetUserHandle());
    throw ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED;
}

// Any datagram up to 1040 bytes counts: exactly 1040 returns through ReadBytes, a shorter one
// through the incorrect-count exception with received above 0. Silence leaves received 0 and gives
// false.
bool OSIndepUDPConnection::AttemptRead() {
    unsigned char probe[kProbeBytes];
    int received = 0;
    try {
        ReadBytes(probe, kProbeBytes, &received, kProbeTimeoutMs);
        return true;
    } catch (int code) {
        // Any datagram shorter than the probe buffer is an answer.
        return code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED && received > 0;
    }
}

bool OSIndepUDPConnection::PassiveReconnect() {
    // Counted before reading; only a 1040-byte answer resets the count inside ReadBytes, so after
    // three silent attempts NeedsSearchReconnect turns true.
    ++passiveAttempts_;
    return AttemptRead();
}

bool OSIndepUDPConnection::ActiveReconnect() {
    if (sendFailed_.load()) {
        // The new socket is made before the old one is closed, so if NewSocket throws, socket_
        // still holds a valid descriptor.
        const int fresh = NewSocket();
        ::close(socket_);
        socket_ = fresh;
        sendFailed_.store(false);
    }
    unsigned char request[DiscoveryPacket::kRequestBytes];
    DiscoveryPacket::BuildProductIDCommand(request);
    try {
        // A failed send returns false instead of propagating, since ActiveReconnect reports the
        // outcome as a bool.
        WriteBytes(request, DiscoveryPacket::kRequestBytes, TimeoutMs());
    } catch (int) {
        return false;
    }
    return AttemptRead();
}

int OSIndepUDPConnection::GetUSBMaxPacketSize() {
    throw ZRNE_UNKNOWN_ERROR;
}
