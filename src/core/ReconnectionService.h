#pragma once
// Devices whose link dropped and that did not come back at once wait here; one thread keeps
// trying them. A pass works on a snapshot of the waiting set: it talks to devices and runs
// reconnect callbacks with no lock of this service or of the registry held, so closing a
// device (from any thread, or from its own callback) never waits behind a pass.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/thread/thread.hpp>

class Connection;
class DeviceRegistry;
class ZRNDev;

class ReconnectionService {
  public:
    using DevicePtr = std::shared_ptr<ZRNDev>;
    using ConnectionPtr = std::shared_ptr<Connection>;
    // Searches the transports afresh for the devices whose link cannot be restored in place
    // and offers what it finds (Offer); installed by the factory.
    using SearchHook = std::function<void(const std::vector<DevicePtr>& devices)>;
    // The immediate search for one USB device that dropped (re-plugged elsewhere): true
    // when the device is connected again; installed by the factory.
    using ImmediateSearchHook = std::function<bool(const DevicePtr& device)>;

    explicit ReconnectionService(DeviceRegistry& registry);
    ReconnectionService(const ReconnectionService&) = delete;
    ReconnectionService& operator=(const ReconnectionService&) = delete;
    ~ReconnectionService();  // stops and joins the thread

    void SetSearchHook(SearchHook hook);
    void SetImmediateSearchHook(ImmediateSearchHook hook);

    // Restores the device's link at once, or (when it is still registered and does not hand
    // itself to other processes) adds it to the waiting set and starts the thread. True when
    // the link works now.
    bool ReconnectNowOrWait(const DevicePtr& device);

    bool IsWaiting(int handle);
    // The devices currently waiting, in handle order.
    std::vector<DevicePtr> GetWaitingDevices();
    // True when the handle was waiting.
    bool Remove(int handle);
    // Empties the waiting set and hands over what it held.
    std::map<int, DevicePtr> TakeAll();

    // Offers a newly found connection to the given waiting devices in order; true when one
    // took it over.
    bool Offer(const ConnectionPtr& connection, const std::vector<DevicePtr>& waitingDevices);
    // Hands the first suitable candidate to the device; true when one was taken.
    static bool TryReconnect(bool stickySerial, bool stickyConnection, const DevicePtr& device,
                             const std::vector<ConnectionPtr>& candidates);

    // One pass over the waiting devices (the thread runs these; public for tests).
    void RunPass();
    // Stops the thread and joins it; it is never started again.
    void Shutdown();

  private:
    void ThreadMain();
    void EnsureThreadRunning(const std::lock_guard<std::mutex>& held);
    // Removes the entry only when it still holds this very device.
    void RemoveIfSame(const DevicePtr& device);

    DeviceRegistry& registry_;
    std::mutex mutex_;  // guards waiting_, thread_, shutDown_ and the hooks
    std::map<int, DevicePtr> waiting_;
    bool shutDown_ = false;
    SearchHook searchHook_;
    ImmediateSearchHook immediateSearchHook_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};  // a pass in progress ends early
    boost::thread thread_;
};
