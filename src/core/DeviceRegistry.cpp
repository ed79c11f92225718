/*
 * Maps user handles to open devices under a timed registry mutex, plus eight striped mutexes that
 * let Get look up one handle without the registry lock. Insert, Remove and TakeAll hold the
 * registry lock and then every stripe through MapChange while they change the map, so a Get on any
 * stripe never sees it mid-change. Reads that hold the registry lock need no stripe, because every
 * change also holds that lock. Handle generation runs under the registry lock too.
 */
#include "core/DeviceRegistry.h"

#include "CorvaneM.h"
#include "core/ZRNDev.h"
#include "services/Logger.h"
#include "transports/Connection.h"

// Held (with the registry lock) while the device map changes: locks every stripe.
class DeviceRegistry::MapChange {
  public:
    // Stripes are locked in index order, the order the registry's own rules require. The
    // destructor unlocks them all when the change ends.
    explicit MapChange(DeviceRegistry& registry) : registry_(registry) {
        for (Stripe& stripe : registry_.stripes_) stripe.mutex.lock();
    }
    ~MapChange() {
        for (Stripe& stripe : registry_.stripes_) stripe.mutex.unlock();
    }
    MapChange(const MapChange&) = delete;
    MapChange& operator=(const MapChange&) = delete;

  private:
    DeviceRegistry& registry_;
};

DeviceRegistry::DevicePtr DeviceRegistry::Get(int handle) {
    // Only this handle's stripe is taken; since every map change holds all stripes, find sees a
    // whole map.
    std::lock_guard<std::mutex> lock(StripeOf(handle).mutex);
    auto it = devices_.find(handle);
    if (it == devices_.end()) throw ZRNE_INVALID_HANDLE;
    return it->second;
}

bool DeviceRegistry::IsRegistered(int handle, const Lock&) const {
    return devices_.count(handle) != 0;
}

bool DeviceRegistry::HoldsConnection(int handle, const std::shared_ptr<Connection>& connection) {
    Lock lock = LockRegistry();
    auto it = devices_.find(handle);
    return it != devices_.end() && it->second->GetConnection() == connection;
}

std::vector<DeviceRegistry::DevicePtr> DeviceRegistry::Snapshot() {
    Lock lock = LockRegistry();
    return Snapshot(lock);
}

std::vector<DeviceRegistry::DevicePtr> DeviceRegistry::Snapshot(const Lock&) const {
    std::vector<DevicePtr> out;
    out.reserve(devices_.size());
    for (const auto& entry : devices_) out.push_back(entry.second);
    return out;
}

std::vector<int> DeviceRegistry::Handles() {
    Lock lock = LockRegistry();
    std::vector<int> out;
    out.reserve(devices_.size());
    for (const auto& entry : devices_) out.push_back(entry.first);
    return out;
}

// Returns the first matching device that has not yielded as soon as it is seen. Otherwise it
// returns the first yielded match in handle order, or null when nothing matches.
DeviceRegistry::DevicePtr DeviceRegistry::FindByUsbIdentifier(int identifier, ZRN_DeviceType type) {
    Lock lock = LockRegistry();
    DevicePtr yielded;
    for (const auto& entry : devices_) {
        std::shared_ptr<Connection> connection = entry.second->GetConnection();
        if (connection->GetConnectionType() != ZRN_ConnectionType::USB ||
            connection->GetIdentifier() != identifier ||
            connection->GetDevAttributes().GetDeviceType() != type)
            continue;
        if (!entry.second->HasAutoYielded()) return entry.second;
        if (!yielded) yielded = entry.second;
    }
    return yielded;
}

// Handles count up from lastHandle_ and wrap through unsigned arithmetic, so INT_MAX is followed
// by the most negative int. While any device is open, 0 and handles in use are skipped: with last
// -1 and handle 1 open, 0 and 1 are passed over and 2 is returned. With an empty map, no value is
// skipped.
int DeviceRegistry::GenerateUserHandle(const Lock&) {
    // 32-bit wrap-around done in unsigned arithmetic (signed overflow is undefined).
    auto next = [](int h) { return static_cast<int>(static_cast<unsigned>(h) + 1u); };
    int candidate = next(lastHandle_);
    if (!devices_.empty()) {
        while (candidate == 0 || devices_.count(candidate) != 0) candidate = next(candidate);
    }
    lastHandle_ = candidate;
    return candidate;
}

bool DeviceRegistry::Insert(const DevicePtr& device, const Lock& held) {
    const int handle = device->GetUserHandle();
    // The duplicate check runs under the caller's registry lock before any stripe is taken, so a
    // refused insert never locks the stripes.
    if (IsRegistered(handle, held)) return false;
    MapChange change(*this);
    devices_[handle] = device;
    return true;
}

void DeviceRegistry::Remove(const DevicePtr& device) {
    const int handle = device->GetUserHandle();
    Lock lock = LockRegistry();
    auto it = devices_.find(handle);
    // The stored pointer must also be this device, so a stale device whose handle now names
    // another device is refused.
    if (it == devices_.end() || it->second != device) throw ZRNE_INVALID_HANDLE;
    ZrnLog(ZRN_TRACE, "Removing this user handle", handle);
    MapChange change(*this);
    devices_.erase(it);
}

std::map<int, DeviceRegistry::DevicePtr> DeviceRegistry::TakeAll() {
    std::map<int, DevicePtr> taken;
    Lock lock = LockRegistry();
    MapChange change(*this);
    // The swap empties devices_ while every lock is held, and the caller gets everything that was
    // registered.
    taken.swap(devices_);
    return taken;
}

void DeviceRegistry::SetLastHandleForTesting(int last) {
    Lock lock = LockRegistry();
    lastHandle_ = last;
}
