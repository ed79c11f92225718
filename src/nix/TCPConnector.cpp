/*
 * Opens TCP client sockets in two steps: a non-blocking connect that either finishes at once or is
 * left pending, then a poll that waits out the time-out and reads the socket's pending error.
 * OpenTCPConnection chains both steps and closes the socket on any failure, throwing the library's
 * error code. A socket that connects is always handed back in blocking mode. SocketGuard and the
 * unique_ptr over the address list release the descriptor and the resolver results on every early
 * exit.
 */
#include "nix/TCPConnector.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CorvaneM.h"
#include "platform/Platform.h"
#include "platform/PlatformFactory.h"
#include "services/Logger.h"

namespace {

std::string ErrorText(int error) {
    return std::strerror(error);
}

// Closes the socket on every exit unless released.
class SocketGuard {
  public:
    explicit SocketGuard(int fd) : fd_(fd) {}
    ~SocketGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    // Hands ownership back to the caller; after it the destructor closes nothing.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

AddressList Resolve(const std::string& host, int port) {
    addrinfo hints{};
    // AI_PASSIVE matters only for a null host, so with a host name it has no effect; AF_UNSPEC
    // lets the name resolve to IPv4 or IPv6.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        ZrnLog(ZRN_ERROR, std::string("getaddrinfo error: ") + ::gai_strerror(rc));
        throw ZRNE_SOCKET_ERROR;
    }
    return AddressList(found, &::freeaddrinfo);
}

// Socket options that cannot fail the connect: no SIGPIPE where the system has the option
// (elsewhere every send passes MSG_NOSIGNAL), and no Nagle delay, since a command link sends
// one small request and waits for its answer.
void SetQuietOptions(int fd) {
    int one = 1;
#ifdef SO_NOSIGPIPE
    if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) != 0)
        ZrnLog(ZRN_WARNING, "setsockopt (SO_NOSIGPIPE) failed with errno: " + ErrorText(errno));
#endif
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// poll() rather than select(): select cannot watch a descriptor numbered FD_SETSIZE or above.
// Waits the whole time-out (poll may wake a little early, and is restarted after signals).
// Returns poll's result.
int WaitForConnect(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // ceil rounds a remainder up, so 0.4 ms left becomes a 1 ms poll rather than a 0 ms busy
        // loop.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN | POLLOUT, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (n < 0 && errno == EINTR) continue;
        // An early wake-up before the deadline polls again for the time that is left.
        if (n == 0 && Clock::now() < deadline) continue;
        return n;
    }
}

}  // namespace

bool TCPConnector::StartConnectionWithConnect(const std::string& host, int port, int timeoutMs,
                                              int* socketOut, unsigned receiveBufferBytes) {
    (void)timeoutMs;  // the connect itself never waits; ListenWithSelect does
    std::shared_ptr<Platform> platform = PlatformFactory::GetPlatform();
    AddressList addresses = Resolve(host, port);
    const addrinfo* address = addresses.get();

    // Only the first resolved address is tried.
    int fd =
        ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
        int error = errno;
        ZrnLog(ZRN_ERROR, "TCP socket failed with errno: " + std::to_string(error) + " (" +
                              ErrorText(error) + ")");
        throw ZRNE_SOCKET_ERROR;
    }
    SocketGuard guard(fd);
    SetQuietOptions(fd);
    // The receive buffer is set before connect, since TCP settles its window scaling during the
    // handshake.
    if (receiveBufferBytes != 0) {
        int size = static_cast<int>(receiveBufferBytes);
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
            ZrnLog(ZRN_ERROR,
                   "setsockopt(..., SO_RCVBUF, ...) failed with errno: " + ErrorText(errno));
            throw ZRNE_SOCKET_ERROR;
        }
    }

    // socketOut holds the new descriptor from here on, so a pending connect leaves it with the
    // caller; on failure the entry value comes back, because the guard closes the descriptor.
    const int onEntry = *socketOut;
    *socketOut = fd;
    platform->SetSocketToNonblocking(fd);
    // An immediate connect returns true in blocking mode and needs no ListenWithSelect.
    if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
        platform->SetSocketToBlocking(fd);
        guard.Release();
        return true;
    }
    int error = errno;
    // A pending connect returns false with the socket still non-blocking; the caller must wait
    // with ListenWithSelect.
    if (error == EINPROGRESS) {
        guard.Release();
        return false;
    }
    *socketOut = onEntry;
    ZrnLog(ZRN_ERROR, "connect failed with errno: " + ErrorText(error));
    throw ZRNE_SOCKET_ERROR;
}

int TCPConnector::ListenWithSelect(int socket, int timeoutMs) {
    // Cleared so the poll-failure log shows this wait's error, not an older one.
    errno = 0;
    int ready = WaitForConnect(socket, timeoutMs);
    if (ready < 0) {
        ZrnLog(ZRN_ERROR, "select failed with errno: " + ErrorText(errno));
        return ZRNE_CONNECTION_TIMEOUT;
    }
    if (ready == 0) {
        ZrnLog(ZRN_ERROR,
               "select timed out, timeout was " + std::to_string(timeoutMs) + " milliseconds");
        return ZRNE_CONNECTION_TIMEOUT;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    // SO_ERROR holds the result of the pending connect; nonzero means it failed even though poll
    // reported the socket ready.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) {
        ZrnLog(ZRN_ERROR, "getsockopt failed with errno: " + ErrorText(errno));
        return ZRNE_SOCKET_ERROR;
    }
    if (soError != 0) {
        ZrnLog(ZRN_ERROR, "getsockopt detected error after select: " + ErrorText(soError));
        return ZRNE_SOCKET_ERROR;
    }
    // Only success switches back to blocking; on an error code the socket stays non-blocking and
    // the caller closes it.
    PlatformFactory::GetPlatform()->SetSocketToBlocking(socket);
    return 0;
}

int TCPConnector::OpenTCPConnection(const std::string& host, int port, int timeoutMs,
                                    unsigned receiveBufferBytes) {
    int fd = -1;
    if (StartConnectionWithConnect(host, port, timeoutMs, &fd, receiveBufferBytes)) return fd;
    int result;
    // Closes the descriptor even when the wait throws instead of returning a code.
    try {
        result = ListenWithSelect(fd, timeoutMs);
    } catch (...) {
        CloseTCPConnection(fd);
        throw;
    }
    if (result == 0) return fd;
    CloseTCPConnection(fd);
    // The error code is thrown as a plain int, as the other steps throw theirs.
    throw result;
}

void TCPConnector::CloseTCPConnection(int socket) {
    if (socket < 0) return;
    try {
        PlatformFactory::GetPlatform()->CloseSocket(socket);
    } catch (int) {
        // After teardown began the platform is gone; the descriptor is still ours to close.
        ::close(socket);
    }
}

// Reads the local port the system gave the socket, handling IPv6 and IPv4 addresses alike; 0 means
// getsockname failed.
int TCPConnector::GetHostSocketPort(int socket) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        std::fprintf(stderr, "getsockname: %s\n", std::strerror(errno));
        return 0;
    }
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
}
