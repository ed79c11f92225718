#pragma once
// The POSIX network transports of the open sequence: TCP and UDP.
#include "core/NetworkTransport.h"

class NixNetworkTransport : public NetworkTransport {
  public:
    ConnectionPtr TCPOpenSansInit(int32_t ip, int port, int timeoutMs, int userHandle) override;
    std::unique_ptr<AutoResponseConnection> OpenAutoResponseConnection(uint32_t ip, int port,
                                                                       int timeoutMs,
                                                                       unsigned receiveBufferBytes,
                                                                       int userHandle) override;
    // Packets stay within MAX_UDP_BYTES until the attributes set the device's own limit.
    ConnectionPtr UDPOpenSansInit(ZRN_DeviceType type, int32_t ip, int port, int timeoutMs,
                                  int userHandle) override;

    static constexpr int MAX_UDP_BYTES = 64;
};
