#pragma once
// Opens devices and holds the registry of open ones: user handle -> ZRNDev. The registry lock
// is held only for lookups, inserts and handle generation, never across device I/O.
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/thread/thread.hpp>

#include "core/DeviceCodes.h"

class Connection;
class OpenAdapter;
class ZRNDev;
struct ConnectionRequest;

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

  protected:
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

  protected:
    std::atomic<bool> reconnectThreadRunning_{false};
    boost::thread reconnectThread_;
};
