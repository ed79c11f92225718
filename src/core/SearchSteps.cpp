// The defaults of the search steps: each finds nothing until its transport or address
// source is installed.
#include "core/SearchSteps.h"

#include "CorvaneM.h"
#include "core/NetworkRequest.h"
#include "transports/AutoResponseConnection.h"

void UsbSearch::OpenAllOfType(OpenSequence&, ZRN_DeviceType, const ConnectionRequest&,
                              RequestResults&) {}

bool UsbSearch::ReconnectNow(OpenSequence&, const std::shared_ptr<ZRNDev>&) {
    return false;
}

NetworkTransport::ConnectionPtr NetworkTransport::TCPOpenSansInit(int32_t, int, int, int) {
    throw ZRNE_UNKNOWN_ERROR;
}

NetworkTransport::ConnectionPtr NetworkTransport::UDPOpenSansInit(ZRN_DeviceType, int32_t, int, int,
                                                                  int) {
    throw ZRNE_NOT_IMPLEMENTED;
}

std::unique_ptr<AutoResponseConnection> NetworkTransport::OpenAutoResponseConnection(uint32_t, int,
                                                                                     int, unsigned,
                                                                                     int) {
    throw ZRNE_UNKNOWN_ERROR;
}

std::vector<NetworkInterface> BroadcastDiscovery::GetNetworkInterfaces() {
    return {};
}

void BroadcastDiscovery::DiscoverAll(const NetworkRequest&, const std::vector<NetworkInterface>&,
                                     std::vector<NetworkResponse>*, RequestResults&) {}

void AddressListSearch::StartOpenSpecialAddresses(OpenSequence&, ZRN_ConnectionType,
                                                  const ConnectionRequest&, SearchThreads&,
                                                  RequestResults&) {}

void AddressListSearch::DeepSearchOpen(OpenSequence&, const ConnectionRequest&,
                                       const ConnectionTypes&, RequestResults&) {}
