#pragma once
// Search step: broadcast discovery. Lists the interfaces to broadcast on and collects the
// answers of the network's devices to the product-ID broadcast as discovered responses. The
// default finds nothing and sends nothing; the platform's factory installs the real one. The
// rules that need no socket live here, shared by every implementation.
#include <vector>

#include "base/DeviceCodes.h"

class RequestResults;
struct NetworkAddress;
struct NetworkInterface;
struct NetworkRequest;
struct NetworkResponse;

class BroadcastDiscovery {
  public:
    virtual ~BroadcastDiscovery() = default;
    virtual std::vector<NetworkInterface> GetNetworkInterfaces();
    virtual void DiscoverAll(const NetworkRequest& request,
                             const std::vector<NetworkInterface>& interfaces,
                             std::vector<NetworkResponse>* responses, RequestResults& results);

    // The UDP ports a pass broadcasts to, in sending order: WiFi (502) before Ethernet
    // (52362). 1221 for a connection type other than ANY, NETWORK, ETHERNET and WIFI.
    static std::vector<int> PortsToBroadcast(ZRN_ConnectionType type);
    // Whether a remembered address may be offered to this request.
    static bool ResponseMatchesRequest(const NetworkRequest& request,
                                       const NetworkResponse& response);
    // Takes one received datagram: kept when it is a well-formed answer of a device of the
    // requested type; an answer from an address and port already listed only marks that
    // response as discovered. True when the datagram was an accepted answer.
    static bool AddAnswer(const NetworkRequest& request, const NetworkAddress& from,
                          const unsigned char* datagram, int size,
                          std::vector<NetworkResponse>* responses);
};
