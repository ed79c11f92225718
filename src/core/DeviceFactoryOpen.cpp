// The open sequence of the device factory: reuse of open devices, the search of the
// transports under their search mutexes, registration of what was found, and the most
// optimistic failure when nothing was.
#include <new>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "constants/ModbusInterpreter.h"
#include "core/ConnectionRequest.h"
#include "core/DeviceAttributeLoader.h"
#include "core/DeviceFactory.h"
#include "core/InfoHandleManager.h"
#include "core/NetworkRequest.h"
#include "core/OpenAdapter.h"
#include "core/OpenMatch.h"
#include "core/RequestResults.h"
#include "core/SearchThreads.h"
#include "core/ZRNDev.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/Connection.h"

namespace {

// Used as both minimum and maximum of an OpenAll request. handles receives one entry per
// connection left after DropExcessConnections trims against this value.
constexpr int kOpenAllMaximum = 128;

// Feeds request.udpWanted, which InitializeNetworkRequest combines with the list-all UDP setting
// to choose UDP initialisation.
bool IsUDPWanted(const OpenAdapter& adapter) {
    return adapter.GetProtocol() == ZRN_Protocol::UDP ||
           adapter.GetProtocol() == ZRN_Protocol::USB_OR_UDP;
}

// When every field is ANY, a failed OpenDevice reports ZRNE_NO_DEVICES_FOUND rather than
// ZRNE_DEVICE_NOT_FOUND.
bool IsAllAny(const OpenAdapter& adapter) {
    return adapter.GetDeviceType() == ZRN_dtANY &&
           adapter.GetConnectionType() == ZRN_ConnectionType::ANY &&
           adapter.GetIdentifierType() == ZRN_IdentifierType::ANY;
}

// The device types an USB search of the adapter's type opens, in order (1222 for a type
// that is not allowed on USB).
std::vector<ZRN_DeviceType> USBSearchTypes(ZRN_DeviceType wanted) {
    switch (wanted) {
        // ANY expands to eight types tried in this order. OpenAllUSB stops between types once
        // maximum is met, so with maximum 1 an R3 found first ends the search before R6 is tried.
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
        // The throw reaches SingleConnectionTypeRequest through OpenAllUSB, before any USB type is
        // tried.
        default:
            throw ZRNE_INVALID_DEVICE_TYPE;
    }
}

}  // namespace

int DeviceFactory::GetMostOptimisticFailure(int recorded, int running) {
    return RequestResults::GetMostOptimisticFailure(recorded, running);
}

// Demo adapters bypass the search. Otherwise it asks for exactly one device and lets registered
// devices count, so an already open matching device is handed back again. deepSearchMode 1 allows
// a deep search only for serial or name identifiers.
DeviceFactory::DevicePtr DeviceFactory::OpenDevice(const OpenAdapter* adapter) {
    if (adapter->IsDemoMode()) return OpenDemoDevice(adapter);
    ConnectionRequest request(*adapter);
    request.minimum = 1;
    request.maximum = 1;
    request.skipRegistered = false;
    request.registerNew = true;
    request.deepSearchMode = 1;
    request.udpWanted = IsUDPWanted(*adapter);

    RequestResults results;
    // The first connection's user handle looks up the device that RegisterOrReconnectDevices
    // registered, or that was already registered.
    if (OpenRequest(request, results)) return GetDevice(results.GetConnection(0)->GetUserHandle());
    throw results.GetConnectionRequestError(IsAllAny(*adapter) ? ZRNE_NO_DEVICES_FOUND
                                                               : ZRNE_DEVICE_NOT_FOUND);
}

// The optional outputs are cleared before the null check, so they are defined even when it throws.
// No device found is not an error here: numOpened is set to 0 and failures are reported only
// through numErrors and the info string.
void DeviceFactory::OpenAll(const OpenAdapter* adapter, int* numOpened, int* handles,
                            int* numErrors, int* infoHandle, const char** info) {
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
    OpenRequest(request, results);
    const std::vector<ConnectionPtr> found = results.GetConnections();
    *numOpened = static_cast<int>(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) handles[i] = found[i]->GetUserHandle();
    if (numErrors) *numErrors = results.GetNumErrors();
    // The info string is registered only when both infoHandle and info are given. info then points
    // at the manager's stored copy for that handle.
    if (infoHandle && info) {
        auto manager = InfoHandleManager::GetInfoHandleManager();
        const int handle = manager->RegisterInfo(results.GetInfoString());
        *infoHandle = handle;
        *info = manager->GetInfo(handle);
    }
}

