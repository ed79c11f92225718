// Helpers for tests that talk to devices over loopback sockets: unique loopback addresses,
// descriptor counts, blocked and refusing TCP endpoints, and a proxy that damages responses.
// Everything listens on 127.0.0.0/8 only.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrntest {

// A loopback address of its own for this test process (127.x.y.z, never 127.0.0.1), so that
// fixed ports such as the UDP discovery port 52362 do not collide between test processes.
std::string UniqueLoopbackAddress();

// Open descriptors of this process (entries of /proc/self/fd).
int CountOpenDescriptors();

// A TCP endpoint whose accept queue is full: a connect to it is never answered.
class BlackholeEndpoint {
  public:
    explicit BlackholeEndpoint(const std::string& address = "127.0.0.1");
    ~BlackholeEndpoint();
    BlackholeEndpoint(const BlackholeEndpoint&) = delete;
    BlackholeEndpoint& operator=(const BlackholeEndpoint&) = delete;
    int Port() const { return port_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    int port_ = 0;
};

// A bound TCP port nobody listens on: a connect to it is refused.
class RefusingEndpoint {
  public:
    explicit RefusingEndpoint(const std::string& address = "127.0.0.1");
    ~RefusingEndpoint();
    RefusingEndpoint(const RefusingEndpoint&) = delete;
    RefusingEndpoint& operator=(const RefusingEndpoint&) = delete;
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Forwards TCP connections from its own port to a target and, on request, damages what the
// target answers. One mode applies to the next response (then it goes back to kPass), or to
// every response until changed.
class FaultyProxy {
  public:
    enum class Mode {
        kPass,         // forward unchanged
        kGarbage,      // replace every byte of the response (same length)
        kCloseMidway,  // forward the first half of the response, then close the connection
        kSwallow,      // forward nothing (the request stays unanswered)
    };

    FaultyProxy(const std::string& listenAddress, const std::string& targetAddress, int targetPort);
    ~FaultyProxy();
    FaultyProxy(const FaultyProxy&) = delete;
    FaultyProxy& operator=(const FaultyProxy&) = delete;

    int Port() const { return port_; }
    void SetMode(Mode mode, bool once);
    int ConnectionsAccepted() const { return accepted_.load(); }

  private:
    void AcceptLoop();
    void Serve(int client);
    bool Damage(std::vector<unsigned char>& response);  // false: close the connection

    std::string targetAddress_;
    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    Mode mode_ = Mode::kPass;
    bool once_ = false;
    std::thread acceptor_;
    std::vector<std::thread> clients_;
};

// Polls a file until it contains the text (bounded); true when found.
bool WaitForFileText(const std::string& path, const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zrntest
