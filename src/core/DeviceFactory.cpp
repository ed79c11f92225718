#include "core/DeviceFactory.h"

#include <chrono>
#include <climits>
#include <sstream>

#include <json/value.h>
#include <json/writer.h>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/ConnectionRequest.h"
#include "core/InfoHandleManager.h"
#include "core/OpenAdapter.h"
#include "core/PollingLock.h"
#include "core/ZRNDev.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "stream/StreamNanny.h"
#include "transports/Connection.h"
#include "transports/DemoUSBConnection.h"

// Held (with the registry lock) while the device map changes: locks every stripe.
class DeviceFactory::MapChange {
  public:
    explicit MapChange(DeviceFactory& factory) : factory_(factory) {
        for (Stripe& stripe : factory_.stripes_) stripe.mutex.lock();
    }
    ~MapChange() {
        for (Stripe& stripe : factory_.stripes_) stripe.mutex.unlock();
    }
    MapChange(const MapChange&) = delete;
    MapChange& operator=(const MapChange&) = delete;

  private:
    DeviceFactory& factory_;
};

DeviceFactory::DeviceFactory() = default;

DeviceFactory::~DeviceFactory() {
    reconnectThreadRunning_.store(false);
    if (reconnectThread_.joinable()) {
        if (reconnectThread_.get_id() == boost::this_thread::get_id())
            reconnectThread_.detach();
        else
            reconnectThread_.join();
    }
}

DeviceFactory::DevicePtr DeviceFactory::OpenDemoDevice(const OpenAdapter* adapter) {
    RegistryLock lock = LockRegistry();
    int handle = GenerateUserHandle(lock);
    auto connection = std::make_shared<DemoUSBConnection>(adapter->GetPipe(), handle);
    DemoUSBConnection::SetDemoAttributes(connection->GetMutableDevAttributes());
    auto device = std::make_shared<ZRNDev>(connection, handle, *adapter);
    MapChange change(*this);
    devices_[handle] = device;
    return device;
}

DeviceFactory::DevicePtr DeviceFactory::GetDevice(int handle) {
    std::lock_guard<std::mutex> lock(StripeOf(handle).mutex);
    auto it = devices_.find(handle);
    if (it == devices_.end()) throw ZRNE_INVALID_HANDLE;
    return it->second;
}

DeviceFactory::DevicePtr DeviceFactory::GetValidDevice(int handle) {
    DevicePtr device = GetDevice(handle);
    EnsureHasConnectivity(device);
    return device;
}

void DeviceFactory::EnsureHasConnectivity(const DevicePtr& device) {
    if (!device->GetConnection()->IsDisconnected()) return;
    bool restored;
    try {
        restored = InternalReconnectDevice(device);
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, device->GetUserHandle(), "Device reconnect failed with error: %d", code);
        throw;
    }
    if (!restored) throw device->HasAutoYielded() ? ZRNE_DEVICE_YIELDED : ZRNE_RECONNECT_FAILED;
}

DeviceFactory::DevicePtr DeviceFactory::GetDeviceByUsbIdentifier(int identifier,
                                                                 ZRN_DeviceType type) {
    RegistryLock lock = LockRegistry();
    for (const auto& entry : devices_) {
        std::shared_ptr<Connection> connection = entry.second->GetConnection();
        if (connection->GetIdentifier() == identifier &&
            connection->GetDevAttributes().GetDeviceType() == type)
            return entry.second;
    }
    return nullptr;
}

bool DeviceFactory::InternalIsDeviceRegistered(int handle, const RegistryLock&) const {
    return devices_.count(handle) != 0;
}

void DeviceFactory::InternalGetRegisteredDevices(std::vector<DevicePtr>& out) {
    RegistryLock lock = LockRegistry();
    for (const auto& entry : devices_) out.push_back(entry.second);
}

int DeviceFactory::GenerateUserHandle(const RegistryLock&) {
    // 32-bit wrap-around done in unsigned arithmetic (signed overflow is undefined).
    auto next = [](int h) { return static_cast<int>(static_cast<unsigned>(h) + 1u); };
    int candidate = next(lastHandle_);
    if (!devices_.empty()) {
        while (candidate == 0 || devices_.count(candidate) != 0) candidate = next(candidate);
    }
    lastHandle_ = candidate;
    return candidate;
}

