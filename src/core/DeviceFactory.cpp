/*
 * Opens, closes and hands back the process's devices through the registry, the open sequence and
 * the reconnection service it owns. OpenDevice, OpenAll and SearchReconnect each fill in a
 * ConnectionRequest and run it through the sequence. The constructor connects the reconnection
 * service's two search hooks back to the sequence and to SearchReconnect. Closing first stops
 * streams, then closes or aborts the transport, then unregisters. The coordination agent starts
 * lazily under metaAgentMutex_, and its configuration callbacks reach the factory through the
 * platform rather than through this object.
 */
#include "core/DeviceFactory.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include <json/value.h>
#include <json/writer.h>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "constants/ErrorInterpreter.h"
#include "core/ConnectionRequest.h"
#include "core/DeviceHandoverAnswer.h"
#include "core/InfoHandleManager.h"
#include "core/OpenAdapter.h"
#include "core/PollingLock.h"
#include "core/ReconnectRequests.h"
#include "core/RequestResults.h"
#include "core/ZRNDev.h"
#include "platform/PlatformFactory.h"
#include "rpc/ZRMetaAgent.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "services/RegisteredErrorMessages.h"
#include "stream/StreamNanny.h"
#include "transports/Connection.h"
#include "transports/DemoUSBConnection.h"

namespace {

// OpenAll uses this as both minimum and maximum, so its request is fulfilled only once 128
// connections are found.
constexpr int kOpenAllMaximum = 128;

// The code's text for the log; the number alone when the error constants cannot be had.
std::string ErrorText(int code) {
    // Any exception from loading the error constants, not only an int, falls back to the bare
    // number.
    try {
        return ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE)
            ->ErrorCodeToString(code, 256);
    } catch (...) {
        return std::to_string(code);
    }
}

// USB_OR_UDP counts as wanting UDP as well.
bool IsUDPWanted(const OpenAdapter& adapter) {
    return adapter.GetProtocol() == ZRN_Protocol::UDP ||
           adapter.GetProtocol() == ZRN_Protocol::USB_OR_UDP;
}

// Only when all three parts are ANY does a failed OpenDevice report that no devices were found
// rather than that this device was not found.
bool IsAllAny(const OpenAdapter& adapter) {
    return adapter.GetDeviceType() == ZRN_dtANY &&
           adapter.GetConnectionType() == ZRN_ConnectionType::ANY &&
           adapter.GetIdentifierType() == ZRN_IdentifierType::ANY;
}

// The search's coordination step: starts the agent when "ZRN_RPC_ENABLE" is set.
class AgentStarter : public CoordinationAgentStarter {
  public:
    explicit AgentStarter(DeviceFactory& factory) : factory_(factory) {}
    // The unlocked running check keeps repeat searches cheap; MetaAgentInit checks again under its
    // lock.
    void StartIfEnabled() override {
        if (factory_.IsMetaAgentRunning()) return;
        if (!LibraryConfigurations::GetInstance()->GetBool(ZRN_RPC_ENABLE)) return;
        factory_.MetaAgentInit();
    }

    // There are three ways out. If coordination is off or not running, or no process names itself
    // the holder, the device is not obtainable. If the holder released it, openAgain runs: false
    // means the open went through (kOpenedAgain, for the caller to check), and true means it was
    // busy again. A busy-again device and a device the holder keeps both end as a recorded claim.
    BusyUsbOutcome AskForBusyUsbDevice(int identifier, ZRN_DeviceType type, RequestResults& results,
                                       const std::function<bool()>& openAgain) override {
        if (!LibraryConfigurations::GetInstance()->GetBool(ZRN_RPC_ENABLE) ||
            !factory_.IsMetaAgentRunning())
            return BusyUsbOutcome::kNotObtainable;
        corvane::ProcessDescription holder;
        corvane::DeviceResult result;
        if (!factory_.MetaAgent().GetProcessAndDevice(identifier, type, &holder, &result)) {
            ZrnLogf(ZRN_INFO, 0, "No process named itself the holder of USB device %s %d",
                    DeviceUtilities::GetHumanString(type).c_str(), identifier);
            return BusyUsbOutcome::kNotObtainable;
        }
        if (result.is_device_released()) {
            ZrnLogf(ZRN_INFO, 0, "Process %u released USB device %s %d; opening it again",
                    holder.process_id(), DeviceUtilities::GetHumanString(type).c_str(), identifier);
            if (!openAgain()) return BusyUsbOutcome::kOpenedAgain;
        }
        DeviceFactory::DeviceClaimedHelper(holder, result, &results);
        return BusyUsbOutcome::kClaimed;
    }

