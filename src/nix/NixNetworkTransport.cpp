/*
 * Opens bare TCP and UDP connections to a device given as an IPv4 address and port, before any
 * device initialisation. Each method wraps the result in the platform's connection type.
 */
#include "nix/NixNetworkTransport.h"

#include "base/DeviceUtilities.h"
#include "nix/NixTCPAutoResponseConnection.h"
#include "nix/NixTCPConnection.h"
#include "nix/OSIndepUDPConnection.h"
#include "nix/TCPConnector.h"
#include "services/Logger.h"

NetworkTransport::ConnectionPtr NixNetworkTransport::TCPOpenSansInit(int32_t ip, int port,
                                                                     int timeoutMs,
                                                                     int userHandle) {
    const std::string host = DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(ip));
    const int socket = TCPConnector::OpenTCPConnection(host, port, timeoutMs, 0);
    // If building the connection object throws, the new socket is closed and the code is rethrown,
    // so no descriptor stays open.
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

NetworkTransport::ConnectionPtr NixNetworkTransport::UDPOpenSansInit(ZRN_DeviceType type,
                                                                     int32_t ip, int port,
                                                                     int timeoutMs,
                                                                     int userHandle) {
    // The millisecond time-out is split into seconds and microseconds; for example, 2500 ms
    // becomes 2 s and 500000 µs.
    auto connection = std::make_shared<OSIndepUDPConnection>(
        userHandle, port, timeoutMs / 1000, (timeoutMs % 1000) * 1000L, ip, MAX_UDP_BYTES);
    // Logged only after the connection was built; a throw from the constructor skips this line.
    ZrnLog(ZRN_TRACE,
           "Opened UDP connection to IP address " +
               DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(ip)) +
               ", device type " + DeviceUtilities::GetHumanString(type),
           userHandle);
    return connection;
}
