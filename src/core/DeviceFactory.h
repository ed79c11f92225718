#pragma once
// The process's device factory: opens devices and closes them. It owns the three parts that
// do the work and keeps the interface the exports use:
//   DeviceRegistry       user handle -> open device (the registry lock);
//   OpenSequence         the search of the transports, made of the units of SearchSteps;
//   ReconnectionService  the devices waiting for their link and the thread that retries them.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <json/value.h>

#include "base/DeviceCodes.h"
#include "core/DeviceListing.h"
#include "core/DeviceRegistry.h"
#include "core/OpenSequence.h"
#include "core/ReconnectionService.h"

class Connection;
class DeviceHandover;
class OpenAdapter;
class ZRMetaAgent;
class RequestResults;
class ZRNDev;
struct ConnectionRequest;
struct NetworkRequest;
struct NetworkResponse;
namespace corvane {
class DeviceResult;
class ProcessDescription;
}  // namespace corvane

enum CloseBehavior {
    CLOSE_AND_UNREGISTER = 0,   // close the transport and forget the handle
    CLOSE_KEEP_REGISTERED = 1,  // close the transport, keep the handle (state CLOSED)
};

class DeviceFactory {
  public:
    using DevicePtr = std::shared_ptr<ZRNDev>;
    using ConnectionPtr = std::shared_ptr<Connection>;
    using RegistryLock = DeviceRegistry::Lock;

    DeviceFactory();
    DeviceFactory(const DeviceFactory&) = delete;
    DeviceFactory& operator=(const DeviceFactory&) = delete;
    virtual ~DeviceFactory();

    DeviceRegistry& Registry() { return registry_; }
    OpenSequence& Sequence() { return sequence_; }
    ReconnectionService& Reconnection() { return reconnection_; }

    // ---- Opening -------------------------------------------------------------------------
    // Opens the device the adapter names and returns it registered.
    virtual DevicePtr OpenDevice(const OpenAdapter* adapter);
    // A new software-only device under a fresh handle.
    DevicePtr OpenDemoDevice(const OpenAdapter* adapter);
    // Opens up to 128 devices of the adapter's kind, registers them and reports what was
    // opened and what failed (the info text is registered with the info-handle table).
    virtual void OpenAll(const OpenAdapter* adapter, int* numOpened, int* handles, int* numErrors,
                         int* infoHandle, const char** info);
    // Lists up to maxNumFound devices of the adapter's kind without registering them.
    void ListMultiple(const OpenAdapter& adapter, int maxNumFound, const ListAllQuery& query,
                      const ListAllOutputs& out) {
        DeviceListing::ListMultipleAdapter(sequence_, adapter, maxNumFound, query, out);
    }
    bool OpenRequest(const ConnectionRequest& request, RequestResults& results) {
        return sequence_.OpenRequest(request, results);
    }
    bool InitializeConnection(ZRN_DeviceType type, bool reportErrors, int initTimeoutMs,
                              const ConnectionPtr& connection, const Json::Value& deviceHints,
                              RequestResults& results) {
        return sequence_.InitializeConnection(type, reportErrors, initTimeoutMs, connection,
                                              deviceHints, results);
    }
    void InitializeNetworkRequest(ZRN_ConnectionType type, const ConnectionRequest& request,
                                  NetworkRequest* out) {
        NetworkOpener::InitializeNetworkRequest(type, request, out);
    }
    // The failure that says most about why nothing was opened.
    static int GetMostOptimisticFailure(int recorded, int running);
    static ZRN_Protocol GetInitProtocol(const NetworkRequest& request,
                                        const NetworkResponse& response) {
        return NetworkOpener::GetInitProtocol(request, response);
    }
    NetworkStateManager& GetNetworkStateManager() { return sequence_.NetworkState(); }
    // A caught signal: force-close every device, log, and re-raise it on the process.
    virtual void AsyncHandleSignal(int signal) = 0;