void DeviceFactory::SetLastHandleForTesting(int last) {
    RegistryLock lock = LockRegistry();
    lastHandle_ = last;
}

void DeviceFactory::RegisterOrReconnect(const ConnectionRequest& request,
                                        const std::shared_ptr<Connection>& connection,
                                        const std::vector<DevicePtr>& waitingDevices) {
    auto configurations = LibraryConfigurations::GetInstance();
    bool stickySerial = configurations->GetBool(ZRN_AUTO_RECONNECT_STICKY_SERIAL);
    bool stickyConnection = configurations->GetBool(ZRN_AUTO_RECONNECT_STICKY_CONNECTION);
    {
        std::lock_guard<std::mutex> lock(reconnectListMutex_);
        for (const DevicePtr& device : waitingDevices)
            if (TryReconnect(stickySerial, stickyConnection, device, {connection})) return;
    }
    if (!request.registerNew) return;

    int handle = connection->GetUserHandle();
    auto device = std::make_shared<ZRNDev>(connection, handle, request.adapter);
    {
        RegistryLock lock = LockRegistry();
        if (InternalIsDeviceRegistered(handle, lock)) return;
        MapChange change(*this);
        devices_[handle] = device;
    }
    const DevAttributes& attributes = connection->GetDevAttributes();
    std::ostringstream line;
    line << "Registered - dev: " << attributes.GetDeviceType()
         << ", conn: " << static_cast<int>(connection->GetConnectionType())
         << ", port: " << connection->GetPort()
         << ", iden: " << connection->GetUserFriendlyIdentifier()
         << ", seri: " << attributes.GetSerialNumber() << ", firm: " << attributes.GetFirmware()
         << ", lowh: ";
    if (connection->GetLowlevelHandle().GetMode() != LowLevelHandle::EMPTY)
        line << connection->GetLowlevelHandle();
    line << ", state: " << static_cast<int>(connection->GetState())
         << ", packetmax: " << attributes.GetPacketMaxNumBytes()
         << ", usermax: " << attributes.GetUserMaxNumBytes();
    ZrnLog(ZRN_INFO, line.str(), handle);
}

void DeviceFactory::UnregisterDevice(const DevicePtr& device) {
    int handle = device->GetUserHandle();
    RegistryLock lock = LockRegistry();
    auto it = devices_.find(handle);
    // Only this very device: a handle re-issued after a wrap belongs to another object.
    if (it == devices_.end() || it->second != device) throw ZRNE_INVALID_HANDLE;
    ZrnLog(ZRN_TRACE, "Removing this user handle", handle);
    MapChange change(*this);
    devices_.erase(it);
}

void DeviceFactory::Close(int handle, CloseBehavior behavior) {
    Close(GetDevice(handle), behavior);
}

void DeviceFactory::Close(const DevicePtr& device, CloseBehavior behavior) {
    if (behavior == CLOSE_AND_UNREGISTER) {
        std::lock_guard<std::mutex> lock(reconnectListMutex_);
        reconnectList_.erase(device->GetUserHandle());
    }
    InternalClose(device, behavior);
}

