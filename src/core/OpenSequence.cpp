/*
 * Runs an open request from start to finish. OpenRequest takes the search mutex of each connection
 * type the adapter allows. It then reuses matching registered devices, searches USB in the calling
 * thread and the network passes on search threads, trims the results to the maximum, and hands
 * each new connection to the reconnection service or the registry. A request still short of its
 * minimum may get a deep search, and every search that touched the network ends by saving the
 * network state after all of its threads have joined.
 */
#include "core/OpenSequence.h"

#include <new>
#include <sstream>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "constants/ModbusInterpreter.h"
#include "core/ConnectionRequest.h"
#include "core/DeviceAttributeLoader.h"
#include "core/DeviceRegistry.h"
#include "core/NetworkRequest.h"
#include "core/OpenAdapter.h"
#include "core/OpenMatch.h"
#include "core/ReconnectionService.h"
#include "core/RequestResults.h"
#include "core/SearchThreads.h"
#include "core/ZRNDev.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/Connection.h"

namespace {

// The device types an USB search of the adapter's type opens, in order (1222 for a type
// that is not allowed on USB).
std::vector<ZRN_DeviceType> USBSearchTypes(ZRN_DeviceType wanted) {
    // The ANY and KSERIES lists are opened in the order given, and OpenAllUSB stops walking them
    // once the maximum is met.
    switch (wanted) {
        case ZRN_dtANY:
            return {ZRN_dtR3,  ZRN_dtR6, ZRN_dtTALLY, ZRN_dtQRB,
                    ZRN_dtRX9, ZRN_dtK4, ZRN_dtK7,    ZRN_dtK8};
        case ZRN_dtKSERIES:
            return {ZRN_dtK4, ZRN_dtK7, ZRN_dtK8};
        case ZRN_dtR3:
        case ZRN_dtK4:
        case ZRN_dtR6:
        case ZRN_dtK7:
        case ZRN_dtK8:
        case ZRN_dtRX9:
        case ZRN_dtTALLY:
        case ZRN_dtQRB:
        case ZRN_dtAIRNODE_BRIDGE:
            return {wanted};
        default:
            throw ZRNE_INVALID_DEVICE_TYPE;
    }
}

}  // namespace

OpenSequence::OpenSequence(DeviceRegistry& registry, ReconnectionService& reconnection)
    : registry_(registry), reconnection_(reconnection), network_(*this) {}

int OpenSequence::NewUserHandle() {
    DeviceRegistry::Lock lock = registry_.LockRegistry();
    return registry_.GenerateUserHandle(lock);
}

bool OpenSequence::OpenRequest(const ConnectionRequest& request, RequestResults& results) {
    const ConnectionTypes types = ConnectionTypes::FromAdapter(request.adapter);
    std::unique_lock<std::mutex> usb(usbSearchMutex_, std::defer_lock);
    std::unique_lock<std::mutex> ethernet(ethernetSearchMutex_, std::defer_lock);
    std::unique_lock<std::mutex> wifi(wifiSearchMutex_, std::defer_lock);
    // The mutexes are always taken in USB, Ethernet, Wi-Fi order, so two requests locking
    // overlapping sets cannot wait on each other in a cycle, and a second search of the same type
    // waits for the first.
    if (types.usb) usb.lock();
    if (types.ethernet) ethernet.lock();
    if (types.wifi) wifi.lock();
    return OpenRequestAfterLocks(request, types, results);
    // Released in reverse order by the unique_locks' destructors.
}

