// Raw Modbus TCP and UDP clients for the simulator's tests: bytes in, bytes out, every wait
// bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zrnsim::test {

using Bytes = std::vector<uint8_t>;

class TcpClient {
  public:
    explicit TcpClient(int port, const std::string& address = "127.0.0.1");
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    void Send(const Bytes& bytes);
    // Receives exactly n bytes, or fewer when the wait runs out or the peer closes.
    Bytes Receive(size_t n, std::chrono::milliseconds wait = std::chrono::seconds(5));
    Bytes Exchange(const Bytes& request, size_t responseSize) {
        Send(request);
        return Receive(responseSize);
    }
    // True when the peer closed the connection within the wait (no data arriving).
    bool ClosedByPeer(std::chrono::milliseconds wait = std::chrono::seconds(5));

  private:
    int fd_ = -1;
};

// Sends one datagram and waits for one answer; fills the answer's source port.
Bytes UdpExchange(int port, const Bytes& request, int* sourcePort,
                  std::chrono::milliseconds wait = std::chrono::seconds(5));

std::string Hex(const Bytes& bytes);

}  // namespace zrnsim::test
