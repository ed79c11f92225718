/*
 * Turns the devices waiting for their link into at most three search requests: USB, TCP and UDP.
 * UsedLinks gathers which transports and protocols the devices' current links involve and, unless
 * sticky connection is on, which ones their open adapters involve too. MakeRequest then builds one
 * request of the same shape for each transport that was flagged, and the network requests target
 * Ethernet, WiFi or both, depending on what was gathered.
 */
#include "core/ReconnectRequests.h"

#include <set>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/ZRNDev.h"
#include "transports/Connection.h"

namespace {

constexpr int kReconnectMaximum = 128;

// Flags gathered over all the devices; each one can only be switched on, never off.
struct UsedLinks {
    bool usb = false;
    bool ethernet = false;
    bool wifi = false;
    bool tcp = false;
    bool udp = false;

    void Note(ZRN_ConnectionType type, ZRN_Protocol protocol) {
        // ANY counts as every transport and NETWORK as both Ethernet and WiFi, so noting (NETWORK,
        // TCP) sets ethernet, wifi and tcp.
        usb |= type == ZRN_ConnectionType::USB || type == ZRN_ConnectionType::ANY;
        ethernet |= type == ZRN_ConnectionType::ETHERNET || type == ZRN_ConnectionType::NETWORK ||
                    type == ZRN_ConnectionType::ANY;
        wifi |= type == ZRN_ConnectionType::WIFI || type == ZRN_ConnectionType::NETWORK ||
                type == ZRN_ConnectionType::ANY;
        tcp |= DeviceUtilities::ProtocolIncludesTCP(protocol);
        udp |= DeviceUtilities::ProtocolIncludesUDP(protocol);
    }

    // Only consulted when tcp or udp is set; when ethernet is not set it yields WIFI, whether or
    // not wifi is set.
    ZRN_ConnectionType Network() const {
        if (ethernet && wifi) return ZRN_ConnectionType::NETWORK;
        return ethernet ? ZRN_ConnectionType::ETHERNET : ZRN_ConnectionType::WIFI;
    }
};

// Found connections are not registered and skip open devices, and one find is enough for the
// request to count as met.
ConnectionRequest MakeRequest(ZRN_DeviceType type, ZRN_ConnectionType connection,
                              ZRN_Protocol protocol) {
    ConnectionRequest request(OpenAdapter(type, connection, protocol, ZRN_idANY));
    request.skipRegistered = true;
    request.registerNew = false;
    request.minimum = 1;
    request.maximum = kReconnectMaximum;
    request.deepSearchMode = 2;
    request.udpWanted = protocol == ZRN_Protocol::UDP;
    return request;
}

}  // namespace

ReconnectRequests GetReconnectDevicesRequests(const std::vector<std::shared_ptr<ZRNDev>>& devices,
                                              bool stickySerial, bool stickyConnection) {
    UsedLinks used;
    std::set<ZRN_DeviceType> types;
    for (const auto& device : devices) {
        const auto connection = device->GetConnection();
        const ZRN_DeviceType type = connection->GetDevAttributes().GetDeviceType();
        types.insert(type);
        used.Note(connection->GetConnectionType(), connection->GetProtocol());
        // Under sticky connection only the current link counts, so no other transport can get a
        // request.
        if (stickyConnection) continue;
        if (stickySerial && !DeviceUtilities::DeviceTypeHasTCPAndUSB(type)) continue;
        const OpenAdapter& opened = device->GetOpenAdapter();
        used.Note(opened.GetConnectionType(), opened.GetProtocol());
    }
    ReconnectRequests requests;
    if (devices.empty()) return requests;
    // Devices of mixed types make the search look for ZRN_dtANY.
    const ZRN_DeviceType type = types.size() == 1 ? *types.begin() : ZRN_dtANY;
    if (used.usb) requests.usb = MakeRequest(type, ZRN_ConnectionType::USB, ZRN_Protocol::USB);
    if (used.tcp) requests.tcp = MakeRequest(type, used.Network(), ZRN_Protocol::TCP);
    if (used.udp) requests.udp = MakeRequest(type, used.Network(), ZRN_Protocol::UDP);
    return requests;
}