// Connections dropped as excess that were opened by this request close when the last
// reference goes; registered ones stay open in the registry.
bool OpenSequence::OpenRequestAfterLocks(const ConnectionRequest& request,
                                         const ConnectionTypes& types, RequestResults& results) {
    // Registered devices alone end the request only when they reach the maximum; fewer, even if
    // they meet the minimum, still lead to a fresh search.
    if (!request.skipRegistered) {
        AddRegisteredMatches(request, results);
        results.RemoveExcessConnections(request.maximum);
        if (results.GetNumConnections() >= request.maximum) return true;
    }

    OpenAllMatchingConnections(request, types, results);
    results.RemoveExcessConnections(request.maximum);
    // Trimming comes before registration, so excess connections are never registered.
    RegisterOrReconnectDevices(request, results);
    // Unlike the check on registered devices, success here needs only the minimum.
    if (results.GetNumConnections() >= request.minimum) return true;

    // A USB-only request gets no deep search.
    if (request.adapter.GetConnectionType() == ZRN_ConnectionType::USB) return false;

    const ZRN_IdentifierType kind = request.adapter.GetIdentifierType();
    // Mode 2 always deep-searches, mode 1 only for serial-number and name identifiers, and any
    // other mode never does.
    const bool deepSearch = request.deepSearchMode == 2 ||
                            (request.deepSearchMode == 1 && (kind == ZRN_IdentifierType::SERIAL ||
                                                             kind == ZRN_IdentifierType::NAME));
    if (deepSearch && LibraryConfigurations::GetInstance()->GetBool(ZRN_DEEP_SEARCH_ENABLED)) {
        // The deep search's connections are trimmed and registered in the same way as those of the
        // first pass.
        steps_.addressLists->DeepSearchOpen(*this, request, types, results);
        results.RemoveExcessConnections(request.maximum);
        RegisterOrReconnectDevices(request, results);
        if (results.GetNumConnections() >= request.minimum) return true;
    }
    return false;
}

void OpenSequence::AddRegisteredMatches(const ConnectionRequest& request, RequestResults& results) {
    DeviceRegistry::Lock lock = registry_.LockRegistry();
    for (const DevicePtr& device : registry_.Snapshot(lock)) {
        ConnectionPtr connection = device->GetConnection();
        // The demo device is no device a search would find.
        if (connection->GetDevAttributes().GetDeviceType() == ZRN_DEMO_DEV_TYPE) continue;
        // A device handed to another process has no link to reuse: it is searched afresh.
        if (device->HasAutoYielded()) continue;
        // A match that throws counts as no match, so one odd registered device cannot end the
        // request.
        if (OpenMatch::IsOpenMatchNoThrow(request.adapter, *connection))
            results.AddConnection(connection);
    }
}

void OpenSequence::RegisterOrReconnectDevices(const ConnectionRequest& request,
                                              RequestResults& results) {
    for (const ConnectionPtr& connection : results.GetConnections()) {
        // Already an open device (reused): nothing to register.
        if (registry_.HoldsConnection(connection->GetUserHandle(), connection)) continue;
        try {
            RegisterOrReconnect(request, connection, reconnection_.GetWaitingDevices());
        } catch (int code) {
            // A failed registration drops only this connection from the results and records its
            // code with the device's details; the other connections still register.
            results.RemoveConnection(connection);
            results.AddErrorWithDevice(code, "Error while registering device", *connection);
        }
    }
}

