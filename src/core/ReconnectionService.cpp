/*
 * Keeps the devices waiting for their link, keyed by user handle, and the one boost thread that
 * retries them. ReconnectNowOrWait first tries the device in place, then the USB hook, and
 * otherwise queues the device and makes sure the thread runs. ThreadMain repeats RunPass with a
 * configured pause until shutdown. A pass takes a snapshot of the set, retries each device, then
 * runs the USB hook and the search hook. Searches hand found connections back through Offer, which
 * uses TryReconnect and ChooseCandidate. mutex_ is held only briefly, around the map, the hooks
 * and the thread object.
 */
#include "core/ReconnectionService.h"

#include <chrono>
#include <new>
#include <thread>

#include <boost/interprocess/exceptions.hpp>

#include "CorvaneM.h"
#include "core/DeviceRegistry.h"
#include "core/OpenMatch.h"
#include "core/PollingLock.h"
#include "core/ZRNDev.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/Connection.h"

namespace {

using ConnectionPtr = std::shared_ptr<Connection>;

// Picks a candidate in three tiers: first same serial, device type and connection type as the
// current link; then same serial only; then, only without sticky serial, any candidate matching
// the device's open adapter. Within each tier the first in candidate order wins, and the result is
// null when nothing fits.
ConnectionPtr ChooseCandidate(bool stickySerial, const ZRNDev& device, const Connection& current,
                              const std::vector<ConnectionPtr>& candidates) {
    int serial = current.GetDevAttributes().GetSerialNumber();
    for (const ConnectionPtr& c : candidates)
        if (c->GetDevAttributes().GetSerialNumber() == serial &&
            c->GetDevAttributes().GetDeviceType() == current.GetDevAttributes().GetDeviceType() &&
            c->GetConnectionType() == current.GetConnectionType())
            return c;
    for (const ConnectionPtr& c : candidates)
        if (c->GetDevAttributes().GetSerialNumber() == serial) return c;
    // Under sticky serial a candidate with a different serial number is never taken.
    if (stickySerial) return nullptr;
    for (const ConnectionPtr& c : candidates)
        if (OpenMatch::IsOpenMatchNoThrow(device.GetOpenAdapter(), *c)) return c;
    return nullptr;
}

}  // namespace

ReconnectionService::ReconnectionService(DeviceRegistry& registry) : registry_(registry) {}

