/*
 * POSIX helpers for the servers: an owning descriptor wrapper, a Stopper that wakes sleeping
 * threads through a condition variable and poll waiters through a pipe, IPv4 address conversion,
 * socket binding with readable errors, a poll wait that ends on stop, a send loop that writes
 * everything, and broadcast-address discovery for one local address.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ConfigError.h"

namespace zrnsim {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        // The current descriptor is closed before the other one is taken over; self-assignment is
        // skipped so it cannot close its own fd.
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

void Fd::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Stopper::Stopper() {
    int fds[2];
    // The pipe is non-blocking, so the single wake byte written in Stop can never block it.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    pipe_[0] = Fd(fds[0]);
    pipe_[1] = Fd(fds[1]);
}

void Stopper::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first call notifies and writes, so the pipe gets one byte however often Stop is
        // called.
        if (stopped_) return;
        stopped_ = true;
    }
    cv_.notify_all();
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(pipe_[1].Get(), &byte, 1);
}

bool Stopper::Stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

bool Stopper::SleepFor(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true when the full time elapsed and false as soon as the stopper is stopped,
    // including when it already was.
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
}

sockaddr_in MakeAddress(const std::string& address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Only dotted-quad IPv4 text is accepted; host names fail with ConfigError.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        throw ConfigError("'" + address + "' is not an IPv4 address");
    return sa;
}

std::string FormatAddress(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

int LocalPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
    return ntohs(sa.sin_port);
}

namespace {

Fd BoundSocket(int type, const std::string& address, int port, bool reuse) {
    sockaddr_in sa = MakeAddress(address, port);
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    // TCP listeners always set SO_REUSEADDR so a restart can rebind a port whose old connections
    // are still in TIME_WAIT; UDP sockets set it only on request.
    if (reuse || type == SOCK_STREAM)
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // errno is saved at once because building the message below calls functions that may
        // change it.
        const int error = errno;
        // The defaults (502 and its neighbours) are privileged ports: say what to do instead.
        const bool privileged = error == EACCES && port > 0 && port < 1024;
        throw std::runtime_error(
            "cannot bind " + std::string(type == SOCK_STREAM ? "tcp " : "udp ") +
            FormatAddress(sa) + ": " + std::strerror(error) +
            (privileged ? " (ports below 1024 need root; as another user run with --port 0 for "
                          "free ports, or choose ports above 1023)"
                        : ""));
    }
    return fd;
}

}  // namespace

Fd ListenTcp(const std::string& address, int port) {
    Fd fd = BoundSocket(SOCK_STREAM, address, port, true);
    if (::listen(fd.Get(), 64) != 0)
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    return fd;
}

Fd BindUdp(const std::string& address, int port, bool reuse) {
    return BoundSocket(SOCK_DGRAM, address, port, reuse);
}

// Returns the index of the first fd that is readable, in error or hung up, so a caller's next read
// reveals the failure. It returns -1 when stopped, when the wake fd fires or when poll fails, and
// otherwise blocks with no timeout. The wake fd is appended last and excluded from the index scan.
int WaitReadable(const std::vector<int>& fds, const Stopper& stopper) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    polls.push_back({stopper.WakeFd(), POLLIN, 0});
    for (;;) {
        if (stopper.Stopped()) return -1;
        int n = ::poll(polls.data(), polls.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (polls.back().revents & POLLIN)) return -1;
        for (size_t i = 0; i + 1 < polls.size(); ++i)
            if (polls[i].revents & (POLLIN | POLLERR | POLLHUP)) return static_cast<int>(i);
    }
}

bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE. A
        // zero-byte send also counts as failure.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::vector<std::string> BroadcastAddressesOf(const std::string& address) {
    std::vector<std::string> result;
    in_addr wanted{};
    if (::inet_pton(AF_INET, address.c_str(), &wanted) != 1) return result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return result;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask ||
            !(i->ifa_flags & IFF_BROADCAST))
            continue;
        auto* own = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        if (own->sin_addr.s_addr != wanted.s_addr) continue;
        // From the netmask: an address configured without an explicit broadcast reports none.
        uint32_t mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        in_addr broadcast{own->sin_addr.s_addr | ~mask};
        // A /32 mask inverts to zero, so the result equals the own address and is skipped.
        if (broadcast.s_addr == own->sin_addr.s_addr) continue;  // a /32 has none
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &broadcast, text, sizeof text);
        result.emplace_back(text);
    }
    ::freeifaddrs(list);
    if (!result.empty()) result.emplace_back("255.255.255.255");
    return result;
}

}  // namespace zrnsim
