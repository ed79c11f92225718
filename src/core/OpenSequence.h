#pragma once
// The open sequence: reuse of open devices, the search of the transports under their search
// mutexes (USB, then Ethernet, then WiFi), registration of what was found (or its hand-over
// to a device waiting for its link), and the most optimistic failure when nothing was. The
// searches themselves are the units of SearchSteps and the network opener.
#include <memory>
#include <mutex>
#include <vector>

#include <json/value.h>

#include "base/DeviceCodes.h"
#include "core/NetworkOpener.h"
#include "core/SearchSteps.h"

class Connection;
class DeviceRegistry;
class ReconnectionService;
class RequestResults;
class SearchThreads;
class ZRNDev;
struct ConnectionRequest;
struct ConnectionTypes;

class OpenSequence {
  public:
    using ConnectionPtr = std::shared_ptr<Connection>;
    using DevicePtr = std::shared_ptr<ZRNDev>;

    OpenSequence(DeviceRegistry& registry, ReconnectionService& reconnection);
    OpenSequence(const OpenSequence&) = delete;
    OpenSequence& operator=(const OpenSequence&) = delete;

    // Replaces the search steps; done once, when the platform's factory is created, before
    // any search runs.
    void InstallSteps(SearchSteps steps) { steps_ = std::move(steps); }
    SearchSteps& Steps() { return steps_; }
    DeviceRegistry& Registry() { return registry_; }
    NetworkOpener& Network() { return network_; }
    NetworkStateManager& NetworkState() { return *steps_.networkState; }

    // Searches under the search mutexes of the transports the request names; true when at
    // least the request's minimum was found.
    bool OpenRequest(const ConnectionRequest& request, RequestResults& results);

    // A fresh user handle (under the registry lock).
    int NewUserHandle();
    // Reads the attributes of a freshly opened connection; false (with the failure recorded)
    // when they could not be loaded.
    bool InitializeConnection(ZRN_DeviceType type, bool reportErrors, int initTimeoutMs,
                              const ConnectionPtr& connection, const Json::Value& deviceHints,
                              RequestResults& results);
    // Offers a newly opened connection to the devices waiting for reconnection, else
    // registers it as a new device (when the request says so).
    void RegisterOrReconnect(const ConnectionRequest& request, const ConnectionPtr& connection,
                             const std::vector<DevicePtr>& waitingDevices);
    // Registers or hands over every connection of the results not yet an open device; one
    // whose registration fails leaves the results with its error recorded.
    void RegisterOrReconnectDevices(const ConnectionRequest& request, RequestResults& results);

    // Whether searches of the connection type run on threads of their own.
    static bool IsThreaded(ZRN_ConnectionType type);
    // Runs a search of one connection type here or on a thread of `threads`.
    void StartSingleConnectionTypeRequest(ZRN_ConnectionType type, const ConnectionRequest& request,
                                          RequestResults& results, SearchThreads& threads);
    void SingleConnectionTypeRequest(ZRN_ConnectionType type, const ConnectionRequest& request,
                                     RequestResults& results);

  private:
    bool OpenRequestAfterLocks(const ConnectionRequest& request, const ConnectionTypes& types,
                               RequestResults& results);
    void AddRegisteredMatches(const ConnectionRequest& request, RequestResults& results);
    void OpenAllMatchingConnections(const ConnectionRequest& request, const ConnectionTypes& types,
                                    RequestResults& results);
    void OpenAllUSB(const ConnectionRequest& request, RequestResults& results);

    DeviceRegistry& registry_;
    ReconnectionService& reconnection_;
    SearchSteps steps_;
    NetworkOpener network_;
    // Serialise searches per transport; always taken in the order USB, Ethernet, WiFi.
    std::mutex usbSearchMutex_;
    std::mutex ethernetSearchMutex_;
    std::mutex wifiSearchMutex_;
};