  private:
    DeviceFactory& factory_;
};

// The callbacks reach the factory through the platform, as the exports do; a library being
// unloaded has none left to reach.
template <class Action>
void WithPlatformFactory(Action action) {
    // Only int codes are caught and logged; any other exception reaches the configuration code
    // that called the callback.
    try {
        action(*PlatformFactory::GetPlatform()->GetDeviceFactory());
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, 0, "RPC configuration change not applied: %d", code);
    }
}

}  // namespace

// registry_ is built first because the reconnection service and the sequence are given it. The
// agent gets the handover before it is created, so it can answer hand-over questions from its
// start.
DeviceFactory::DeviceFactory()
    : reconnection_(registry_),
      sequence_(registry_, reconnection_),
      handover_(std::make_unique<DeviceHandoverAnswer>(*this)),
      metaAgent_(std::make_unique<ZRMetaAgent>(handover_.get())) {
    // The steps are looked up at each call, so steps installed later are the ones used.
    reconnection_.SetImmediateSearchHook([this](const DevicePtr& device) {
        // The USB step is looked up at each call, so it must be installed before a reconnection
        // runs.
        return sequence_.Steps().usb->ReconnectNow(sequence_, device);
    });
    reconnection_.SetSearchHook(
        [this](const std::vector<DevicePtr>& devices) { SearchReconnect(devices); });
}

// The agent is stopped while the registry and handover it answers from still exist.
DeviceFactory::~DeviceFactory() {
    MetaAgentShutdown();
}

void DeviceFactory::InstallSearchSteps(SearchSteps steps) {
    // Whatever coordination step the caller supplied is replaced by the factory's own.
    steps.coordination = std::make_unique<AgentStarter>(*this);
    sequence_.InstallSteps(std::move(steps));
}

void DeviceFactory::MetaAgentInit() {
    // The check is repeated under the lock because two threads can both pass the first one. For
    // example, two searches that start together would otherwise run Init twice.
    if (metaAgentRunning_) return;
    std::lock_guard<std::mutex> lock(metaAgentMutex_);
    if (metaAgentRunning_) return;
    // Keys are read and callbacks registered only on the first start, so a stop followed by a
    // start does not register the callbacks a second time.
    if (!metaAgentConfigured_) {
        auto configurations = LibraryConfigurations::GetInstance();
        metaAgent_->SetHeartbeatPort(configurations->GetInt(ZRN_RPC_HEARTBEAT_PORT));
        metaAgent_->SetTimeout(configurations->GetInt(ZRN_RPC_TIMEOUT_MS));
        // The callbacks capture nothing from this object and find the factory through the platform
        // each time they run.
        configurations->RegisterCallback(ZRN_RPC_HEARTBEAT_PORT, [](int64_t port) {
            WithPlatformFactory([port](DeviceFactory& f) { f.SetRpcHeartbeatPort(port); });
        });
        configurations->RegisterCallback(ZRN_RPC_ENABLE, [](bool enable) {
            WithPlatformFactory(
                [enable](DeviceFactory& f) { enable ? f.MetaAgentInit() : f.MetaAgentShutdown(); });
        });
        configurations->RegisterCallback(ZRN_RPC_TIMEOUT_MS, [](int64_t ms) {
            WithPlatformFactory([ms](DeviceFactory& f) { f.SetRpcTimeout(ms); });
        });
        metaAgentConfigured_ = true;
    }
    try {
        metaAgent_->Init();
    } catch (int code) {
        // Without its servers the agent cannot take part: stop what started, carry on alone.
        ZrnLogf(ZRN_ERROR, 0, "Process coordination could not start: %d", code);
        // metaAgentRunning_ stays false, so the next search with ZRN_RPC_ENABLE set tries Init
        // again.
        metaAgent_->Shutdown();
        return;
    }
    metaAgentRunning_ = true;
}

