#pragma once
// Search step: broadcast discovery. Lists the interfaces to broadcast on and collects the
// answers of the network's devices to the product-ID broadcast as discovered responses
// (discovery provides it; until then it finds nothing and sends nothing).
#include <vector>

class RequestResults;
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
};
