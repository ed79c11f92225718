/*
 * Carries request and response exchanges with a network device over one connected TCP socket.
 * WriteBytes first drains bytes left behind by an earlier unfinished exchange, then sends the
 * whole buffer. ReadBytes lets the PacketFramer cut exactly one packet from what SocketSource
 * yields before a single deadline; ReadRawBytes takes bytes without framing. Each success or
 * failure is reported to the NetworkReconnector, and ActiveReconnect swaps in the socket it
 * supplies. Closing is split in two: AbortAnyConnections only shuts the socket down, while
 * CloseDescriptor closes it, and at most once through descriptorOpen_.
 */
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

// A surplus of up to this many bytes behind a response is a tail to log and discard; a larger
// one is taken to be the next packet and is left for the next read.
constexpr int kMaxExaminedSurplus = 7;
// The length of a short Modbus reply (a write-only Feedback answer): not worth a log line.
constexpr int kShortReplyBytes = 8;

std::string ErrorText(int error) {
    return std::strerror(error);
}

timeval ToTimeval(int timeoutMs) {
    timeval tv{};
    // A non-positive time-out gives a zero timeval, which the socket options take as no time-out.
    if (timeoutMs <= 0) return tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return tv;
}

// recv() restarted after signals.
ssize_t Receive(int fd, unsigned char* bytes, int count, int flags) {
    ssize_t n;
    // Only EINTR is retried; any other failure returns with errno left for the caller.
    do {
        n = ::recv(fd, bytes, static_cast<size_t>(count), flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

void LogPacket(int handle, int direction, const unsigned char* bytes, int count, const char* note) {
    Logger* logger = Logger::GetLoggerRaw();
    // The packet is formatted only when logging at packet level is enabled.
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
    // A destructor must not throw, so any exception from closing is swallowed. CloseDescriptor
    // then does nothing if the descriptor is already closed.
    try {
        CloseAnyConnections();
    } catch (...) {
    }
    CloseDescriptor();
}

void NixTCPConnection::CloseAnyConnections() {
    // The socket is shut down only while it counts as connected, but the descriptor is closed in
    // either case.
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
    // The exchange ensures that one descriptor is closed only once, even when callers race.
    if (!descriptorOpen_.exchange(false)) return;
    if (::close(socket_.load()) != 0)
        ZrnLogf(ZRN_ERROR, GetUserHandle(), "close error: %s", std::strerror(errno));
}

int NixTCPConnection::GetUSBMaxPacketSize() {
    throw ZRNE_UNKNOWN_ERROR;
}

void NixTCPConnection::SetTimeout(int option, int timeoutMs, int& current) {
    // Unchanged time-outs skip the system call. For example, two reads with 500 ms set the option
    // once. After a failure, current becomes -1, so the next call sets the option again whatever
    // value it asks for.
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
    // The stale bytes are drained before sending, so the reply read next cannot be confused with
    // leftovers.
    WaitForPreWriteDelay();
    if (mayHoldStaleBytes_) DiscardStaleBytes();
    LogPacket(GetUserHandle(), 1, bytes, count, nullptr);
    SetTimeout(SO_SNDTIMEO, timeoutMs, sendTimeoutMs_);

    const int fd = socket_.load();
    int sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL makes a closed peer give an EPIPE error instead of SIGPIPE. The loop
        // continues after partial sends and retries EINTR. It stops on 0 or on any other error,
        // including an expired send time-out.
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
    // For example, 10 of 12 bytes sent gives the incorrect-count error, and 0 sent gives the
    // no-bytes error.
    throw sent > 0 ? ZRNE_INCORRECT_NUM_COMMAND_BYTES_SENT : ZRNE_NO_COMMAND_BYTES_SENT;
}

int NixTCPConnection::SocketSource::ReadSome(unsigned char* out, int max, Deadline deadline) {
    // The blocking recv happens only on the first wait, and only when blockFirst is set. An
    // expired SO_RCVTIMEO returns 0, meaning no bytes yet. A peer close returns -1 with error 0.
    if (first_) {
        first_ = false;
        const ssize_t n = Receive(fd_, out, max, 0);
        if (n > 0) return static_cast<int>(n);
        error = n == 0 ? 0 : errno;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ? -1 : 0;
    }
    for (;;) {
        // Rounding up makes 0.3 ms left wait 1 ms, where rounding down would give a 0 ms poll that
        // spins.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = EAGAIN;
            return 0;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            error = errno;
            return -1;
        }
        // On the next pass the remaining time is at most zero, so the read returns 0 with EAGAIN.
        if (ready == 0) continue;  // the deadline check above ends the wait
        const ssize_t n = Receive(fd_, out, max, MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        // A readiness report that yields no data just goes back to poll.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        error = n == 0 ? 0 : errno;
        return -1;
    }
}

std::chrono::steady_clock::time_point NixTCPConnection::BeginRead(int count, int timeoutMs) {
    if (!IsConnected()) {
        ZrnLog(ZRN_ERROR, "TCP device is not connected; cannot receive", GetUserHandle());
        reconnector_.NotifySocketIsBroken();
        throw ZRNE_NO_RESPONSE_BYTES_RECEIVED;
    }
    // The connection check comes first, so a disconnected link reports no response even when count
    // is invalid.
    if (count < 1) throw ZRNE_INVALID_PARAMETER;
    SetTimeout(SO_RCVTIMEO, timeoutMs, receiveTimeoutMs_);
    // With a time-out of 0 the deadline has already passed, and since SocketSource does not block
    // first, its first wait finds no time left.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

void NixTCPConnection::ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) {
    // One deadline for the whole packet, however many pieces it arrives in.
    const auto deadline = BeginRead(count, timeoutMs);
    // A blocking first recv is used only for a positive time-out, because only then does
    // SO_RCVTIMEO bound it; with 0 the socket has no receive time-out.
    SocketSource source(socket_.load(), timeoutMs > 0);
    // Nothing longer than the device's packets, or than what is expected, can be a packet.
    const int longest = std::max(count, GetDevAttributes().GetPacketMaxNumBytes());
    const PacketFramer::Packet packet = framer_.ReadPacket(source, bytes, count, longest, deadline);
    // A few bytes behind the expected packet cannot be a packet of their own: a tail to log and
    // discard. Behind any other packet they may begin the one still expected.
    if (packet.Complete() && packet.length == count && framer_.Held() >= 1 &&
        framer_.Held() <= kMaxExaminedSurplus) {
        DiscardSurplus(bytes, count);
    }
    // The flag is set whenever the socket or framer may still hold bytes: a cut packet, an
    // unframed one, or bytes still held.
    if (!packet.Complete() || !packet.framed || framer_.Held() > 0) mayHoldStaleBytes_ = true;
    // The read succeeds only for a complete packet of exactly count bytes.
    FinishRead(bytes, count, packet.arrived, packet.Complete() && packet.length == count,
               source.error, received);
}

void NixTCPConnection::ReadRawBytes(unsigned char* bytes, int count, int* received, int timeoutMs) {
    const auto deadline = BeginRead(count, timeoutMs);
    SocketSource source(socket_.load(), timeoutMs > 0);
    int stopped = 0;
    const int got = framer_.ReadRaw(source, bytes, count, deadline, &stopped);
    mayHoldStaleBytes_ = true;  // nothing is framed: whatever follows is of unknown shape
    FinishRead(bytes, count, got, got == count, source.error, received);
}

void NixTCPConnection::FinishRead(const unsigned char* bytes, int count, int arrived, bool ok,
                                  int error, int* received) {
    // arrived can exceed count when a longer packet was consumed whole, but the buffer holds only
    // count bytes. For example, 20 arriving for 12 gives 12 in *received and the incorrect-count
    // error.
    const int got = std::min(arrived, count);
    *received = got;
    if (got <= 0) {
        // A time-out alone does not mark the socket broken; every other failure does.
        if (error != ETIMEDOUT) reconnector_.NotifySocketIsBroken();
        *received = 0;
        mayHoldStaleBytes_ = true;
        throw ZRNE_NO_RESPONSE_BYTES_RECEIVED;
    }
    LogPacket(GetUserHandle(), 0, bytes, got, nullptr);
    if (ok) {
        reconnector_.NotifySocketIsOk();
        return;
    }
    // An 8-byte reply still fails, but it is not logged as an error.
    if (arrived != kShortReplyBytes) {
        ZrnLog(ZRN_ERROR,
               "TCP device read expected " + std::to_string(count) + " bytes, got " +
                   std::to_string(arrived) + " bytes.  errno: " + ErrorText(error) + " (" +
                   std::to_string(error) + ")",
               GetUserHandle());
    }
    if (error != ETIMEDOUT) reconnector_.NotifySocketIsBroken();
    mayHoldStaleBytes_ = true;
    throw ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED;
}
// Logs the answer and the held surplus in hex, then takes whatever waits with one non-blocking
// read. For example, 3 held and 5 read gives "(read 8 more bytes)". When nothing waits, the read
// fails and counts as 0.
void NixTCPConnection::DiscardSurplus(const unsigned char* answer, int count) {
    const int held = framer_.Held();
    const unsigned char* surplus = framer_.HeldBytes();
    std::ostringstream line;
    line << held << " extra bytes detected, full packet: 0x";
    line << std::hex << std::uppercase << std::setfill('0');
    for (int i = 0; i < count; ++i) line << std::setw(2) << static_cast<int>(answer[i]) << ' ';
    for (int i = 0; i < held; ++i) line << std::setw(2) << static_cast<int>(surplus[i]) << ' ';
    // Discarded: the surplus taken with the answer, and whatever followed it.
    unsigned char discarded[PacketFramer::kInboxBytes];
    const ssize_t more = Receive(socket_.load(), discarded, sizeof discarded, MSG_DONTWAIT);
    line << std::dec << "(read " << held + (more < 0 ? 0 : more) << " more bytes)";
    framer_.DropHeld();
    ZrnLog(ZRN_WARNING, line.str(), GetUserHandle());
}

void NixTCPConnection::DiscardStaleBytes() {
    // The flag is cleared first. Held bytes are dropped, then the socket is read until recv
    // returns 0 or fails, such as with EAGAIN once it is empty.
    mayHoldStaleBytes_ = false;
    unsigned char stale[PacketFramer::kInboxBytes];
    int total = framer_.Held();
    framer_.DropHeld();
    for (;;) {
        ssize_t n = Receive(socket_.load(), stale, sizeof stale, MSG_DONTWAIT);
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
    // CheckIn runs on both the normal path and the exception path, so the lock is never left
    // taken.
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
            // The old socket is closed before the new one is stored, because closing reads
            // socket_; the other order would close the fresh descriptor.
            CloseAnyConnections();
            socket_.store(fresh);
            SetLowlevelHandle(LowLevelHandle(fresh));
            // Resetting the cached time-outs to -1 forces the next transfer to set them on the new
            // socket.
            sendTimeoutMs_ = -1;
            receiveTimeoutMs_ = -1;
            mayHoldStaleBytes_ = false;
            // descriptorOpen_ was cleared by the close above, and it is set again here for the new
            // descriptor.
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
