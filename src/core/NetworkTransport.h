#pragma once
// Search step: the network transports. Each makes one connected connection to an address,
// registered nowhere and not initialised; the open sequence loads the attributes.
#include <cstdint>
#include <memory>

#include "base/DeviceCodes.h"

class AutoResponseConnection;
class Connection;

class NetworkTransport {
  public:
    using ConnectionPtr = std::shared_ptr<Connection>;
    virtual ~NetworkTransport() = default;

    // TCP (1231 refused or unreachable, 1233 socket failure). None until installed: 1221.
    virtual ConnectionPtr TCPOpenSansInit(int32_t ip, int port, int timeoutMs, int userHandle);
    // UDP (the UDP transport provides it; until then 1267).
    virtual ConnectionPtr UDPOpenSansInit(ZRN_DeviceType type, int32_t ip, int port, int timeoutMs,
                                          int userHandle);
    // The TCP stream connection of an auto-response stream to ip (network order) and port, with
    // the open time-out and a receive buffer size (0: the system's). None until installed: 1221.
    virtual std::unique_ptr<AutoResponseConnection> OpenAutoResponseConnection(
        uint32_t ip, int port, int timeoutMs, unsigned receiveBufferBytes, int userHandle);
};
