// The Modbus TCP command server of one device: one thread per client, requests answered in
// the order they arrive (several may be in flight on one connection).
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ModbusResponder.h"
#include "Socket.h"

namespace zrnsim {

class TcpServer {
  public:
    TcpServer(SimDevice& device, const std::string& address, int port);
    ~TcpServer() { Stop(); }
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    int Port() const { return port_; }
    void Start();
    void Stop();
    // Closes every open client connection now; returns how many were closed.
    int DropAll();
    int Connections();

  private:
    struct Client {
        Fd fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void AcceptLoop();
    void Serve(Client& client);
    // Answers the complete requests at the front of the buffer; false to close.
    bool AnswerPending(int fd, std::vector<uint8_t>& in, std::vector<uint8_t>& out);
    void Reap(bool all);

    SimDevice& device_;
    ModbusResponder responder_;
    Fd listener_;
    int port_;
    Stopper stopper_;
    std::thread acceptor_;
    std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace zrnsim
