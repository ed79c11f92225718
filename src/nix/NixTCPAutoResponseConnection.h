#pragma once
// The TCP stream connection: a second socket to the device's stream port.
#include <atomic>
#include <string>

#include "transports/AutoResponseConnection.h"

class NixTCPAutoResponseConnection : public AutoResponseConnection {
  public:
    // Connects with the open time-out and the given receive buffer (0: system default);
    // 1231 / 1233 as the TCP transport.
    NixTCPAutoResponseConnection(const std::string& host, int port, int openTimeoutMs,
                                 unsigned receiveBufferBytes, int userHandle);
    ~NixTCPAutoResponseConnection() override;

    int ReadStream(unsigned char* dst, int numBytes) override;
    void SetTimeoutMS(unsigned int timeoutMs) override;
    void EndConnection() override;
    void Release() override;
    void GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) override;

  private:
    int socket_;
    std::atomic<bool> ended_{false};
};
