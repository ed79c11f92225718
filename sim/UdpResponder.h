// The UDP side of one device: answers Modbus requests that arrive as datagrams (discovery is a
// Feedback read of the product ID) from the port they were sent to. It only ever answers.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "ModbusResponder.h"
#include "Socket.h"

namespace zrnsim {

class UdpResponder {
  public:
    // broadcast: "auto" (the broadcast addresses of the device's interface), "none", or a
    // comma-separated list of addresses to listen on as well.
    UdpResponder(SimDevice& device, const std::string& address, int port,
                 const std::string& broadcast);
    ~UdpResponder() { Stop(); }
    UdpResponder(const UdpResponder&) = delete;
    UdpResponder& operator=(const UdpResponder&) = delete;

    int Port() const { return port_; }
    const std::vector<std::string>& BroadcastListens() const { return broadcasts_; }
    void Start();
    void Stop();

  private:
    void Loop();

    ModbusResponder responder_;
    std::vector<Fd> sockets_;  // [0] is the unicast socket every answer leaves from
    std::vector<std::string> broadcasts_;
    int port_;
    Stopper stopper_;
    std::thread thread_;
};

}  // namespace zrnsim