    // ---- The registry --------------------------------------------------------------------
    DevicePtr GetDevice(int handle) { return registry_.Get(handle); }  // 1224 when unknown
    DevicePtr GetValidDevice(int handle);  // GetDevice, then EnsureHasConnectivity
    DevicePtr GetDeviceByUsbIdentifier(int identifier, ZRN_DeviceType type) {
        return registry_.FindByUsbIdentifier(identifier, type);
    }
    RegistryLock LockRegistry() { return registry_.LockRegistry(); }
    bool InternalIsDeviceRegistered(int handle, const RegistryLock& held) const {
        return registry_.IsRegistered(handle, held);
    }
    void InternalGetRegisteredDevices(std::vector<DevicePtr>& out);
    // Searches the transports afresh for waiting devices whose link cannot be restored where
    // it was, and hands what is found to them (the reconnect thread's last step of a pass).
    void SearchReconnect(const std::vector<DevicePtr>& devices);
    int GenerateUserHandle(const RegistryLock& held) { return registry_.GenerateUserHandle(held); }
    // Offers a newly opened connection to the devices waiting for reconnection, else
    // registers it as a new device (when the request says so).
    void RegisterOrReconnect(const ConnectionRequest& request, const ConnectionPtr& connection,
                             const std::vector<DevicePtr>& waitingDevices) {
        sequence_.RegisterOrReconnect(request, connection, waitingDevices);
    }
    void UnregisterDevice(const DevicePtr& device) { registry_.Remove(device); }  // 1224
    // For tests of handle numbering: the last handle issued.
    void SetLastHandleForTesting(int last) { registry_.SetLastHandleForTesting(last); }
    void GetOpenHandles(int* infoHandle, const char** info);

    // ---- Closing -------------------------------------------------------------------------
    void Close(int handle, CloseBehavior behavior);
    void Close(const DevicePtr& device, CloseBehavior behavior);
    // Closes every device; the last failure other than 1224 is thrown after all were tried.
    void CloseAll();
    void ForceCloseAll();
    // Teardown: force-closes everything and joins the reconnect thread.
    void Shutdown();

    // ---- Process coordination ------------------------------------------------------------
    // Starts the coordination agent once (the first start reads "ZRN_RPC_HEARTBEAT_PORT" and
    // "ZRN_RPC_TIMEOUT_MS" and registers the three RPC callbacks); the search for devices
    // calls it when "ZRN_RPC_ENABLE" is true. Failures are logged, never thrown: the library
    // works without its peers.
    void MetaAgentInit();
    void MetaAgentShutdown();
    void SetRpcHeartbeatPort(long port);
    void SetRpcTimeout(long ms);
    bool IsMetaAgentRunning() const { return metaAgentRunning_.load(); }
    // Another process keeps a USB device: records 1230 in the results with the device as the
    // holder described it and a text naming the holder, which the next text of 1230 carries.
    static void DeviceClaimedHelper(const corvane::ProcessDescription& holder,
                                    const corvane::DeviceResult& result, RequestResults* results);
    ZRMetaAgent& MetaAgent() { return *metaAgent_; }

    // ---- Reconnection --------------------------------------------------------------------
    // Restores a disconnected device's link or fails with 1239 (1240 when it was yielded).
    void EnsureHasConnectivity(const DevicePtr& device);
    bool InternalReconnectDevice(const DevicePtr& device) {
        return reconnection_.ReconnectNowOrWait(device);
    }
    std::vector<DevicePtr> GetWaitingDevices() { return reconnection_.GetWaitingDevices(); }
    static bool TryReconnect(bool stickySerial, bool stickyConnection, const DevicePtr& device,
                             const std::vector<ConnectionPtr>& candidates) {
        return ReconnectionService::TryReconnect(stickySerial, stickyConnection, device,
                                                 candidates);
    }

  protected:
    // The platform's factory installs its transports and address sources here when it is
    // created, before any search runs.
    // The coordination step is the factory's own: it starts the agent.
    void InstallSearchSteps(SearchSteps steps);

  private:
    void InternalClose(const DevicePtr& device, CloseBehavior behavior);
    void InternalCloseAll();
    static void ForceCloseHelper(const std::map<int, DevicePtr>& devices);

    // Declared in this order: the sequence and the reconnection service refer to the
    // registry, and are destroyed before it.
    DeviceRegistry registry_;
    ReconnectionService reconnection_;
    OpenSequence sequence_;
    std::mutex shutdownMutex_;
    // The agent answers questions about the registry's devices: declared after it, so that it
    // stops first.
    std::unique_ptr<DeviceHandover> handover_;
    std::unique_ptr<ZRMetaAgent> metaAgent_;
    std::mutex metaAgentMutex_;  // start, stop and the setters
    std::atomic<bool> metaAgentRunning_{false};
    bool metaAgentConfigured_ = false;  // the first start has read the keys
};
