#include "nix/NixTCPConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "CorvaneM.h"
#include "nix/TCPConnector.h"
#include "services/Logger.h"

namespace {

constexpr int kPeekBytes = 1040;
// A surplus of up to this many bytes behind a response is a tail to log and discard; a larger
// one is taken to be the next packet and is left for the next read.
constexpr int kMaxExaminedSurplus = 7;
// The length of a short Modbus reply (a write-only Feedback answer): not worth a log line.
constexpr int kShortReplyBytes = 8;
constexpr int kHeaderLengthFieldEnd = 6;

std::string ErrorText(int error) {
    return std::strerror(error);
}

timeval ToTimeval(int timeoutMs) {
    timeval tv{};
    if (timeoutMs <= 0) return tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return tv;
}

// recv() restarted after signals.
ssize_t Receive(int fd, unsigned char* bytes, int count, int flags) {
    ssize_t n;
    do {
        n = ::recv(fd, bytes, static_cast<size_t>(count), flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

// The total length a Modbus TCP header announces, once its length field has arrived.
int AnnouncedLength(const unsigned char* bytes, int received) {
    if (received < kHeaderLengthFieldEnd) return -1;
    return kHeaderLengthFieldEnd + ((bytes[4] << 8) | bytes[5]);
}

void LogPacket(int handle, int direction, const unsigned char* bytes, int count, const char* note) {
    Logger* logger = Logger::GetLoggerRaw();
    if (logger && logger->ShouldLog(ZRN_PACKET))
        logger->LogPacket(handle, direction, bytes, static_cast<std::size_t>(count), note);
}

}  // namespace

NixTCPConnection::NixTCPConnection(ZRN_ConnectionType connectionType, int port,
                                   ZRN_DeviceState state, int32_t identifier, LowLevelHandle socket,
                                   int userHandle)
    : Connection(connectionType, ZRN_Protocol::TCP, port, state, identifier, socket, userHandle),
      socket_(socket.GetAsInt()),
      reconnector_(this) {}

NixTCPConnection::~NixTCPConnection() {
    try {
        CloseAnyConnections();
    } catch (...) {
    }
    CloseDescriptor();
}

void NixTCPConnection::CloseAnyConnections() {
    if (IsConnected()) {
        SetConnected(false);
        if (::shutdown(socket_.load(), SHUT_RDWR) != 0)
            ZrnLogf(ZRN_ERROR, GetUserHandle(), "shutdown error: %s", std::strerror(errno));
    }
    CloseDescriptor();
}

void NixTCPConnection::AbortAnyConnections() {
    if (!IsConnected()) return;
    SetConnected(false);
    if (::shutdown(socket_.load(), SHUT_RDWR) != 0)
        ZrnLogf(ZRN_ERROR, GetUserHandle(), "shutdown error: %s", std::strerror(errno));
}

void NixTCPConnection::CloseDescriptor() {
    if (!descriptorOpen_.exchange(false)) return;
    if (::close(socket_.load()) != 0)
        ZrnLogf(ZRN_ERROR, GetUserHandle(), "close error: %s", std::strerror(errno));
}

int NixTCPConnection::GetUSBMaxPacketSize() {
    throw ZRNE_UNKNOWN_ERROR;
}

void NixTCPConnection::SetTimeout(int option, int timeoutMs, int& current) {
    if (timeoutMs == current) return;
    timeval tv = ToTimeval(timeoutMs);
    if (::setsockopt(socket_.load(), SOL_SOCKET, option, &tv, sizeof tv) != 0) {
        int error = errno;
        reconnector_.NotifySocketIsBroken();
        current = -1;
        if (option == SO_SNDTIMEO) {
            ZrnLog(ZRN_ERROR,
                   "setsockopt errno: " + ErrorText(error) + ", failure to set SO_SNDTIMEO as " +
                       std::to_string(tv.tv_sec) + " sec, " + std::to_string(tv.tv_usec) + " usec",
                   GetUserHandle());
        } else {
            ZrnLogf(ZRN_WARNING, GetUserHandle(),
                    "NixTCPConnection::ReadBytes setsockopt returned: %d / %s", error,
                    std::strerror(error));
        }
        throw ZRNE_SOCKET_ERROR;
    }
    current = timeoutMs;
}

void NixTCPConnection::WriteBytes(const unsigned char* bytes, int count, int timeoutMs) {
    if (!IsConnected()) {
        ZrnLog(ZRN_ERROR, "TCP device is not connected; cannot send", GetUserHandle());
        reconnector_.NotifySocketIsBroken();
        throw ZRNE_NO_COMMAND_BYTES_SENT;
    }
    WaitForPreWriteDelay();
    if (mayHoldStaleBytes_) DiscardStaleBytes();
    LogPacket(GetUserHandle(), 1, bytes, count, nullptr);
    SetTimeout(SO_SNDTIMEO, timeoutMs, sendTimeoutMs_);

    const int fd = socket_.load();
    int sent = 0;
    while (sent < count) {
        ssize_t n = ::send(fd, bytes + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<int>(n);
    }
    if (sent == count) {
        reconnector_.NotifySocketIsOk();
        return;
    }
    reconnector_.NotifySocketIsBroken();
    throw sent > 0 ? ZRNE_INCORRECT_NUM_COMMAND_BYTES_SENT : ZRNE_NO_COMMAND_BYTES_SENT;
}

void NixTCPConnection::ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) {
    if (!IsConnected()) {
        ZrnLog(ZRN_ERROR, "TCP device is not connected; cannot receive", GetUserHandle());
        reconnector_.NotifySocketIsBroken();
        throw ZRNE_NO_RESPONSE_BYTES_RECEIVED;
    }
    SetTimeout(SO_RCVTIMEO, timeoutMs, receiveTimeoutMs_);

    errno = 0;
    // Everything that has arrived, up to 1040 bytes (waiting up to the time-out for the
    // first): what a peek at the socket would show.
    const int available = FillInbox();
    int got = available;
    if (available > 0) {
        got = std::min(count, available);
        std::memcpy(bytes, inbox_, static_cast<size_t>(got));
        std::memmove(inbox_, inbox_ + got, static_cast<size_t>(available - got));
        inboxCount_ = available - got;
        if (got < count) got = ReceiveRest(bytes, count, got, timeoutMs);
        const int surplus = available - count;
        if (surplus >= 1 && surplus <= kMaxExaminedSurplus) {
            DiscardSurplus(bytes, count);
        } else if (surplus > kMaxExaminedSurplus) {
            mayHoldStaleBytes_ = true;  // left for a later read, as the next packet
        }
    }
    const int error = errno;
    *received = got;

    if (got <= 0) {
        if (error != ETIMEDOUT) reconnector_.NotifySocketIsBroken();
        *received = 0;
        mayHoldStaleBytes_ = true;
        throw ZRNE_NO_RESPONSE_BYTES_RECEIVED;
    }
    LogPacket(GetUserHandle(), 0, bytes, got, nullptr);
    if (got == count) {
        reconnector_.NotifySocketIsOk();
        return;
    }
    if (got != kShortReplyBytes) {
        ZrnLog(ZRN_ERROR,
               "TCP device read expected " + std::to_string(count) + " bytes, got " +
                   std::to_string(got) + " bytes.  errno: " + ErrorText(error) + " (" +
                   std::to_string(error) + ")",
               GetUserHandle());
    }
    if (error != ETIMEDOUT) reconnector_.NotifySocketIsBroken();
    mayHoldStaleBytes_ = true;
    throw ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED;
}

int NixTCPConnection::FillInbox() {
    const int fd = socket_.load();
    if (inboxCount_ == 0) {
        const ssize_t n = Receive(fd, inbox_, kPeekBytes, 0);
        if (n <= 0) return static_cast<int>(n);
        inboxCount_ = static_cast<int>(n);
        return inboxCount_;
    }
    const int savedErrno = errno;
    const ssize_t more = Receive(fd, inbox_ + inboxCount_, kPeekBytes - inboxCount_, MSG_DONTWAIT);
    if (more > 0) inboxCount_ += static_cast<int>(more);
    errno = savedErrno;
    return inboxCount_;
}

int NixTCPConnection::ReceiveRest(unsigned char* bytes, int count, int received, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = socket_.load();
    for (;;) {
        const int announced = AnnouncedLength(bytes, received);
        // Complete as announced (an error reply is shorter than what was asked for).
        if (received >= count || (announced >= 0 && received >= announced)) return received;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return received;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return received;
        ssize_t n = Receive(fd, bytes + received, count - received, MSG_DONTWAIT);
        if (n <= 0) return received;
        received += static_cast<int>(n);
    }
}

void NixTCPConnection::DiscardSurplus(const unsigned char* answer, int count) {
    // The answer was copied out already; the inbox holds the surplus behind it.
    std::ostringstream line;
    line << inboxCount_ << " extra bytes detected, full packet: 0x";
    line << std::hex << std::uppercase << std::setfill('0');
    for (int i = 0; i < count; ++i) line << std::setw(2) << static_cast<int>(answer[i]) << ' ';
    for (int i = 0; i < inboxCount_; ++i)
        line << std::setw(2) << static_cast<int>(inbox_[i]) << ' ';
    // Discarded: the surplus taken with the answer, and whatever followed it.
    unsigned char discarded[kPeekBytes];
    const ssize_t more = Receive(socket_.load(), discarded, kPeekBytes, MSG_DONTWAIT);
    line << std::dec << "(read " << inboxCount_ + (more < 0 ? 0 : more) << " more bytes)";
    inboxCount_ = 0;
    ZrnLog(ZRN_WARNING, line.str(), GetUserHandle());
}

void NixTCPConnection::DiscardStaleBytes() {
    mayHoldStaleBytes_ = false;
    unsigned char stale[kPeekBytes];
    int total = inboxCount_;
    inboxCount_ = 0;
    for (;;) {
        ssize_t n = Receive(socket_.load(), stale, kPeekBytes, MSG_DONTWAIT);
        if (n <= 0) break;
        total += static_cast<int>(n);
    }
    if (total > 0)
        ZrnLog(ZRN_WARNING,
               "Discarded " + std::to_string(total) +
                   " stale bytes left from an earlier exchange before sending",
               GetUserHandle());
}

bool NixTCPConnection::PassiveReconnect() {
    CheckOut();
    bool ok;
    try {
        ok = reconnector_.PassiveReconnect();
    } catch (...) {
        CheckIn();
        throw;
    }
    CheckIn();
    return ok;
}

bool NixTCPConnection::ActiveReconnect() {
    CheckOut();
    try {
        int fresh = -1;
        bool ok = reconnector_.ActiveReconnect(&fresh);
        if (ok) {
            CloseAnyConnections();
            socket_.store(fresh);
            SetLowlevelHandle(LowLevelHandle(fresh));
            sendTimeoutMs_ = -1;
            receiveTimeoutMs_ = -1;
            mayHoldStaleBytes_ = false;
            descriptorOpen_.store(true);
            SetConnected(true);
        }
        CheckIn();
        return ok;
    } catch (...) {
        CheckIn();
        throw;
    }
}
