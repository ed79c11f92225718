/*
 * Reads the device's stream over its own TCP socket, opened by the constructor through
 * TCPConnector. ReadStream logs each chunk it receives, and on failure returns -1 with the cause
 * in lastErrno_. SetTimeoutMS limits each blocking receive through the socket's receive time-out.
 * EndConnection shuts the socket down so that a blocked read wakes. Release, which the destructor
 * also runs, closes the descriptor and stores -1, so later reads report EBADF.
 * GetHostReceiveBuffer reports the kernel buffer size and the bytes waiting, without consuming
 * them.
 */
#include "nix/NixTCPAutoResponseConnection.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CorvaneM.h"
#include "nix/TCPConnector.h"
#include "services/Logger.h"

NixTCPAutoResponseConnection::NixTCPAutoResponseConnection(const std::string& host, int port,
                                                           int openTimeoutMs,
                                                           unsigned receiveBufferBytes,
                                                           int userHandle)
    : AutoResponseConnection(userHandle),
      socket_(TCPConnector::OpenTCPConnection(host, port, openTimeoutMs, receiveBufferBytes)) {}

NixTCPAutoResponseConnection::~NixTCPAutoResponseConnection() {
    Release();
}

void NixTCPAutoResponseConnection::Release() {
    // Storing -1 below makes Release harmless to repeat, so the destructor's call after an
    // explicit Release does nothing.
    if (socket_ < 0) return;
    TCPConnector::CloseTCPConnection(socket_);
    socket_ = -1;
}

int NixTCPAutoResponseConnection::ReadStream(unsigned char* dst, int numBytes) {
    if (socket_ < 0) {
        lastErrno_ = EBADF;
        return -1;
    }
    // The call blocks for at most the receive time-out set by SetTimeoutMS. When that time-out
    // expires, recv fails with EAGAIN or EWOULDBLOCK, and that errno is passed on in lastErrno_.
    const ssize_t got = ::recv(socket_, dst, static_cast<size_t>(numBytes), 0);
    if (got > 0) {
        if (Logger* logger = Logger::GetLoggerRaw())
            logger->LogStreamPacket(userHandle_, 1, dst, static_cast<size_t>(got), "stream");
        return static_cast<int>(got);
    }
    // A zero return means the peer closed the stream in order, which sets no errno, so it is
    // reported as ECONNRESET.
    lastErrno_ = got == 0 ? ECONNRESET : errno;
    return -1;
}

void NixTCPAutoResponseConnection::SetTimeoutMS(unsigned int timeoutMs) {
    timeval tv{};
    // For example, 2500 ms becomes 2 s and 500000 us. A value of 0 gives a zero timeval, which for
    // SO_RCVTIMEO means recv never times out.
    tv.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        std::fprintf(stderr, "SetTimeout setsockopt: %s\n", std::strerror(errno));
        throw ZRNE_SOCKET_ERROR;
    }
    // The cached value changes only after the socket accepted it.
    timeoutMs_ = timeoutMs;
}

void NixTCPAutoResponseConnection::EndConnection() {
    // The exchange lets only the first call shut the socket down; later or concurrent calls return
    // at once. The descriptor stays open until Release.
    if (socket_ < 0 || ended_.exchange(true)) return;
    // A shutdown failure is only logged as a warning and is not thrown.
    if (::shutdown(socket_, SHUT_RDWR) != 0)
        ZrnLog(ZRN_WARNING,
               "NixTCPAutoResponseConnection::EndConnection - shutdown(" + std::to_string(socket_) +
                   ", 2) received error: " + std::strerror(errno),
               userHandle_);
}

void NixTCPAutoResponseConnection::GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) {
    *size = 0;
    *backlog = 0;
    // The outputs were zeroed first, so a released socket reports a size of 0 and a backlog of 0.
    if (socket_ < 0) return;
    int bufferSize = 0;
    socklen_t length = sizeof bufferSize;
    if (::getsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &bufferSize, &length) != 0) {
        ZrnLog(ZRN_ERROR,
               std::string("getsockopt(..., SO_RCVBUF, ...) failed with errno: ") +
                   std::strerror(errno),
               userHandle_);
        throw ZRNE_SOCKET_ERROR;
    }
    // The peek copies what waits; its size is bounded by the buffer size just read.
    std::vector<unsigned char> scratch(static_cast<size_t>(bufferSize > 0 ? bufferSize : 1));
    // MSG_PEEK leaves the bytes queued, and MSG_DONTWAIT returns at once. An EAGAIN or EWOULDBLOCK
    // result means nothing is waiting, which counts as a backlog of 0.
    const ssize_t waiting =
        ::recv(socket_, scratch.data(), scratch.size(), MSG_PEEK | MSG_DONTWAIT);
    if (waiting < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ZrnLog(ZRN_ERROR,
               std::string("recv(..., MSG_PEEK) failed with errno: ") + std::strerror(errno),
               userHandle_);
        throw ZRNE_SOCKET_ERROR;
    }
    *size = static_cast<unsigned>(bufferSize);
    *backlog = waiting > 0 ? static_cast<unsigned>(waiting) : 0;
}
