#pragma once
// Opens devices and holds the registry of open ones: user handle -> ZRNDev. The registry lock
// is held only for lookups, inserts and handle generation, never across device I/O.
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <json/value.h>
#include <boost/thread/thread.hpp>

#include "base/DeviceCodes.h"
#include "core/NetworkStateManager.h"

class Connection;
class OpenAdapter;
class RequestResults;
class SearchThreads;
class ZRNDev;
struct ConnectionRequest;
struct ConnectionTypes;
struct NetworkInterface;
struct NetworkRequest;
struct NetworkResponse;

enum CloseBehavior {
    CLOSE_AND_UNREGISTER = 0,   // close the transport and forget the handle
    CLOSE_KEEP_REGISTERED = 1,  // close the transport, keep the handle (state CLOSED)
};

class DeviceFactory {
  public:
    using DevicePtr = std::shared_ptr<ZRNDev>;
    using RegistryLock = std::unique_lock<std::timed_mutex>;

    DeviceFactory();
    DeviceFactory(const DeviceFactory&) = delete;
    DeviceFactory& operator=(const DeviceFactory&) = delete;
    virtual ~DeviceFactory();

    // Opens the device the adapter names and returns it registered.
    virtual DevicePtr OpenDevice(const OpenAdapter* adapter);
    // A new software-only device under a fresh handle.
    DevicePtr OpenDemoDevice(const OpenAdapter* adapter);

    DevicePtr GetDevice(int handle);       // 1224 when not registered
    DevicePtr GetValidDevice(int handle);  // GetDevice, then EnsureHasConnectivity
    // Restores a disconnected device's link or fails with 1239 (1240 when it was yielded).
    void EnsureHasConnectivity(const DevicePtr& device);
    DevicePtr GetDeviceByUsbIdentifier(int identifier, ZRN_DeviceType type);

    RegistryLock LockRegistry() { return RegistryLock(registryMutex_); }
    bool InternalIsDeviceRegistered(int handle, const RegistryLock& held) const;
    void InternalGetRegisteredDevices(std::vector<DevicePtr>& out);
    // Next user handle: never 0 nor a handle in use while any device is open.
    int GenerateUserHandle(const RegistryLock& held);

    // Offers a newly opened connection to the devices waiting for reconnection, else
    // registers it as a new device (when the request says so).
    void RegisterOrReconnect(const ConnectionRequest& request,
                             const std::shared_ptr<Connection>& connection,
                             const std::vector<DevicePtr>& waitingDevices);
    void UnregisterDevice(const DevicePtr& device);  // 1224 when not registered
    void Close(int handle, CloseBehavior behavior);
    void Close(const DevicePtr& device, CloseBehavior behavior);
    // Closes every device; the last failure other than 1224 is thrown after all were tried.
    void CloseAll();
    void ForceCloseAll();
    // Teardown: force-closes everything and joins the reconnect thread.
    void Shutdown();
    void GetOpenHandles(int* infoHandle, const char** info);

    // Reconnection: the devices currently waiting, in handle order.
    std::vector<DevicePtr> GetWaitingDevices();
    bool InternalReconnectDevice(const DevicePtr& device);
    // Hands the first suitable candidate to the device; true when one was taken.
    static bool TryReconnect(bool stickySerial, bool stickyConnection, const DevicePtr& device,
                             const std::vector<std::shared_ptr<Connection>>& candidates);

    // For tests of handle numbering: the last handle issued.
    void SetLastHandleForTesting(int last);

    // ---- The open sequence (DeviceFactoryOpen.cpp, DeviceFactoryNetwork.cpp) --------------
    using ConnectionPtr = std::shared_ptr<Connection>;

    // Opens up to 128 devices of the adapter's kind, registers them and reports what was
    // opened and what failed (the info text is registered with the info-handle table).
    virtual void OpenAll(const OpenAdapter* adapter, int* numOpened, int* handles, int* numErrors,
                         int* infoHandle, const char** info);
    // A caught signal: force-close every device, log, and re-raise it on the process.
    virtual void AsyncHandleSignal(int signal) = 0;

    // Searches under the search mutexes of the transports the request names (USB, then
    // Ethernet, then WiFi); true when at least the request's minimum was found.
    bool OpenRequest(const ConnectionRequest& request, RequestResults& results);
    // Reads the attributes of a freshly opened connection; false (with the failure recorded)
    // when they could not be loaded.
    bool InitializeConnection(ZRN_DeviceType type, bool reportErrors, int initTimeoutMs,
                              const ConnectionPtr& connection, const Json::Value& deviceHints,
                              RequestResults& results);
    // The network search parameters for one network connection type (1251 for any other).
    virtual void InitializeNetworkRequest(ZRN_ConnectionType type, const ConnectionRequest& request,
                                          NetworkRequest* out);
    // The failure that says most about why nothing was opened.
    static int GetMostOptimisticFailure(int recorded, int running);
    // TCP or UDP: the protocol a found network device is initialised over.
    static ZRN_Protocol GetInitProtocol(const NetworkRequest& request,
                                        const NetworkResponse& response);
    NetworkStateManager& GetNetworkStateManager() { return networkState_; }