// Both flags are cleared first so that a running pass returns early and the loop and the sleep in
// ThreadMain end.
ReconnectionService::~ReconnectionService() {
    stopRequested_.store(true);
    running_.store(false);
    if (thread_.joinable()) {
        // Destroyed from its own thread (the last reference went there): it cannot join.
        if (thread_.get_id() == boost::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void ReconnectionService::SetSearchHook(SearchHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    searchHook_ = std::move(hook);
}

void ReconnectionService::SetImmediateSearchHook(ImmediateSearchHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    immediateSearchHook_ = std::move(hook);
}

// The candidate gets the device's user handle before Reconnect, so the handle the user holds stays
// valid.
bool ReconnectionService::TryReconnect(bool stickySerial, bool stickyConnection,
                                       const DevicePtr& device,
                                       const std::vector<ConnectionPtr>& candidates) {
    ConnectionPtr current = device->GetConnection();
    ConnectionPtr candidate = ChooseCandidate(stickySerial, *device, *current, candidates);
    if (!candidate) return false;
    // Sticky connection refuses a candidate on another transport even when its serial matches; for
    // example, a USB device is not reattached over Ethernet.
    if (stickyConnection && candidate->GetConnectionType() != current->GetConnectionType())
        return false;
    ZrnLogf(ZRN_TRACE, device->GetUserHandle(),
            "Reconnect: re-registering new connection %d with old user handle: %d",
            candidate->GetIdentifier(), device->GetUserHandle());
    candidate->SetUserHandle(device->GetUserHandle());
    device->Reconnect(candidate);
    return true;
}

bool ReconnectionService::Offer(const ConnectionPtr& connection,
                                const std::vector<DevicePtr>& waitingDevices) {
    // The sticky settings are read once per offer. The first open device, in vector order, that
    // accepts the connection ends the loop, so one connection goes to at most one device.
    if (waitingDevices.empty()) return false;
    auto configurations = LibraryConfigurations::GetInstance();
    const bool stickySerial = configurations->GetBool(ZRN_AUTO_RECONNECT_STICKY_SERIAL);
    const bool stickyConnection = configurations->GetBool(ZRN_AUTO_RECONNECT_STICKY_CONNECTION);
    for (const DevicePtr& device : waitingDevices) {
        if (device->IsClosed()) continue;
        if (TryReconnect(stickySerial, stickyConnection, device, {connection})) return true;
    }
    return false;
}

bool ReconnectionService::ReconnectNowOrWait(const DevicePtr& device) {
    const int handle = device->GetUserHandle();
    // A device already waiting is not retried here: the call only makes sure the thread runs, then
    // returns false.
    if (!IsWaiting(handle)) {
        if (device->AttemptSingleDeviceReconnect()) return true;
        if (device->GetConnection()->GetConnectionType() == ZRN_ConnectionType::USB) {
            ImmediateSearchHook search;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The hook is copied under the lock and called after the lock is released, so it
                // can take its time or call back into this service.
                search = immediateSearchHook_;
            }
            if (search && search(device)) return true;
        }
        // The registry lock is polled for at most 50 ms. If it is not obtained, the device is not
        // queued, but the thread is still started below.
        DeviceRegistry::Lock registryLock(registry_.Mutex(), std::defer_lock);
        if (TryLockFor(registryLock, std::chrono::milliseconds(50))) {
            const bool registered = registry_.IsRegistered(handle, registryLock);
            registryLock.unlock();
            // Devices that are no longer registered, and devices that auto-yield, are not queued.
            if (registered && !device->GetAutoYield()) {
                std::lock_guard<std::mutex> lock(mutex_);
                // emplace leaves an existing entry for this handle in place.
                waiting_.emplace(handle, device);
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureThreadRunning(lock);
    return false;
}

// The lock parameter shows that the caller holds mutex_; the joinable check keeps a second thread
// from starting.
void ReconnectionService::EnsureThreadRunning(const std::lock_guard<std::mutex>&) {
    // The thread runs until shutdown; it is never restarted once shutdown began.
    if (shutDown_ || thread_.joinable()) return;
    // Set before the thread starts, so that the loop in ThreadMain does not end at once.
    running_.store(true);
    thread_ = boost::thread([this] { ThreadMain(); });
}

bool ReconnectionService::IsWaiting(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.count(handle) != 0;
}

// The map is ordered by handle; the copied shared pointers keep the devices alive through a pass
// even if they are removed meanwhile.
std::vector<ReconnectionService::DevicePtr> ReconnectionService::GetWaitingDevices() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DevicePtr> out;
    out.reserve(waiting_.size());
    for (const auto& entry : waiting_) out.push_back(entry.second);
    return out;
}

bool ReconnectionService::Remove(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.erase(handle) != 0;
}

// After the swap under the lock, waiting_ is empty.
std::map<int, ReconnectionService::DevicePtr> ReconnectionService::TakeAll() {
    std::map<int, DevicePtr> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(waiting_);
    return taken;
}

// The handle may have been queued again with another device object; only the same pointer is
// erased.
void ReconnectionService::RemoveIfSame(const DevicePtr& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = waiting_.find(device->GetUserHandle());
    if (it != waiting_.end() && it->second == device) waiting_.erase(it);
}

void ReconnectionService::RunPass() {
    std::vector<DevicePtr> needSearch;
    for (const DevicePtr& device : GetWaitingDevices()) {
        if (stopRequested_.load()) return;
        // Closed (or taken out by a close-all) since the snapshot: leave it alone.
        if (device->IsClosed() || !IsWaiting(device->GetUserHandle())) continue;
        // A device counts as recovered when its link is no longer disconnected, or else when the
        // in-place reconnect succeeds.
        const bool recovered =
            !device->GetConnection()->IsDisconnected() || device->AttemptSingleDeviceReconnect();
        if (recovered) {
            RemoveIfSame(device);
        } else if (device->GetConnection()->NeedsSearchReconnect()) {
            needSearch.push_back(device);
        }
    }
    SearchHook search;
    ImmediateSearchHook usbSearch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        search = searchHook_;
        usbSearch = immediateSearchHook_;
    }
    // A USB device is first looked for on the USB bus (it may be back at another position);
    // what is still lost goes to the search afresh.
    std::vector<DevicePtr> stillLost;
    for (const DevicePtr& device : needSearch) {
        if (stopRequested_.load()) return;
        if (device->IsClosed()) continue;
        if (device->GetConnection()->GetConnectionType() == ZRN_ConnectionType::USB && usbSearch &&
            usbSearch(device)) {
            RemoveIfSame(device);
            continue;
        }
        stillLost.push_back(device);
    }
    // After the swap, needSearch holds only the devices the USB hook did not recover.
    needSearch.swap(stillLost);
    if (needSearch.empty()) return;
    // Until a search is installed, such a device stays waiting and is tried again.
    if (search) search(needSearch);
}

// Every exception from a pass is logged and the loop goes on; an int is a library error code.
void ReconnectionService::ThreadMain() {
    while (running_.load()) {
        try {
            RunPass();
        } catch (int code) {
            ZrnLogf(ZRN_ERROR, 0, "Error during ReconnectDevicesThread: %d", code);
        } catch (const std::bad_alloc&) {
            ZrnLog(ZRN_ERROR, "Error during ReconnectDevicesThread: std::bad_alloc&");
        } catch (const boost::interprocess::interprocess_exception& e) {
            ZrnLogf(
                ZRN_ERROR, 0,
                "Error during ReconnectDevicesThread: boost::interprocess::interprocess_exception "
                "& excep - %s",
                e.what());
        } catch (const boost::thread_resource_error& e) {
            ZrnLogf(ZRN_ERROR, 0,
                    "Error during ReconnectDevicesThread - boost::exception_detail::clone_impl<"
                    "boost::exception_detail::error_info_injector<boost::thread_resource_error> "
                    ">: %s\n",
                    e.what());
        } catch (...) {
            ZrnLogf(ZRN_ERROR, 0, "Error during ReconnectDevicesThread: unknown error - %s: %d",
                    __FILE__, __LINE__);
        }
        // The wait is read again after each pass, so configuration changes take effect. If reading
        // it throws an int, the wait is zero and the next pass starts at once.
        int64_t waitMs = 0;
        try {
            waitMs = LibraryConfigurations::GetInstance()->GetInt(ZRN_AUTO_RECONNECT_WAIT_MS);
        } catch (int) {
        }
        auto until = std::chrono::system_clock::now() + std::chrono::milliseconds(waitMs);
        // Sleeping in 50 ms steps while checking running_ lets shutdown be noticed within about
        // one step.
        while (running_.load() && std::chrono::system_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// shutDown_ is set under the lock so that EnsureThreadRunning cannot start a new thread
// afterwards. Moving thread_ out leaves the destructor nothing to join.
void ReconnectionService::Shutdown() {
    boost::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutDown_ = true;
        stopRequested_.store(true);
        running_.store(false);
        thread = std::move(thread_);
    }
    // Joined outside the lock: a pass takes it. Joining from the thread itself throws the
    // threading library's resource error.
    if (thread.joinable()) thread.join();
}
