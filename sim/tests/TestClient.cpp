/*
 * Blocking POSIX socket helpers for the tests. A TcpClient owns one connected loopback socket from
 * construction to destruction, and closes it in its destructor. Receive and ClosedByPeer both wait
 * through poll, so no call blocks past its wait. UdpExchange opens and closes a fresh datagram
 * socket on every call, and Hex renders bytes for failure messages.
 */
#include "TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace zrnsim::test {

namespace {

sockaddr_in Loopback(int port, const std::string& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The port goes into network byte order.
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

bool WaitReadable(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace

// TCP_NODELAY sends small request frames at once instead of holding them under Nagle's algorithm.
// A failed connect throws.
TcpClient::TcpClient(int port, const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Loopback(port, address);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TcpClient::~TcpClient() {
    ::close(fd_);
}

void TcpClient::Send(const Bytes& bytes) {
    // MSG_NOSIGNAL makes sending to a closed peer return an error instead of raising SIGPIPE. A
    // partial send counts as a failure.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("send failed");
}

// The deadline is fixed once and each poll waits only for the time left. With a 5 s wait and the
// first bytes arriving after 1 s, the rest waits at most 4 s. recv returning 0 means the peer
// closed, and the buffer shrinks to what arrived.
Bytes TcpClient::Receive(size_t n, std::chrono::milliseconds wait) {
    Bytes out(n);
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (got < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(fd_, left)) break;
        ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

// Readable with recv returning 0 means an orderly close. If data arrives instead, one byte is
// consumed and the result is false.
bool TcpClient::ClosedByPeer(std::chrono::milliseconds wait) {
    if (!WaitReadable(fd_, wait)) return false;
    uint8_t byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
}

// On timeout the answer is empty and *sourcePort is left untouched. A datagram longer than 2048
// bytes is cut to the buffer.
Bytes UdpExchange(int port, const Bytes& request, int* sourcePort, std::chrono::milliseconds wait) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = Loopback(port, "127.0.0.1");
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    Bytes answer;
    if (WaitReadable(fd, wait)) {
        answer.resize(2048);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd, answer.data(), answer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
        answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (sourcePort) *sourcePort = ntohs(from.sin_port);
    }
    ::close(fd);
    return answer;
}

// Each "%02X " cell is three characters plus the terminator, which fits cell[4]. The trailing
// space is removed at the end.
std::string Hex(const Bytes& bytes) {
    std::string text;
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        text += cell;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace zrnsim::test