void OpenSequence::OpenAllMatchingConnections(const ConnectionRequest& request,
                                              const ConnectionTypes& types,
                                              RequestResults& results) {
    try {
        // Loads in the background while the devices open; a failed load surfaces at the
        // first lookup by name, never here.
        ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE);
    } catch (int) {
    }
    steps_.coordination->StartIfEnabled();

    SearchThreads threads;
    // USB is searched to completion in the calling thread before any network thread starts.
    if (types.usb) SingleConnectionTypeRequest(ZRN_ConnectionType::USB, request, results);

    const bool network = types.ethernet || types.wifi;
    if (network) {
        // With both network types allowed, one NETWORK pass replaces the separate Ethernet and
        // Wi-Fi passes, both for special addresses and for the broadcast search.
        if (types.ethernet && types.wifi) {
            steps_.addressLists->StartOpenSpecialAddresses(*this, ZRN_ConnectionType::NETWORK,
                                                           request, threads, results);
        } else {
            if (types.ethernet)
                steps_.addressLists->StartOpenSpecialAddresses(*this, ZRN_ConnectionType::ETHERNET,
                                                               request, threads, results);
            if (types.wifi)
                steps_.addressLists->StartOpenSpecialAddresses(*this, ZRN_ConnectionType::WIFI,
                                                               request, threads, results);
        }
        // An open by IP address sends no broadcast, so it runs whatever the broadcast setting.
        const bool byAddress = request.adapter.GetIdentifierType() == ZRN_IdentifierType::IP;
        if (byAddress ||
            LibraryConfigurations::GetInstance()->GetBool(ZRN_SCAN_INADDR_BROADCAST_ENABLED)) {
            if (types.ethernet && types.wifi) {
                StartSingleConnectionTypeRequest(ZRN_ConnectionType::NETWORK, request, results,
                                                 threads);
            } else {
                if (types.ethernet)
                    StartSingleConnectionTypeRequest(ZRN_ConnectionType::ETHERNET, request, results,
                                                     threads);
                if (types.wifi)
                    StartSingleConnectionTypeRequest(ZRN_ConnectionType::WIFI, request, results,
                                                     threads);
            }
        } else {
            ZrnLog(ZRN_INFO,
                   "Skipping ListAll for TCP connections due to "
                   "ZRN_SCAN_INADDR_BROADCAST_ENABLED being disabled");
        }
    }
    // All threads join before the save, so every notification they sent is included; this join
    // also keeps results alive for as long as any thread writes to it.
    threads.JoinAll();
    // Only searches that touched the network save state; a USB-only search leaves the file
    // untouched.
    if (network) NetworkState().SaveNetworkState(&results);
}

bool OpenSequence::IsThreaded(ZRN_ConnectionType type) {
    auto configurations = LibraryConfigurations::GetInstance();
    switch (type) {
        case ZRN_ConnectionType::USB:
            return configurations->GetBool(ZRN_LISTALL_THREADED_USB);
        case ZRN_ConnectionType::ETHERNET:
            return configurations->GetBool(ZRN_LISTALL_THREADED_ETHERNET);
        case ZRN_ConnectionType::WIFI:
            return configurations->GetBool(ZRN_LISTALL_THREADED_WIFI);
        default:
            return true;  // NETWORK and ANY
    }
}

void OpenSequence::StartSingleConnectionTypeRequest(ZRN_ConnectionType type,
                                                    const ConnectionRequest& request,
                                                    RequestResults& results,
                                                    SearchThreads& threads) {
    // A pass is not started once the minimum is already met; threads started earlier keep running.
    if (results.GetNumConnections() >= request.minimum) return;
    const int code = static_cast<int>(type);
    // Codes outside 1 to 4 are refused before the type's name is looked up.
    if (code < 1 || code > 4) throw ZRNE_INVALID_CONNECTION_TYPE;
    const std::string name = DeviceUtilities::GetHumanString(type);
    // An open by IP address is one connect to one address: a thread of its own would only be
    // waited for, so it runs here (other search threads of the request still run alongside).
    const bool byAddress = request.adapter.GetIdentifierType() == ZRN_IdentifierType::IP;
    if (!byAddress && IsThreaded(type)) {
        ZrnLogf(ZRN_TRACE, 0, "Creating %s ListAll thread", name.c_str());
        // The thread gets its own copy of the request but shares results by reference, which stays
        // valid because OpenAllMatchingConnections joins every thread before returning.
        threads.Start(results, [this, type, copy = request, &results] {
            SingleConnectionTypeRequest(type, copy, results);
        });
    } else {
        ZrnLogf(ZRN_TRACE, 0, "Non-threaded %s discovery", name.c_str());
        SingleConnectionTypeRequest(type, request, results);
    }
}

