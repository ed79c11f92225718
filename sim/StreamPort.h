// The stream port of a device: a TCP listener whose client receives the packets of an
// auto-response stream (Ethernet and WiFi targets). One client at a time: a new connection
// replaces the previous one, whose queued packets are dropped with it, so that the new client
// starts at a packet boundary. The client never sends; its close is noticed at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Socket.h"
#include "StreamSink.h"

namespace zrnsim {

class StreamPort : public StreamSink {
  public:
    // Bytes queued in the simulator beyond the kernel's send buffer.
    static constexpr size_t kQueueCapacity = 65536;

    StreamPort(const std::string& address, int port);  // binds; throws std::runtime_error
    ~StreamPort() override { Stop(); }
    StreamPort(const StreamPort&) = delete;
    StreamPort& operator=(const StreamPort&) = delete;

    int Port() const { return port_; }
    void Start();
    void Stop();

    size_t Room() override;
    void Put(const uint8_t* data, size_t size) override;
    void Flush() override;
    int WaitFd() override;
    int Drop() override;
    int Connections() override;
    // Connections accepted since the start.
    uint64_t Accepted() const { return accepted_.load(); }

  private:
    void AcceptLoop();
    void SendQueuedLocked();
    void CloseLocked();

    Fd listener_;
    int port_;
    Stopper stopper_;
    std::thread acceptor_;
    std::mutex mutex_;
    Fd client_;
    std::vector<uint8_t> queue_;
    size_t sent_ = 0;  // bytes of queue_ already sent
    std::atomic<uint64_t> accepted_{0};
};

}  // namespace zrnsim
