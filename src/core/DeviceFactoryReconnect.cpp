// The reconnection side of the device factory: immediate recovery of one device, the set of
// devices waiting for their link, and the thread that keeps trying them.
#include <chrono>
#include <thread>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/DeviceFactory.h"
#include "core/OpenMatch.h"
#include "core/PollingLock.h"
#include "core/ZRNDev.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/Connection.h"

namespace {

using ConnectionPtr = std::shared_ptr<Connection>;

// Picks the connection that takes over a device's link in three passes. The first match wins: same
// serial number, device type and connection type; then the same serial number alone; then, only
// when stickySerial is false, the first candidate the device's open adapter accepts. Within a
// pass, candidate order decides ties. Returns null when no pass finds one.
ConnectionPtr ChooseCandidate(bool stickySerial, const ZRNDev& device, const Connection& current,
                              const std::vector<ConnectionPtr>& candidates) {
    // The serial number comes from the current connection's attributes. If the old link reported
    // serial 5, the first two passes only take candidates that also report 5.
    int serial = current.GetDevAttributes().GetSerialNumber();
    for (const ConnectionPtr& c : candidates)
        if (c->GetDevAttributes().GetSerialNumber() == serial &&
            c->GetDevAttributes().GetDeviceType() == current.GetDevAttributes().GetDeviceType() &&
            c->GetConnectionType() == current.GetConnectionType())
            return c;
    for (const ConnectionPtr& c : candidates)
        if (c->GetDevAttributes().GetSerialNumber() == serial) return c;
    if (stickySerial) return nullptr;
    for (const ConnectionPtr& c : candidates)
        if (OpenMatch::IsOpenMatchNoThrow(device.GetOpenAdapter(), *c)) return c;
    return nullptr;
}

}  // namespace

// Returns true after handing the device the chosen candidate. Returning false leaves the device on
// its current connection. With stickyConnection set, a candidate of another connection type is
// refused even when its serial number matched.
bool DeviceFactory::TryReconnect(bool stickySerial, bool stickyConnection, const DevicePtr& device,
                                 const std::vector<ConnectionPtr>& candidates) {
    ConnectionPtr current = device->GetConnection();
    ConnectionPtr candidate = ChooseCandidate(stickySerial, *device, *current, candidates);
    if (!candidate) return false;
    if (stickyConnection && candidate->GetConnectionType() != current->GetConnectionType())
        return false;
    ZrnLogf(ZRN_TRACE, device->GetUserHandle(),
            "Reconnect: re-registering new connection %d with old user handle: %d",
            candidate->GetIdentifier(), device->GetUserHandle());
    // The candidate takes the old user handle before Reconnect, so the caller's handle still names
    // this device on the new link.
    candidate->SetUserHandle(device->GetUserHandle());
    device->Reconnect(candidate);
    return true;
}

// Returns true only when the immediate single-device attempt succeeds. Otherwise the device may be
// queued for the background thread, which is started here if it is not yet running, and the call
// returns false.
bool DeviceFactory::InternalReconnectDevice(const DevicePtr& device) {
    int handle = device->GetUserHandle();
    bool waiting;
    {
        std::lock_guard<std::mutex> lock(reconnectListMutex_);
        // A device already waiting is not retried here; the thread's passes handle it.
        waiting = reconnectList_.count(handle) != 0;
    }
    if (!waiting) {
        if (device->AttemptSingleDeviceReconnect()) return true;
        // The immediate USB search plugs in here with the USB transport.
        RegistryLock registryLock(registryMutex_, std::defer_lock);
        // The registry lock is waited for at most 50 ms. If it is not obtained, the device is not
        // queued by this call, but the thread is still started below.
        if (TryLockFor(registryLock, std::chrono::milliseconds(50))) {
            bool registered = InternalIsDeviceRegistered(handle, registryLock);
            // The registry lock is released before reconnectListMutex_ is taken, so this method
            // never holds both at once.
            registryLock.unlock();
            // Only a device that is still registered and does not auto-yield joins the list.
            if (registered && !device->GetAutoYield()) {
                std::lock_guard<std::mutex> lock(reconnectListMutex_);
                reconnectList_.emplace(handle, device);
            }
        }
    }
    std::lock_guard<std::mutex> lock(reconnectListMutex_);
    // The thread runs until shutdown; it is never restarted once shutdown began.
    if (!shutDown_ && !reconnectThread_.joinable()) {
        reconnectThreadRunning_.store(true);
        reconnectThread_ = boost::thread([this] { ReconnectDevicesThread(); });
    }
    return false;
}

// Loops until reconnectThreadRunning_ is cleared. An exception from a pass is logged and the loop
// continues, so one failing pass does not end the thread.
void DeviceFactory::ReconnectDevicesThread() {
    while (reconnectThreadRunning_.load()) {
        try {
            ReconnectDevicesIteration();
        } catch (int code) {
            ZrnLogf(ZRN_ERROR, 0, "Error during ReconnectDevicesThread: %d", code);
        } catch (const std::bad_alloc&) {
            ZrnLog(ZRN_ERROR, "Error during ReconnectDevicesThread: std::bad_alloc&");
        } catch (...) {
            ZrnLogf(ZRN_ERROR, 0, "Error during ReconnectDevicesThread: unknown error - %s: %d",
                    __FILE__, __LINE__);
        }
        // If reading the setting throws an int, waitMs stays 0 and the next pass starts at once.
        int64_t waitMs = 0;
        try {
            waitMs = LibraryConfigurations::GetInstance()->GetInt(ZRN_AUTO_RECONNECT_WAIT_MS);
        } catch (int) {
        }
        // The wait is slept in 50 ms slices, so clearing the flag ends it within about one slice.
        // A 1000 ms wait takes about 20 slices.
        auto until = std::chrono::system_clock::now() + std::chrono::milliseconds(waitMs);
        while (reconnectThreadRunning_.load() && std::chrono::system_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Holds the list mutex for the whole pass. A device leaves the list when its connection no longer
// reports disconnected or when a single attempt succeeds. Because of the short-circuit, the
// attempt is only made for a connection that is still disconnected.
void DeviceFactory::ReconnectDevicesIteration() {
    std::lock_guard<std::mutex> lock(reconnectListMutex_);
    for (auto it = reconnectList_.begin(); it != reconnectList_.end();) {
        const DevicePtr& device = it->second;
        bool recovered =
            !device->GetConnection()->IsDisconnected() || device->AttemptSingleDeviceReconnect();
        // Searching the transports for a device that needs it arrives with the search
        // machinery; until then such a device stays in the list and is tried again.
        it = recovered ? reconnectList_.erase(it) : std::next(it);
    }
}