// Locks only the search mutexes of the link types the adapter covers, always in USB, Ethernet,
// WiFi order, so two requests never take them in opposite orders. Requests on disjoint link types
// run at the same time.
bool DeviceFactory::OpenRequest(const ConnectionRequest& request, RequestResults& results) {
    const ConnectionTypes types = ConnectionTypes::FromAdapter(request.adapter);
    std::unique_lock<std::mutex> usb(usbSearchMutex_, std::defer_lock);
    std::unique_lock<std::mutex> ethernet(ethernetSearchMutex_, std::defer_lock);
    std::unique_lock<std::mutex> wifi(wifiSearchMutex_, std::defer_lock);
    if (types.usb) usb.lock();
    if (types.ethernet) ethernet.lock();
    if (types.wifi) wifi.lock();
    return OpenRequestAfterLocks(request, types, results);
    // Released in reverse order by the unique_locks' destructors.
}

// Three stages, each trimmed to maximum before it is judged: registered matches, then the
// transport search, then an optional deep search. Example: OpenDevice by serial with nothing found
// takes the deep search if ZRN_DEEP_SEARCH_ENABLED is set. By IP it does not, and a USB-only
// adapter never does.
bool DeviceFactory::OpenRequestAfterLocks(const ConnectionRequest& request,
                                          const ConnectionTypes& types, RequestResults& results) {
    if (!request.skipRegistered) {
        AddRegisteredMatches(request, results);
        DropExcessConnections(request, results);
        // The reuse stage ends only at maximum, while the search stages succeed at minimum.
        // OpenAll sets both to 128, so 128 registered matches end the request without a search.
        if (results.GetNumConnections() >= request.maximum) return true;
    }

    OpenAllMatchingConnections(request, types, results);
    DropExcessConnections(request, results);
    RegisterOrReconnectDevices(request, results);
    if (results.GetNumConnections() >= request.minimum) return true;

    if (request.adapter.GetConnectionType() == ZRN_ConnectionType::USB) return false;

    const ZRN_IdentifierType kind = request.adapter.GetIdentifierType();
    const bool deepSearch = request.deepSearchMode == 2 ||
                            (request.deepSearchMode == 1 && (kind == ZRN_IdentifierType::SERIAL ||
                                                             kind == ZRN_IdentifierType::NAME));
    if (deepSearch && LibraryConfigurations::GetInstance()->GetBool(ZRN_DEEP_SEARCH_ENABLED)) {
        DeepSearchOpen(request, types, results);
        DropExcessConnections(request, results);
        RegisterOrReconnectDevices(request, results);
        if (results.GetNumConnections() >= request.minimum) return true;
    }
    return false;
}

// The registry lock is held for the whole scan. The no-throw match skips a device it cannot
// compare instead of aborting the request.
void DeviceFactory::AddRegisteredMatches(const ConnectionRequest& request,
                                         RequestResults& results) {
    RegistryLock lock = LockRegistry();
    for (const auto& entry : devices_) {
        ConnectionPtr connection = entry.second->GetConnection();
        // The demo device is no device a search would find.
        if (connection->GetDevAttributes().GetDeviceType() == ZRN_DEMO_DEV_TYPE) continue;
        if (OpenMatch::IsOpenMatchNoThrow(request.adapter, *connection))
            results.AddConnection(connection);
    }
}

void DeviceFactory::DropExcessConnections(const ConnectionRequest& request,
                                          RequestResults& results) {
    // Connections dropped here that were opened by this request close when the last
    // reference goes; registered ones stay open in the registry.
    results.RemoveExcessConnections(request.maximum);
}

// The registry lock is held only for the lookup and released before RegisterOrReconnect. A failed
// registration removes the connection and records an error, so the count can drop below minimum
// and the caller then returns false.
void DeviceFactory::RegisterOrReconnectDevices(const ConnectionRequest& request,
                                               RequestResults& results) {
    for (const ConnectionPtr& connection : results.GetConnections()) {
        {
            RegistryLock lock = LockRegistry();
            auto it = devices_.find(connection->GetUserHandle());
            // Already an open device (reused): nothing to register.
            if (it != devices_.end() && it->second->GetConnection() == connection) continue;
        }
        try {
            RegisterOrReconnect(request, connection, GetWaitingDevices());
        } catch (int code) {
            results.RemoveConnection(connection);
            results.AddErrorWithDevice(code, "Error while registering device", *connection);
        }
    }
}

