#pragma once
// The POSIX broadcast discovery: the IPv4 interfaces' broadcast addresses, and one pass of the
// product-ID broadcast with the listening for answers.
#include <cstdint>

#include "core/BroadcastDiscovery.h"

class NixBroadcastDiscovery : public BroadcastDiscovery {
  public:
    std::vector<NetworkInterface> GetNetworkInterfaces() override;
    void DiscoverAll(const NetworkRequest& request, const std::vector<NetworkInterface>& interfaces,
                     std::vector<NetworkResponse>* responses, RequestResults& results) override;

    // Sends the request to every interface's broadcast address on one port (1233).
    static void BroadcastDiscoveryUDP(int socket, int port,
                                      const std::vector<NetworkInterface>& interfaces);
    // Sends the request to one address and port (1233).
    static void DiscoveryUDP(int socket, int port, int32_t ip);
    // Collects answers until a wait of the request's listen time-out passes without one
    // (1233 when the wait fails).
    static void ListenAndAddResponses(int socket, const NetworkRequest& request,
                                      std::vector<NetworkResponse>* responses);
};
