#pragma once
// The instance's hand-over server: listens on a loopback port the system picks and answers
// other instances' questions about the devices this process holds.
#include <memory>
#include <mutex>
#include <thread>

#include "rpc/ZRMumbleImpl.h"

namespace grpc {
class Server;
}

class ZRMumbleServer {
  public:
    explicit ZRMumbleServer(DeviceHandover* devices);
    ~ZRMumbleServer();

    // Starts the server (replacing a running one); throws 1233 when no port can be had.
    void Init();
    void Shutdown();
    int GetMumblePort() const { return port_; }
    void SetTimeoutMs(long ms) { timeoutMs_ = ms; }

  private:
    void MumbleServerRun(grpc::Server* server);

    int port_ = 0;
    long timeoutMs_ = 1000;
    ZRMumbleImpl service_;
    std::unique_ptr<grpc::Server> server_;
    std::thread serverThread_;
    std::mutex serverRunMutex_;
};