// The interpreter load's int errors are swallowed. USB is searched on this thread before any
// network search starts. When both Ethernet and WiFi apply, each step runs once as NETWORK rather
// than once per link.
void DeviceFactory::OpenAllMatchingConnections(const ConnectionRequest& request,
                                               const ConnectionTypes& types,
                                               RequestResults& results) {
    try {
        // Loads in the background while the devices open; a failed load surfaces at the
        // first lookup by name, never here.
        ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE);
    } catch (int) {
    }
    StartCoordinationAgentIfEnabled();

    SearchThreads threads;
    if (types.usb) SingleConnectionTypeRequest(ZRN_ConnectionType::USB, request, results);

    const bool network = types.ethernet || types.wifi;
    if (network) {
        if (types.ethernet && types.wifi) {
            StartOpenSpecialAddresses(ZRN_ConnectionType::NETWORK, request, threads, results);
        } else {
            if (types.ethernet)
                StartOpenSpecialAddresses(ZRN_ConnectionType::ETHERNET, request, threads, results);
            if (types.wifi)
                StartOpenSpecialAddresses(ZRN_ConnectionType::WIFI, request, threads, results);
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
    threads.JoinAll();
    // Network state is saved only after JoinAll, so it includes every success and failure notice
    // from the search threads.
    if (network) networkState_.SaveNetworkState(&results);
}

// USB, Ethernet and WiFi follow their list-all threading settings. Every other type, NETWORK and
// ANY included, is threaded.
bool DeviceFactory::IsThreaded(ZRN_ConnectionType type) {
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

void DeviceFactory::StartSingleConnectionTypeRequest(ZRN_ConnectionType type,
                                                     const ConnectionRequest& request,
                                                     RequestResults& results,
                                                     SearchThreads& threads) {
    // Nothing starts once minimum is already met, for example by the USB search that ran first. A
    // type whose numeric value lies outside 1 to 4 throws ZRNE_INVALID_CONNECTION_TYPE.
    if (results.GetNumConnections() >= request.minimum) return;
    const int code = static_cast<int>(type);
    if (code < 1 || code > 4) throw ZRNE_INVALID_CONNECTION_TYPE;
    const std::string name = DeviceUtilities::GetHumanString(type);
    // An open by IP address is one connect to one address: a thread of its own would only be
    // waited for, so it runs here (other search threads of the request still run alongside).
    const bool byAddress = request.adapter.GetIdentifierType() == ZRN_IdentifierType::IP;
    if (!byAddress && IsThreaded(type)) {
        ZrnLogf(ZRN_TRACE, 0, "Creating %s ListAll thread", name.c_str());
        // The thread gets its own copy of request, while results is shared by reference with this
        // thread and the other search threads.
        threads.Start(results, [this, type, copy = request, &results] {
            SingleConnectionTypeRequest(type, copy, results);
        });
    } else {
        ZrnLogf(ZRN_TRACE, 0, "Non-threaded %s discovery", name.c_str());
        SingleConnectionTypeRequest(type, request, results);
    }
}

void DeviceFactory::SingleConnectionTypeRequest(ZRN_ConnectionType type,
                                                const ConnectionRequest& request,
                                                RequestResults& results) {
    // The body runs through SearchThreads::RunRecorded with results, on whichever thread calls
    // this. An IP identifier searches USB only when the adapter names a connection type rather
    // than ANY. Identifier types not listed record ZRNE_UNKNOWN_ERROR.
    SearchThreads::RunRecorded(results, [&] {
        const bool usb = type == ZRN_ConnectionType::USB;
        switch (request.adapter.GetIdentifierType()) {
            case ZRN_IdentifierType::IP:
                if (!usb) {
                    OpenByIPAddress(type, request, results);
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
                    OpenAllNetwork(type, request, results);
                return;
            default:
                results.AddError(ZRNE_UNKNOWN_ERROR);
        }
    });
}

// Tries each type from USBSearchTypes in order and stops as soon as maximum is met.
void DeviceFactory::OpenAllUSB(const ConnectionRequest& request, RequestResults& results) {
    for (ZRN_DeviceType type : USBSearchTypes(request.adapter.GetDeviceType())) {
        if (results.GetNumConnections() >= request.maximum) return;
        OpenAllUSBHelper(type, request, results);
    }
}

// Returns true only when attributes load. An AttributeLoadFailure is recorded only when
// reportErrors is set, while int errors are always recorded with the hints. Either way the caller
// gets false and keeps no connection.
bool DeviceFactory::InitializeConnection(ZRN_DeviceType type, bool reportErrors, int initTimeoutMs,
                                         const ConnectionPtr& connection,
                                         const Json::Value& deviceHints, RequestResults& results) {
    try {
        connection->InitialFlushIfNeeded(type);
        DeviceAttributeLoader loader(type, initTimeoutMs, connection);
        loader.LoadAttributes();
        return true;
    } catch (const AttributeLoadFailure& failure) {
        if (reportErrors)
            results.AddDevAttrLoadError(failure.readLog, "Error while loading device attributes",
                                        deviceHints);
    } catch (int code) {
        results.AddErrorByInitFailure(code, "Error while initializing device", deviceHints);
    }
    return false;
}

// ---- Seams: each later part of the search replaces one of these. -------------------------

void DeviceFactory::StartOpenSpecialAddresses(ZRN_ConnectionType, const ConnectionRequest&,
                                              SearchThreads&, RequestResults&) {}

void DeviceFactory::DeepSearchOpen(const ConnectionRequest&, const ConnectionTypes&,
                                   RequestResults&) {}

void DeviceFactory::StartCoordinationAgentIfEnabled() {}
