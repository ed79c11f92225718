/*
 * Builds loopback fixtures from raw POSIX sockets; every endpoint socket is bound to port 0
 * through BoundSocket, so the kernel picks the port that Port() reports. FaultyProxy runs one
 * accept thread and one thread per client, all blocked in poll on a shared wake pipe that the
 * destructor makes readable to end them. SetMode and Damage share mode_ and once_ under mutex_.
 */
#include "LoopbackLab.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zrntest {

namespace {

sockaddr_in Endpoint(const std::string& address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        throw std::runtime_error("bad address " + address);
    return sa;
}

int BoundSocket(const std::string& address, int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in sa = Endpoint(address, 0);
    // Port 0 lets the kernel pick a free port, which getsockname reads back; the socket is closed
    // before throwing so no descriptor leaks.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    }
    socklen_t length = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    *port = ntohs(sa.sin_port);
    return fd;
}

bool SendAll(int fd, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error rather than SIGPIPE; a partial
        // send advances the pointer and loops until every byte is out.
        ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string UniqueLoopbackAddress() {
    std::random_device seed;
    // Each octet is drawn from 1 to 254, so the result is never in 127.0.0.x; the pid mixed into
    // the seed gives parallel processes different sequences.
    std::mt19937 random(seed() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> part(1, 254);
    std::ostringstream out;
    out << "127." << part(random) << '.' << part(random) << '.' << part(random);
    return out.str();
}

int CountOpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1;  // the directory's own descriptor
}

BlackholeEndpoint::BlackholeEndpoint(const std::string& address) {
    listener_ = BoundSocket(address, &port_);
    // A backlog of 0 holds one connection; the fillers take it, so further SYNs are dropped.
    if (::listen(listener_, 0) != 0) throw std::runtime_error("listen failed");
    sockaddr_in sa = Endpoint(address, port_);
    // Non-blocking connects keep the constructor from waiting on handshakes; the fillers stay open
    // until the destructor, so the queue stays full for the endpoint's whole life.
    for (int i = 0; i < 3; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers_.push_back(fd);
    }
    // Give the handshakes of the fillers time to fill the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

BlackholeEndpoint::~BlackholeEndpoint() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
}

RefusingEndpoint::RefusingEndpoint(const std::string& address) {
    // The socket is bound but never listens, so connects are refused, and holding it keeps the
    // port from being taken by another socket.
    fd_ = BoundSocket(address, &port_);
}

RefusingEndpoint::~RefusingEndpoint() {
    ::close(fd_);
}

FaultyProxy::FaultyProxy(const std::string& listenAddress, const std::string& targetAddress,
                         int targetPort)
    : targetAddress_(targetAddress), targetPort_(targetPort) {
    listener_ = BoundSocket(listenAddress, &port_);
    if (::listen(listener_, 16) != 0) throw std::runtime_error("listen failed");
    // One byte written to this pipe stops the acceptor and every Serve thread: nobody reads it, so
    // it stays readable for all of their polls.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultyProxy::~FaultyProxy() {
    stop_.store(true);
    char byte = 0;
    ssize_t ignored = ::write(wake_[1], &byte, 1);
    (void)ignored;
    // The acceptor is the only thread that appends to clients_, so joining it first leaves the
    // vector unchanged while it is walked.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : clients_)
        if (t.joinable()) t.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void FaultyProxy::SetMode(Mode mode, bool once) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    once_ = once;
}

void FaultyProxy::AcceptLoop() {
    while (!stop_.load()) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno == EINTR) continue;
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++accepted_;
        clients_.emplace_back([this, client] { Serve(client); });
    }
}

bool FaultyProxy::Damage(std::vector<unsigned char>& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reading the mode and resetting a one-shot mode under one lock damages exactly one response
    // even when Serve threads race; a response is one recv chunk of up to 4096 bytes, so a reply
    // arriving in two chunks has only its first damaged.
    const Mode mode = mode_;
    if (once_ && mode != Mode::kPass) mode_ = Mode::kPass;
    switch (mode) {
        case Mode::kPass:
            return true;
        case Mode::kGarbage:
            for (size_t i = 0; i < response.size(); ++i)
                response[i] = static_cast<unsigned char>(0xA5 ^ (i * 37));
            return true;
        case Mode::kCloseMidway:
            // Example: a 300-byte chunk is cut to 150 bytes, sent, and the false return ends
            // Serve's loop.
            response.resize(response.size() / 2);
            return false;
        case Mode::kSwallow:
            // Nothing is sent but the connection stays open, so the client waits for an answer.
            response.clear();
            return true;
    }
    return true;
}

void FaultyProxy::Serve(int client) {
    int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Endpoint(targetAddress_, targetPort_);
    // Each client gets its own upstream connection; if the target refuses, the client is closed
    // without any data.
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(upstream);
        ::close(client);
        return;
    }
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    unsigned char chunk[4096];
    bool open = true;
    while (open && !stop_.load()) {
        pollfd p[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[2].revents) break;
        if (p[0].revents) {
            ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0 || !SendAll(upstream, chunk, static_cast<size_t>(n))) break;
        }
        if (p[1].revents) {
            ssize_t n = ::recv(upstream, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            std::vector<unsigned char> response(chunk, chunk + n);
            open = Damage(response);
            if (!response.empty() && !SendAll(client, response.data(), response.size())) break;
        }
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    ::close(upstream);
}

bool WaitForFileText(const std::string& path, const std::string& text,
                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Reopening the file on each pass sees text appended meanwhile; a missing file reads as
        // empty and the wait goes on.
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        if (content.str().find(text) != std::string::npos) return true;
        // The text is checked before the deadline, so even a zero timeout reads the file once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace zrntest