    // Transports (USB: the USB transport; UDP: the UDP transport).
    virtual void OpenAllUSB(const ConnectionRequest& request, RequestResults& results);
    virtual void OpenAllUSBHelper(ZRN_DeviceType type, const ConnectionRequest& request,
                                  RequestResults& results) = 0;
    virtual ConnectionPtr UDPOpen(const NetworkRequest& request, const NetworkResponse& response,
                                  RequestResults& results);
    virtual ConnectionPtr UDPOpenSansInit(ZRN_DeviceType type, int32_t ip, int port, int timeoutMs,
                                          int userHandle);
    // Opens TCP to the response's address and loads the attributes; null when either failed
    // (attribute failures are recorded).
    virtual ConnectionPtr TCPOpen(const NetworkRequest& request, const NetworkResponse& response,
                                  RequestResults& results) = 0;
    // A connected TCP connection, registered nowhere and not initialised (1231, 1233).
    virtual ConnectionPtr TCPOpenSansInit(int32_t ip, int port, int timeoutMs, int userHandle) = 0;
    // A connection of the other protocol family to the same device, with the same
    // parameters: TCP for a UDP connection, UDP otherwise.
    virtual ConnectionPtr NewNetworkConnection(const ConnectionPtr& old,
                                               const NetworkRequest& request,
                                               const NetworkResponse& response,
                                               RequestResults& results);

  protected:
    // ---- Steps of the open sequence ---------------------------------------------------------
    bool OpenRequestAfterLocks(const ConnectionRequest& request, const ConnectionTypes& types,
                               RequestResults& results);
    void AddRegisteredMatches(const ConnectionRequest& request, RequestResults& results);
    void DropExcessConnections(const ConnectionRequest& request, RequestResults& results);
    void RegisterOrReconnectDevices(const ConnectionRequest& request, RequestResults& results);
    void OpenAllMatchingConnections(const ConnectionRequest& request, const ConnectionTypes& types,
                                    RequestResults& results);
    void StartSingleConnectionTypeRequest(ZRN_ConnectionType type, const ConnectionRequest& request,
                                          RequestResults& results, SearchThreads& threads);
    void SingleConnectionTypeRequest(ZRN_ConnectionType type, const ConnectionRequest& request,
                                     RequestResults& results);
    void OpenByIPAddress(ZRN_ConnectionType type, const ConnectionRequest& request,
                         RequestResults& results);
    void OpenAllNetwork(ZRN_ConnectionType type, const ConnectionRequest& request,
                        RequestResults& results);
    void SingleAttemptNetworkOpenAndAddResult(const NetworkRequest& request,
                                              const NetworkResponse& response,
                                              RequestResults& results);
    void SingleAttemptNetworkOpenAllAndAddResults(const NetworkRequest& request,
                                                  const std::vector<NetworkResponse>& responses,
                                                  RequestResults& results);
    static bool IsThreaded(ZRN_ConnectionType type);
    // The send/receive time-out of attribute reads: 0, or the open time-out of the response's
    // connection type when opening this address failed on earlier days.
    static int GetInitTimeout(const NetworkResponse& response);

    // Seams where later parts of the search plug in; each does nothing until then.
    // Broadcast discovery: answers of the network's devices to the product-ID broadcast.
    virtual std::vector<NetworkInterface> GetNetworkInterfaces();
    virtual void NetworkDiscoverAll(const NetworkRequest& request,
                                    const std::vector<NetworkInterface>& interfaces,
                                    std::vector<NetworkResponse>* responses,
                                    RequestResults& results);
    // Address files: the specific addresses every network search tries, and the deep search.
    virtual void StartOpenSpecialAddresses(ZRN_ConnectionType type,
                                           const ConnectionRequest& request, SearchThreads& threads,
                                           RequestResults& results);
    virtual void DeepSearchOpen(const ConnectionRequest& request, const ConnectionTypes& types,
                                RequestResults& results);
    // Process coordination: started by the first search when "ZRN_RPC_ENABLE" is set.
    virtual void StartCoordinationAgentIfEnabled();

    void InternalClose(const DevicePtr& device, CloseBehavior behavior);
    void InternalCloseAll();
    void InternalStopReconnectionAll();
    static void ForceCloseHelper(const std::map<int, DevicePtr>& devices);
    void ReconnectDevicesThread();
    void ReconnectDevicesIteration();

  private:
    // Changes to the device map hold the registry lock and, while they change it, every
    // stripe (in index order); a look-up of one handle takes only that handle's stripe, so
    // calls on different devices share no lock. Reading the map under the registry lock
    // alone is also safe.
    struct alignas(64) Stripe {
        std::mutex mutex;
    };
    static constexpr int kNumStripes = 8;
    class MapChange;
    Stripe& StripeOf(int handle) { return stripes_[static_cast<unsigned>(handle) % kNumStripes]; }

    std::timed_mutex registryMutex_;
    std::array<Stripe, kNumStripes> stripes_;
    std::map<int, DevicePtr> devices_;
    int lastHandle_ = 0;

    std::mutex reconnectListMutex_;
    std::map<int, DevicePtr> reconnectList_;

    std::mutex shutdownMutex_;
    bool shutDown_ = false;  // under the reconnect-list lock

    // Serialise searches per transport; always taken in the order USB, Ethernet, WiFi.
    std::mutex usbSearchMutex_;
    std::mutex ethernetSearchMutex_;
    std::mutex wifiSearchMutex_;
    NetworkStateManager networkState_;

  protected:
    std::atomic<bool> reconnectThreadRunning_{false};
    boost::thread reconnectThread_;
};
