#include "nix/NixNetworkTransport.h"

#include "base/DeviceUtilities.h"
#include "nix/NixTCPAutoResponseConnection.h"
#include "nix/NixTCPConnection.h"
#include "nix/TCPConnector.h"

NetworkTransport::ConnectionPtr NixNetworkTransport::TCPOpenSansInit(int32_t ip, int port,
                                                                     int timeoutMs,
                                                                     int userHandle) {
    const std::string host = DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(ip));
    const int socket = TCPConnector::OpenTCPConnection(host, port, timeoutMs, 0);
    try {
        return std::make_shared<NixTCPConnection>(ZRN_ConnectionType::NETWORK, port,
                                                  ZRN_DeviceState::CONNECTED, ip,
                                                  LowLevelHandle(socket), userHandle);
    } catch (...) {
        TCPConnector::CloseTCPConnection(socket);
        throw;
    }
}

std::unique_ptr<AutoResponseConnection> NixNetworkTransport::OpenAutoResponseConnection(
    uint32_t ip, int port, int timeoutMs, unsigned receiveBufferBytes, int userHandle) {
    return std::make_unique<NixTCPAutoResponseConnection>(
        DeviceUtilities::ConvertIPToPresentation(ip), port, timeoutMs, receiveBufferBytes,
        userHandle);
}
