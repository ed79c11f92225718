// The control channel: a line-based text protocol on a loopback TCP port. Each line is one
// command; each answer is one line starting with "ok" or "error".
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Socket.h"

namespace zrnsim {

class ControlServer {
  public:
    using Handler = std::function<std::string(const std::string& line)>;

    // afterReply runs once each answer has been sent (a shutdown must not cut its own answer).
    ControlServer(const std::string& address, int port, Handler handler,
                  std::function<void()> afterReply = nullptr);
    ~ControlServer() { Stop(); }
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    int Port() const { return port_; }
    const std::string& Address() const { return address_; }
    void Start();
    void Stop();

  private:
    struct Client {
        Fd fd;
        std::thread thread;
    };
    void AcceptLoop();
    void Serve(int fd);

    std::string address_;
    Fd listener_;
    int port_;
    Handler handler_;
    std::function<void()> afterReply_;
    Stopper stopper_;
    std::thread acceptor_;
    std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace zrnsim