void DeviceFactory::MetaAgentShutdown() {
    // The same double check as MetaAgentInit, so a factory whose agent never started does not take
    // the lock.
    if (!metaAgentRunning_) return;
    std::lock_guard<std::mutex> lock(metaAgentMutex_);
    if (!metaAgentRunning_) return;
    metaAgent_->Shutdown();
    metaAgentRunning_ = false;
}

void DeviceFactory::SetRpcHeartbeatPort(long port) {
    // The setters take the same lock as start and stop, so a change never lands in the middle of
    // either; they apply whether or not the agent is running.
    std::lock_guard<std::mutex> lock(metaAgentMutex_);
    metaAgent_->SetHeartbeatPort(port);
}

void DeviceFactory::SetRpcTimeout(long ms) {
    std::lock_guard<std::mutex> lock(metaAgentMutex_);
    metaAgent_->SetTimeout(ms);
}

void DeviceFactory::DeviceClaimedHelper(const corvane::ProcessDescription& holder,
                                        const corvane::DeviceResult& result,
                                        RequestResults* results) {
    // The explanation is built from the holder's process and from the device as the holder
    // described it. The same text goes into the results, the registered message and the log.
    const corvane::DeviceDescription& device = result.device_description();
    const std::string explanation = RequestResults::CreateDeviceClaimedExplanation(
        holder.process_name(), holder.process_id(), device.device_type(), device.serial_number(),
        device.name());
    results->AddErrorWithDeviceDescription(ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS,
                                           explanation, device);
    // Used once: the next text of 1230 names the holder.
    RegisteredErrorMessages::Register(0, ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS,
                                      explanation);
    ZrnLog(ZRN_INFO, explanation);
}

int DeviceFactory::GetMostOptimisticFailure(int recorded, int running) {
    return RequestResults::GetMostOptimisticFailure(recorded, running);
}

DeviceFactory::DevicePtr DeviceFactory::OpenDevice(const OpenAdapter* adapter) {
    // Demo devices skip the search entirely.
    if (adapter->IsDemoMode()) return OpenDemoDevice(adapter);
    ConnectionRequest request(*adapter);
    request.minimum = 1;
    request.maximum = 1;
    request.skipRegistered = false;
    request.registerNew = true;
    request.deepSearchMode = 1;
    request.udpWanted = IsUDPWanted(*adapter);

    RequestResults results;
    // On success, the first connection's user handle leads back to the device the sequence just
    // registered.
    if (OpenRequest(request, results)) return GetDevice(results.GetConnection(0)->GetUserHandle());
    throw results.GetConnectionRequestError(IsAllAny(*adapter) ? ZRNE_NO_DEVICES_FOUND
                                                               : ZRNE_DEVICE_NOT_FOUND);
}

