#pragma once
// The handle registry: user handle -> open device. Its lock is held only for look-ups,
// inserts, removals and handle generation, never across device I/O.
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/DeviceCodes.h"

class Connection;
class ZRNDev;

class DeviceRegistry {
  public:
    using DevicePtr = std::shared_ptr<ZRNDev>;
    using Lock = std::unique_lock<std::timed_mutex>;

    DeviceRegistry() = default;
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    Lock LockRegistry() { return Lock(mutex_); }
    // For bounded waits on the lock (the reconnection's 50 ms attempt).
    std::timed_mutex& Mutex() { return mutex_; }

    DevicePtr Get(int handle);  // 1224 when not registered
    bool IsRegistered(int handle, const Lock& held) const;
    // Whether the handle is registered for a device that uses exactly this connection.
    bool HoldsConnection(int handle, const std::shared_ptr<Connection>& connection);
    // The registered devices in handle order.
    std::vector<DevicePtr> Snapshot();
    std::vector<DevicePtr> Snapshot(const Lock& held) const;
    std::vector<int> Handles();
    // The first device, in handle order, on a USB link at this position of this type; one
    // that still holds its link comes before one that yielded it (a process that took a device
    // back keeps the old, yielded handle until it is closed).
    DevicePtr FindByUsbIdentifier(int identifier, ZRN_DeviceType type);

    // Next user handle: never 0 nor a handle in use while any device is open.
    int GenerateUserHandle(const Lock& held);
    // False (nothing changed) when the device's handle is already registered.
    bool Insert(const DevicePtr& device, const Lock& held);
    // Removes this very device; 1224 when its handle is not registered or names another
    // device (a handle re-issued after a wrap).
    void Remove(const DevicePtr& device);
    // Empties the registry and hands over what it held.
    std::map<int, DevicePtr> TakeAll();

    void SetLastHandleForTesting(int last);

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

    std::timed_mutex mutex_;
    std::array<Stripe, kNumStripes> stripes_;
    std::map<int, DevicePtr> devices_;
    int lastHandle_ = 0;
};