void OpenSequence::SingleConnectionTypeRequest(ZRN_ConnectionType type,
                                               const ConnectionRequest& request,
                                               RequestResults& results) {
    SearchThreads::RunRecorded(results, [&] {
        const bool usb = type == ZRN_ConnectionType::USB;
        switch (request.adapter.GetIdentifierType()) {
            case ZRN_IdentifierType::IP:
                if (!usb) {
                    network_.OpenByIPAddress(type, request, results);
                } else if (request.adapter.GetConnectionType() != ZRN_ConnectionType::ANY) {
                    OpenAllUSB(request, results);
                }
                return;
            case ZRN_IdentifierType::ANY:
            case ZRN_IdentifierType::SERIAL:
            case ZRN_IdentifierType::NAME:
                if (usb)
                    OpenAllUSB(request, results);
                else
                    network_.OpenAllNetwork(type, request, results);
                return;
            default:
                // DEMO and any other identifier kind are recorded as an error rather than thrown.
                results.AddError(ZRNE_UNKNOWN_ERROR);
        }
    });
}

void OpenSequence::OpenAllUSB(const ConnectionRequest& request, RequestResults& results) {
    for (ZRN_DeviceType type : USBSearchTypes(request.adapter.GetDeviceType())) {
        // The maximum is checked before each type, so the remaining types are skipped once it is
        // met.
        if (results.GetNumConnections() >= request.maximum) return;
        steps_.usb->OpenAllOfType(*this, type, request, results);
    }
}

bool OpenSequence::InitializeConnection(ZRN_DeviceType type, bool reportErrors, int initTimeoutMs,
                                        const ConnectionPtr& connection,
                                        const Json::Value& deviceHints, RequestResults& results) {
    // Returns true only when the attributes loaded; every failure returns false.
    try {
        connection->InitialFlushIfNeeded(type);
        DeviceAttributeLoader loader(type, initTimeoutMs, connection);
        loader.LoadAttributes();
        return true;
    } catch (const AttributeLoadFailure& failure) {
        // Attribute load failures are reported only when reportErrors is set, while init error
        // codes are always reported; both carry the caller's device hints.
        if (reportErrors)
            results.AddDevAttrLoadError(failure.readLog, "Error while loading device attributes",
                                        deviceHints);
    } catch (int code) {
        results.AddErrorByInitFailure(code, "Error while initializing device", deviceHints);
    }
    return false;
}

void OpenSequence::RegisterOrReconnect(const ConnectionRequest& request,
                                       const ConnectionPtr& connection,
                                       const std::vector<DevicePtr>& waitingDevices) {
    // Talks to the waiting device (and runs its callback) with no registry lock held.
    if (reconnection_.Offer(connection, waitingDevices)) return;
    // Without registerNew the connection stays in the results but is not registered.
    if (!request.registerNew) return;

    const int handle = connection->GetUserHandle();
    auto device = std::make_shared<ZRNDev>(connection, handle, request.adapter);
    {
        DeviceRegistry::Lock lock = registry_.LockRegistry();
        // A refused insert returns quietly with no log line; the registry lock is released before
        // the log line is built.
        if (!registry_.Insert(device, lock)) return;
    }
    const DevAttributes& attributes = connection->GetDevAttributes();
    std::ostringstream line;
    line << "Registered - dev: " << attributes.GetDeviceType()
         << ", conn: " << static_cast<int>(connection->GetConnectionType())
         << ", port: " << connection->GetPort()
         << ", iden: " << connection->GetUserFriendlyIdentifier()
         << ", seri: " << attributes.GetSerialNumber() << ", firm: " << attributes.GetFirmware()
         << ", lowh: ";
    // The low-level handle is printed only when it holds one; otherwise the field is left empty.
    if (connection->GetLowlevelHandle().GetMode() != LowLevelHandle::EMPTY)
        line << connection->GetLowlevelHandle();
    line << ", state: " << static_cast<int>(connection->GetState())
         << ", packetmax: " << attributes.GetPacketMaxNumBytes()
         << ", usermax: " << attributes.GetUserMaxNumBytes();
    ZrnLog(ZRN_INFO, line.str(), handle);
}
