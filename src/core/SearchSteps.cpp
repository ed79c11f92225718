// The defaults of the search steps: each finds nothing until its transport or address
// source is installed.
#include "core/SearchSteps.h"

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/NetworkRequest.h"
#include "transports/AutoResponseConnection.h"
#include "transports/DiscoveryPacket.h"

// The default opens nothing and leaves the results untouched.
void UsbSearch::OpenAllOfType(OpenSequence&, ZRN_DeviceType, const ConnectionRequest&,
                              RequestResults&) {}

// With no USB transport installed, no reconnection is ever made.
bool UsbSearch::ReconnectNow(OpenSequence&, const std::shared_ptr<ZRNDev>&) {
    return false;
}

// With no transport installed, every TCP open fails by throwing the code as an int.
NetworkTransport::ConnectionPtr NetworkTransport::TCPOpenSansInit(int32_t, int, int, int) {
    throw ZRNE_UNKNOWN_ERROR;
}

NetworkTransport::ConnectionPtr NetworkTransport::UDPOpenSansInit(ZRN_DeviceType, int32_t, int, int,
                                                                  int) {
    // The UDP default throws a different code from the TCP and auto-response defaults.
    throw ZRNE_NOT_IMPLEMENTED;
}

std::unique_ptr<AutoResponseConnection> NetworkTransport::OpenAutoResponseConnection(uint32_t, int,
                                                                                     int, unsigned,
                                                                                     int) {
    throw ZRNE_UNKNOWN_ERROR;
}

// No interfaces are known, so a default discovery has none to report.
std::vector<NetworkInterface> BroadcastDiscovery::GetNetworkInterfaces() {
    return {};
}

void BroadcastDiscovery::DiscoverAll(const NetworkRequest&, const std::vector<NetworkInterface>&,
                                     std::vector<NetworkResponse>*, RequestResults&) {}

// ANY and NETWORK broadcast on both ports, TCP port first; ETHERNET only on the Ethernet UDP port;
// WIFI only on the default TCP port. Any other type, USB included, throws.
std::vector<int> BroadcastDiscovery::PortsToBroadcast(ZRN_ConnectionType type) {
    switch (type) {
        case ZRN_ConnectionType::ANY:
        case ZRN_ConnectionType::NETWORK:
            return {ZRN_DEFAULT_TCP_PORT, ZRN_ETHERNET_UDP_PORT};
        case ZRN_ConnectionType::ETHERNET:
            return {ZRN_ETHERNET_UDP_PORT};
        case ZRN_ConnectionType::WIFI:
            return {ZRN_DEFAULT_TCP_PORT};
        default:
            throw ZRNE_UNKNOWN_ERROR;
    }
}

// Port filters apply only when neither protocol of the request includes a transport. Without TCP,
// a WiFi request drops answers from the Ethernet UDP port and an Ethernet request drops both
// ports; without UDP, an Ethernet request drops the Ethernet UDP port. For example, an Ethernet
// request that includes only TCP keeps answers from the default TCP port. Whatever passes must
// also match the requested device type.
bool BroadcastDiscovery::ResponseMatchesRequest(const NetworkRequest& request,
                                                const NetworkResponse& response) {
    const int port = response.address.port;
    const bool wifi = request.connectionType == ZRN_ConnectionType::WIFI;
    const bool ethernet = request.connectionType == ZRN_ConnectionType::ETHERNET;
    if (!DeviceUtilities::ProtocolIncludesTCP(request.initProtocol) &&
        !DeviceUtilities::ProtocolIncludesTCP(request.protocol)) {
        if (wifi && port == ZRN_ETHERNET_UDP_PORT) return false;
        if (ethernet && (port == ZRN_DEFAULT_TCP_PORT || port == ZRN_ETHERNET_UDP_PORT))
            return false;
    }
    if (!DeviceUtilities::ProtocolIncludesUDP(request.initProtocol) &&
        !DeviceUtilities::ProtocolIncludesUDP(request.protocol)) {
        if (ethernet && port == ZRN_ETHERNET_UDP_PORT) return false;
    }
    return DeviceUtilities::DeviceTypeMatch(request.request.adapter.GetDeviceType(),
                                            response.deviceType);
}

// Returns false only when the datagram does not parse or its type does not match. An address
// already in the list is just marked discovered and keeps its stored device type; a new one is
// appended with the parsed type.
bool BroadcastDiscovery::AddAnswer(const NetworkRequest& request, const NetworkAddress& from,
                                   const unsigned char* datagram, int size,
                                   std::vector<NetworkResponse>* responses) {
    ZRN_DeviceType type = ZRN_NULL_DEV_TYPE;
    if (!DiscoveryPacket::ParseAnswer(datagram, size, &type)) return false;
    if (!DeviceUtilities::DeviceTypeMatch(request.request.adapter.GetDeviceType(), type))
        return false;
    for (NetworkResponse& known : *responses) {
        if (known.address == from) {
            known.discovered = true;
            return true;
        }
    }
    NetworkResponse response;
    response.address = from;
    response.deviceType = type;
    response.discovered = true;
    responses->push_back(response);
    return true;
}