void DeviceFactory::OpenAll(const OpenAdapter* adapter, int* numOpened, int* handles,
                            int* numErrors, int* infoHandle, const char** info) {
    // The optional outputs are cleared before the null check, so they hold defined values even
    // when 1225-style null errors are thrown.
    if (numErrors) *numErrors = 0;
    if (infoHandle) *infoHandle = 0;
    if (info) *info = nullptr;
    if (!numOpened || !handles) throw ZRNE_NULL_POINTER;

    ConnectionRequest request(*adapter);
    request.minimum = kOpenAllMaximum;
    request.maximum = kOpenAllMaximum;
    request.skipRegistered = false;
    request.registerNew = true;
    request.udpWanted = true;
    request.deepSearchMode = 2;

    RequestResults results;
    // The return value is not used: failures reach the caller through numErrors and the info text.
    OpenRequest(request, results);
    const std::vector<ConnectionPtr> found = results.GetConnections();
    *numOpened = static_cast<int>(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) handles[i] = found[i]->GetUserHandle();
    if (numErrors) *numErrors = results.GetNumErrors();
    // The info text is registered only when both pointers are given; otherwise infoHandle and info
    // keep the values set above.
    if (infoHandle && info) {
        auto manager = InfoHandleManager::GetInfoHandleManager();
        const int handle = manager->RegisterInfo(results.GetInfoString());
        *infoHandle = handle;
        *info = manager->GetInfo(handle);
    }
}

DeviceFactory::DevicePtr DeviceFactory::OpenDemoDevice(const OpenAdapter* adapter) {
    // The lock is held from generating the handle through to the insert, so no other thread can
    // take the same handle in between.
    RegistryLock lock = LockRegistry();
    int handle = GenerateUserHandle(lock);
    auto connection = std::make_shared<DemoUSBConnection>(adapter->GetPipe(), handle);
    DemoUSBConnection::SetDemoAttributes(connection->GetMutableDevAttributes());
    auto device = std::make_shared<ZRNDev>(connection, handle, *adapter);
    registry_.Insert(device, lock);
    return device;
}

DeviceFactory::DevicePtr DeviceFactory::GetValidDevice(int handle) {
    DevicePtr device = GetDevice(handle);
    EnsureHasConnectivity(device);
    return device;
}

void DeviceFactory::EnsureHasConnectivity(const DevicePtr& device) {
    // A connected device returns at once without any reconnect.
    if (!device->GetConnection()->IsDisconnected()) return;
    // A device handed to another process stays handed over: reconnecting would take it back
    // behind the new holder's back whenever that one lets go for a moment.
    if (device->HasAutoYielded()) throw ZRNE_DEVICE_YIELDED;
    bool restored;
    try {
        restored = InternalReconnectDevice(device);
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, device->GetUserHandle(), "Device reconnect failed with error: %s",
                ErrorText(code).c_str());
        throw;
    }
    // Yielded is checked again because the device may have been handed over during the reconnect
    // attempt.
    if (!restored) throw device->HasAutoYielded() ? ZRNE_DEVICE_YIELDED : ZRNE_RECONNECT_FAILED;
}

void DeviceFactory::SearchReconnect(const std::vector<DevicePtr>& devices) {
    auto configurations = LibraryConfigurations::GetInstance();
    // The two sticky settings decide which requests are built for these devices.
    const ReconnectRequests requests = GetReconnectDevicesRequests(
        devices, configurations->GetBool(ZRN_AUTO_RECONNECT_STICKY_SERIAL),
        configurations->GetBool(ZRN_AUTO_RECONNECT_STICKY_CONNECTION));
    // A device lost on USB was just looked for on the bus by the immediate search (which first
    // gives up the old link's claim); the USB request runs only for the others.
    const bool onlyUsb = std::all_of(devices.begin(), devices.end(), [](const DevicePtr& d) {
        return d->GetConnection()->GetConnectionType() == ZRN_ConnectionType::USB;
    });
    // Each found connection is offered to the waiting devices by the open sequence; what no
    // device takes is released with the results.
    for (const auto* request : {onlyUsb ? nullptr : &requests.usb, &requests.tcp, &requests.udp}) {
        // An absent request is skipped, as is the USB slot when it was set to null above.
        if (!request || !request->has_value()) continue;
        RequestResults results;
        // Each pass gets fresh results, which are dropped with the connections no device took.
        OpenRequest(**request, results);
    }
}

