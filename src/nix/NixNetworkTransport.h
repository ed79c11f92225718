#pragma once
// The POSIX network transports of the open sequence: TCP here; UDP arrives with the UDP
// transport.
#include "core/NetworkTransport.h"

class NixNetworkTransport : public NetworkTransport {
  public:
    ConnectionPtr TCPOpenSansInit(int32_t ip, int port, int timeoutMs, int userHandle) override;
    std::unique_ptr<AutoResponseConnection> OpenAutoResponseConnection(uint32_t ip, int port,
                                                                       int timeoutMs,
                                                                       unsigned receiveBufferBytes,
                                                                       int userHandle) override;
};
