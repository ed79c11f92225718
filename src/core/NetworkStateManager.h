#pragma once
// What the network searches remember between runs: the addresses at which devices answered or
// were opened, and the days on which opening them failed (kept in the auto-IPs file). The
// open sequence tells it of every network response, success and failure; the remembering
// itself arrives with the address files, and until then these notifications are dropped.
#include <memory>
#include <vector>

class Connection;
class RequestResults;
struct NetworkAddress;
struct NetworkRequest;
struct NetworkResponse;

class NetworkStateManager {
  public:
    NetworkStateManager() = default;
    NetworkStateManager(const NetworkStateManager&) = delete;
    NetworkStateManager& operator=(const NetworkStateManager&) = delete;
    virtual ~NetworkStateManager() = default;

    // After each discovery pass: the responses seen.
    virtual void NotifyOfNetworkResponses(const std::vector<NetworkResponse>& responses);
    // After an open that succeeded on the response's own port, with the device type now known.
    virtual void NotifyOfNetworkResponse(const NetworkResponse& response);
    virtual void NotifyOfSuccess(const NetworkAddress& address,
                                 const std::shared_ptr<Connection>& connection);
    virtual void NotifyOfFailure(const NetworkAddress& address);
    // At the start of each discovery pass: the remembered addresses that match the request.
    virtual void GetAutoIPs(const NetworkRequest& request, std::vector<NetworkResponse>* responses,
                            RequestResults* results);
    // At the end of every network search.
    virtual void SaveNetworkState(RequestResults* results);
};
