// Feedback requests per second that zrn-sim answers on loopback, measured with raw sockets (no
// library): one connection in lock-step, one connection with requests in flight, and several
// connections in parallel.
//
//   sim_throughput [--seconds S] [--connections N] [--window W] [--port P]
//
// Without --port it starts its own zrn-sim (built-in registers only) through SimulatorProcess.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SimulatorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Feedback: read AIN0 (2 registers) and the product ID (1 register): 16 bytes out, 14 back.
constexpr size_t kRequestSize = 16;
// The answer is the 8-byte header of the request with its length field patched, followed by zeros,
// 14 bytes in all; the anchor server builds exactly this.
constexpr size_t kAnswerSize = 14;

// Copies the fixed request and sets its first two bytes to the transaction ID, high byte first, so
// every request differs only there.
void FillRequest(uint8_t* out, uint16_t tid) {
    const uint8_t request[kRequestSize] = {
        uint8_t(tid >> 8), uint8_t(tid), 0, 0, 0, 10, 1, 76, 0, 0, 0, 2, 0, 0xFD, 0xE8, 1};
    std::memcpy(out, request, kRequestSize);
}

// Opens a loopback TCP connection and throws if it cannot connect; TCP_NODELAY makes each 16-byte
// batch go out at once instead of waiting to be coalesced.
int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{5, 0};  // a lost answer ends the run instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// Loops because recv may return part of the data; returns false on close, error or the 5-second
// receive timeout.
bool ReceiveAll(int fd, uint8_t* buffer, size_t size) {
    for (size_t got = 0; got < size;) {
        ssize_t n = ::recv(fd, buffer + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Runs one connection for the duration with up to `window` requests in flight; returns the
// number of answers checked.
uint64_t RunConnection(int port, int window, Clock::time_point end, std::atomic<bool>& failed) {
    int fd = Connect(port);
    std::vector<uint8_t> out(kRequestSize * window), in(kAnswerSize * window);
    uint64_t answered = 0;
    uint16_t tid = 0;
    // `failed` is shared by all threads of a measurement, so one bad connection stops the others
    // at their next batch.
    while (Clock::now() < end && !failed) {
        for (int i = 0; i < window; ++i) FillRequest(&out[i * kRequestSize], ++tid);
        if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()) ||
            !ReceiveAll(fd, in.data(), in.size())) {
            failed = true;
            break;
        }
        for (int i = 0; i < window; ++i) {
            const uint8_t* a = &in[i * kAnswerSize];
            // Answers come back in request order: with window 8 and tid 16 after filling, answer i
            // must carry 9 + i. The uint16_t cast keeps this right when tid wraps past 65535.
            uint16_t expected = static_cast<uint16_t>(tid - window + 1 + i);
            if (((a[0] << 8) | a[1]) != expected || a[7] != 76) failed = true;
        }
        answered += window;
    }
    ::close(fd);
    return answered;
}

// All connections share one deadline; the rate divides the answers of all threads by the time
// until the last thread joined.
double Measure(int port, int connections, int window, double seconds) {
    std::atomic<bool> failed{false};
    std::vector<uint64_t> counts(connections);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] { counts[c] = RunConnection(port, window, end, failed); });
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) throw std::runtime_error("a request went unanswered or was answered wrongly");
    uint64_t total = 0;
    for (auto n : counts) total += n;
    return total / elapsed;
}

// The anchor: a bare server thread per connection that answers each request with canned bytes,
// which is what loopback sockets allow at most on this machine.
class EchoAnchor {
  public:
    // Binding with a zero port lets the system pick a free loopback port, which getsockname then
    // reads back.
    EchoAnchor() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("anchor: cannot listen");
        socklen_t len = sizeof sa;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    // Shutting down the listener makes the blocked accept fail, which ends Accept; the acceptor is
    // joined before `servers_` is walked because Accept appends to it. Server threads end when
    // their client closes.
    ~EchoAnchor() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& t : servers_) t.join();
        ::close(listener_);
    }
    int Port() const { return port_; }

  private:
    void Accept() {
        for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;)
            servers_.emplace_back([fd] {
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // The zero-filled `out` supplies the answer bytes after the header; up to 64
                // requests fit in one read.
                uint8_t in[kRequestSize * 64], out[kAnswerSize * 64] = {};
                for (;;) {
                    ssize_t n = ::recv(fd, in, sizeof in, 0);
                    if (n <= 0 || n % kRequestSize != 0) break;
                    size_t count = static_cast<size_t>(n) / kRequestSize;
                    for (size_t i = 0; i < count; ++i) {
                        // Each answer echoes the request's 8-byte header, so the transaction ID
                        // and function byte match, and its length low byte is set to 8 for the
                        // 14-byte answer.
                        std::memcpy(&out[i * kAnswerSize], &in[i * kRequestSize], 8);
                        out[i * kAnswerSize + 5] = 8;
                    }
                    if (::send(fd, out, count * kAnswerSize, MSG_NOSIGNAL) <= 0) break;
                }
                ::close(fd);
            });
    }
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> servers_;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    int connections = 4, window = 8, port = 0;
    // Options are taken in flag-value pairs; a last flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (flag == "--connections")
            connections = std::atoi(argv[i + 1]);
        else if (flag == "--window")
            window = std::atoi(argv[i + 1]);
        else if (flag == "--port")
            port = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    try {
        std::unique_ptr<zrntest::SimulatorProcess> sim;
        // A zero port means no server was given, so a simulator is started on an ephemeral port
        // and its first TCP port is used.
        if (port == 0) {
            sim = std::make_unique<zrntest::SimulatorProcess>(std::vector<std::string>{
                "--constants", "none", "--port", "0", "--udp-port", "none"});
            port = sim->First().tcpPort;
        }
        std::printf(
            "zrn-sim Feedback requests per second (16-byte request, 14-byte answer), %.1f s each\n",
            seconds);
        // Three runs against the simulator: lock-step, `window` requests in flight, and several
        // lock-step connections.
        std::printf("  1 connection, lock-step:        %10.0f\n", Measure(port, 1, 1, seconds));
        std::printf("  1 connection, %2d in flight:     %10.0f\n", window,
                    Measure(port, 1, window, seconds));
        std::printf("  %d connections, lock-step:       %10.0f\n", connections,
                    Measure(port, connections, 1, seconds));
        // The anchor starts only after the simulator runs and is measured the same way, so its
        // numbers show what loopback alone allows.
        EchoAnchor anchor;
        std::printf("anchor: bare loopback server answering canned bytes\n");
        std::printf("  1 connection, lock-step:        %10.0f\n",
                    Measure(anchor.Port(), 1, 1, seconds));
        std::printf("  %d connections, lock-step:       %10.0f\n", connections,
                    Measure(anchor.Port(), connections, 1, seconds));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sim_throughput: %s\n", e.what());
        return 1;
    }
    return 0;
}