void DeviceFactory::InternalGetRegisteredDevices(std::vector<DevicePtr>& out) {
    // The close loops work on this snapshot, so the registry can change while they close devices.
    for (DevicePtr& device : registry_.Snapshot()) out.push_back(std::move(device));
}

void DeviceFactory::Close(int handle, CloseBehavior behavior) {
    Close(GetDevice(handle), behavior);
}

void DeviceFactory::Close(const DevicePtr& device, CloseBehavior behavior) {
    // A device still being reconnected gets the forced close first, as in CloseAll: the abort
    // cuts short a reconnect attempt that may be holding its connection right now.
    if (behavior == CLOSE_AND_UNREGISTER && reconnection_.Remove(device->GetUserHandle())) {
        device->MarkClosed();
        try {
            device->GetConnection()->AbortAnyConnections();
        } catch (int) {
        }
    }
    InternalClose(device, behavior);
}

void DeviceFactory::InternalClose(const DevicePtr& device, CloseBehavior behavior) {
    int handle = device->GetUserHandle();
    {
        // The lock is released after the check and the close runs unlocked, so an unknown handle
        // throws before anything is stopped.
        RegistryLock lock = LockRegistry();
        if (!InternalIsDeviceRegistered(handle, lock)) throw ZRNE_INVALID_HANDLE;
    }
    // From here on no reconnection runs on it (nor its callback).
    if (behavior == CLOSE_AND_UNREGISTER) device->MarkClosed();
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
    // The stream-out threads end before the connection closes under them.
    device->ClearStreamOuts(streamLock);

    std::shared_ptr<Connection> connection = device->GetConnection();
    // A connection already CLOSED, for example one closed earlier with CLOSE_KEEP_REGISTERED, is
    // only logged; its handle can still be unregistered below.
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
        // CheckOut and CheckIn bracket the close and the state change, so a CLOSED state is set
        // before the connection is checked back in.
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
    // Devices still waiting for reconnection are taken out of the service and aborted before the
    // registered devices are closed.
    ForceCloseHelper(reconnection_.TakeAll());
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
            // INVALID_HANDLE is ignored because a device in the snapshot may already have been
            // closed by another thread. Of the other failures, the last one is thrown once every
            // device has been tried.
            if (code != ZRNE_INVALID_HANDLE) failure = code;
        }
    }
    if (failure != 0) throw failure;
}

void DeviceFactory::ForceCloseHelper(const std::map<int, DevicePtr>& devices) {
    for (const auto& entry : devices) {
        const DevicePtr& device = entry.second;
        // The device is marked closed first, so no reconnection starts on it while it is being
        // torn down.
        device->MarkClosed();
        ZRNDev::StreamLock streamLock(device->GetStreamMutex(), std::defer_lock);
        try {
            // If the stream lock is not free within 400 ms, the stream cleanup is skipped, but the
            // connection is still aborted below.
            if (TryLockFor(streamLock, std::chrono::milliseconds(400))) {
                if (StreamNanny* nanny = device->GetStreamNanny(streamLock)) nanny->ForceAbort();
                device->ClearStreamOuts(streamLock);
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
    // Concurrent force-closes are serialized. TakeAll empties each set, so a second call finds
    // nothing left to close.
    std::lock_guard<std::mutex> shutdownLock(shutdownMutex_);
    ForceCloseHelper(registry_.TakeAll());
    ForceCloseHelper(reconnection_.TakeAll());
}

void DeviceFactory::Shutdown() {
    // The agent first: no hand-over question may reach a device while it is being closed.
    MetaAgentShutdown();
    ForceCloseAll();
    reconnection_.Shutdown();
}

void DeviceFactory::GetOpenHandles(int* infoHandle, const char** info) {
    Json::Value handles(Json::arrayValue);
    // Handles 1 and 3 give the compact text {"handles":[1,3]} followed by a newline, which the
    // info-handle manager then keeps under the returned handle.
    for (int handle : registry_.Handles()) handles.append(handle);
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