void DeviceFactory::InternalClose(const DevicePtr& device, CloseBehavior behavior) {
    int handle = device->GetUserHandle();
    {
        RegistryLock lock = LockRegistry();
        if (!InternalIsDeviceRegistered(handle, lock)) throw ZRNE_INVALID_HANDLE;
    }
    ZRNDev::StreamLock streamLock(device->GetStreamMutex());
    if (StreamNanny* nanny = device->GetStreamNanny(streamLock)) {
        try {
            nanny->Stop();
        } catch (int code) {
            ZrnLogf(ZRN_WARNING, handle,
                    "Attempting to stop device stream received error %d, continuing with close "
                    "anyway",
                    code);
        }
    }

    std::shared_ptr<Connection> connection = device->GetConnection();
    if (connection->GetState() == ZRN_DeviceState::CLOSED) {
        ZrnLog(ZRN_ERROR,
               "Closing disconnected device with state: " +
                   std::to_string(static_cast<int>(connection->GetState())) +
                   ", iden: " + connection->GetUserFriendlyIdentifier() +
                   ", userHandle: " + std::to_string(handle),
               handle);
    } else {
        ZrnLog(ZRN_TRACE,
               "Closing lowlevel conn type: " +
                   std::to_string(static_cast<int>(connection->GetConnectionType())) +
                   ", device type " +
                   std::to_string(connection->GetDevAttributes().GetDeviceType()),
               handle);
        connection->CheckOut();
        try {
            connection->CloseAnyConnections();
        } catch (int code) {
            ZrnLogf(ZRN_WARNING, handle,
                    "Attempting to close device connections received error %d, unregistering "
                    "anyway",
                    code);
        }
        if (behavior == CLOSE_KEEP_REGISTERED) connection->SetState(ZRN_DeviceState::CLOSED);
        connection->CheckIn();
    }
    if (behavior == CLOSE_AND_UNREGISTER) UnregisterDevice(device);
}

void DeviceFactory::CloseAll() {
    InternalStopReconnectionAll();
    InternalCloseAll();
}

void DeviceFactory::InternalCloseAll() {
    std::vector<DevicePtr> devices;
    InternalGetRegisteredDevices(devices);
    int failure = 0;
    for (const DevicePtr& device : devices) {
        try {
            InternalClose(device, CLOSE_AND_UNREGISTER);
        } catch (int code) {
            if (code != ZRNE_INVALID_HANDLE) failure = code;
        }
    }
    if (failure != 0) throw failure;
}

void DeviceFactory::InternalStopReconnectionAll() {
    std::map<int, DevicePtr> moved;
    {
        std::lock_guard<std::mutex> lock(reconnectListMutex_);
        moved.swap(reconnectList_);
    }
    ForceCloseHelper(moved);
}

void DeviceFactory::ForceCloseHelper(const std::map<int, DevicePtr>& devices) {
    for (const auto& entry : devices) {
        const DevicePtr& device = entry.second;
        ZRNDev::StreamLock streamLock(device->GetStreamMutex(), std::defer_lock);
        try {
            if (TryLockFor(streamLock, std::chrono::milliseconds(400))) {
                if (StreamNanny* nanny = device->GetStreamNanny(streamLock)) nanny->ForceAbort();
            }
        } catch (int) {
        }
        try {
            device->GetConnection()->AbortAnyConnections();
        } catch (int) {
        }
    }
}

void DeviceFactory::ForceCloseAll() {
    std::lock_guard<std::mutex> shutdownLock(shutdownMutex_);
    std::map<int, DevicePtr> moved;
    {
        RegistryLock lock = LockRegistry();
        MapChange change(*this);
        moved.swap(devices_);
    }
    ForceCloseHelper(moved);
    InternalStopReconnectionAll();
}

void DeviceFactory::Shutdown() {
    ForceCloseAll();
    boost::thread reconnectThread;
    {
        std::lock_guard<std::mutex> lock(reconnectListMutex_);
        shutDown_ = true;
        reconnectThreadRunning_.store(false);
        reconnectThread = std::move(reconnectThread_);
    }
    // Joined outside the lock: the thread takes it for each pass. Joining from the thread
    // itself throws the threading library's resource error.
    if (reconnectThread.joinable()) reconnectThread.join();
}

void DeviceFactory::GetOpenHandles(int* infoHandle, const char** info) {
    Json::Value handles(Json::arrayValue);
    {
        RegistryLock lock = LockRegistry();
        for (const auto& entry : devices_) handles.append(entry.first);
    }
    Json::Value root(Json::objectValue);
    root["handles"] = handles;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text = Json::writeString(builder, root) + "\n";
    auto manager = InfoHandleManager::GetInfoHandleManager();
    int handle = manager->RegisterInfo(text);
    *infoHandle = handle;
    *info = manager->GetInfo(handle);
}

std::vector<DeviceFactory::DevicePtr> DeviceFactory::GetWaitingDevices() {
    std::lock_guard<std::mutex> lock(reconnectListMutex_);
    std::vector<DevicePtr> out;
    for (const auto& entry : reconnectList_) out.push_back(entry.second);
    return out;
}
