// The network side of the open sequence: search parameters per network connection type, the
// open of one address (by IP address, or each address a discovery pass found), and the
// choice between TCP and UDP initialisation.
#include <algorithm>
#include <new>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/ConnectionRequest.h"
#include "core/DeviceFactory.h"
#include "core/NetworkRequest.h"
#include "core/OpenAdapter.h"
#include "core/OpenMatch.h"
#include "core/RequestResults.h"
#include "core/SearchThreads.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/Connection.h"

namespace {

// Threads of one batch of response openings.
constexpr std::size_t kMaxThreadBatch = 1001;

// True for K7 devices and for responses whose type is still ZRN_NULL_DEV_TYPE, as OpenByIPAddress
// sets it. This lets an unidentified answer still take the TCP path in GetInitProtocol.
bool IsK7OrUnknown(ZRN_DeviceType type) {
    return type == ZRN_dtK7 || type == ZRN_NULL_DEV_TYPE;
}

}  // namespace

// Fills out for one network link type from library configuration. WIFI reads the WiFi keys, while
// NETWORK and ETHERNET both read the Ethernet keys. Any other type throws
// ZRNE_INVALID_CONNECTION_TYPE before out is written.
void DeviceFactory::InitializeNetworkRequest(ZRN_ConnectionType type,
                                             const ConnectionRequest& request,
                                             NetworkRequest* out) {
    const bool wifi = type == ZRN_ConnectionType::WIFI;
    if (type != ZRN_ConnectionType::NETWORK && type != ZRN_ConnectionType::ETHERNET && !wifi)
        throw ZRNE_INVALID_CONNECTION_TYPE;
    auto configurations = LibraryConfigurations::GetInstance();
    out->connectionType = type;
    out->tcpInitForK7WiFi = configurations->GetBool(ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP);
    const bool udpInit =
        configurations->GetBool(wifi ? ZRN_LISTALL_UDP_WIFI : ZRN_LISTALL_UDP_ETHERNET);
    // UDP initialisation needs both the request's udpWanted and the list-all UDP setting for this
    // link. For example, OpenDevice with a plain TCP adapter has udpWanted false, so initProtocol
    // is TCP whatever the setting says.
    out->initProtocol = request.udpWanted && udpInit ? ZRN_Protocol::UDP : ZRN_Protocol::TCP;
    // initProtocol only decides how a device is first initialised. protocol holds what the adapter
    // accepts for the final connection, and it later decides whether a UDP-initialised device is
    // moved to TCP.
    out->protocol = request.adapter.GetProtocol();
    out->attempts = static_cast<int>(configurations->GetInt(
        wifi ? ZRN_LISTALL_NUM_ATTEMPTS_WIFI : ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET));
    out->listenTimeoutMs = static_cast<int>(configurations->GetInt(
        wifi ? ZRN_LISTALL_TIMEOUT_MS_WIFI : ZRN_LISTALL_TIMEOUT_MS_ETHERNET));
    out->openTimeoutMs = static_cast<int>(
        configurations->GetInt(wifi ? ZRN_WIFI_OPEN_TIMEOUT_MS : ZRN_ETHERNET_OPEN_TIMEOUT_MS));
    // The whole ConnectionRequest is copied in last, so later steps read the adapter and maximum
    // through out->request.
    out->request = request;
}

// Chooses the protocol for one response. Trace: initProtocol UDP, port equal to
// ZRN_DEFAULT_TCP_PORT, adapter protocol including TCP, type K7 and tcpInitForK7WiFi set gives
// TCP. The same case on another port gives UDP. An initProtocol of TCP returns TCP at once.
ZRN_Protocol DeviceFactory::GetInitProtocol(const NetworkRequest& request,
                                            const NetworkResponse& response) {
    if (request.initProtocol == ZRN_Protocol::TCP) return ZRN_Protocol::TCP;
    // A response on a non-default port, or an adapter whose protocol has no TCP, is always
    // initialised over UDP.
    if (response.address.port != ZRN_DEFAULT_TCP_PORT ||
        !DeviceUtilities::ProtocolIncludesTCP(request.protocol))
        return ZRN_Protocol::UDP;
    // A WiFi answer from a device that takes TCP.
    if (IsK7OrUnknown(response.deviceType) && request.tcpInitForK7WiFi) return ZRN_Protocol::TCP;
    return ZRN_Protocol::UDP;
}

// A response with no errorDays gets 0. Otherwise it gets the open timeout of the response's own
// link type, which is passed on as the attribute loader's init timeout.
int DeviceFactory::GetInitTimeout(const NetworkResponse& response) {
    if (response.errorDays.empty()) return 0;
    const bool wifi = response.GetConnectionType() == ZRN_ConnectionType::WIFI;
    return static_cast<int>(LibraryConfigurations::GetInstance()->GetInt(
        wifi ? ZRN_WIFI_OPEN_TIMEOUT_MS : ZRN_ETHERNET_OPEN_TIMEOUT_MS));
}

// Opens the one address the adapter names. The hand-built response has discovered false, so an int
// error thrown while opening it is swallowed in SingleAttemptNetworkOpenAndAddResult rather than
// recorded.
void DeviceFactory::OpenByIPAddress(ZRN_ConnectionType type, const ConnectionRequest& request,
                                    RequestResults& results) {
    NetworkRequest networkRequest(request);
    InitializeNetworkRequest(type, request, &networkRequest);
    NetworkResponse response;
    response.address.ip = request.adapter.GetIP();
    response.address.port = request.adapter.GetPort();
    response.deviceType = ZRN_NULL_DEV_TYPE;
    response.discovered = false;
    // Up to attempts tries, and none if attempts is zero or negative. The loop returns once
    // maximum is already met or as soon as a try added a connection. A try that leaves the count
    // unchanged is retried.
    for (int attempt = 0; attempt < networkRequest.attempts; ++attempt) {
        const int before = results.GetNumConnections();
        if (before >= request.maximum) return;
        SingleAttemptNetworkOpenAndAddResult(networkRequest, response, results);
        if (results.GetNumConnections() > before) return;
    }
}

// Works in two phases. Discovery runs attempts times and appends every pass's answers to one
// vector, so a device can appear more than once. Then the whole vector is opened attempts times.
// Repeats of an address already opened return early through GetConnectionMatch.
void DeviceFactory::OpenAllNetwork(ZRN_ConnectionType type, const ConnectionRequest& request,
                                   RequestResults& results) {
    NetworkRequest networkRequest(request);
    InitializeNetworkRequest(type, request, &networkRequest);
    const std::string typeName = DeviceUtilities::GetHumanString(type);
    ZrnLogf(ZRN_INFO, 0, "Initiating %s discovery.", typeName.c_str());

    std::vector<NetworkResponse> responses;
    for (int attempt = 0; attempt < networkRequest.attempts; ++attempt) {
        try {
            std::vector<NetworkInterface> interfaces = GetNetworkInterfaces();
            results.AddNetworkInterfaces(interfaces);
            NetworkDiscoverAll(networkRequest, interfaces, &responses, results);
        } catch (int code) {
            results.AddError(code, "Error during UDP-broadcast device discovery");
        }
    }
    // With no answers there is nothing to open, and the trace line is not logged.
    if (responses.empty()) return;
    const std::string protocolName = DeviceUtilities::GetHumanString(networkRequest.protocol);
    ZrnLogf(ZRN_TRACE, 0, "Initializing %s devices via %s", typeName.c_str(), protocolName.c_str());
    for (int attempt = 0; attempt < networkRequest.attempts; ++attempt)
        SingleAttemptNetworkOpenAllAndAddResults(networkRequest, responses, results);
}

// Walks the responses in slices of kMaxThreadBatch, each with its own SearchThreads object scoped
// to that slice. Responses on links not configured as threaded are opened inline and block the
// walk.
void DeviceFactory::SingleAttemptNetworkOpenAllAndAddResults(
    const NetworkRequest& request, const std::vector<NetworkResponse>& responses,
    RequestResults& results) {
    const int maximum = request.request.maximum;
    for (std::size_t first = 0; first < responses.size(); first += kMaxThreadBatch) {
        SearchThreads batch;
        const std::size_t last = std::min(responses.size(), first + kMaxThreadBatch);
        for (std::size_t i = first; i < last; ++i) {
            // The count is checked before each start, but threads already running may still add
            // connections. The total can therefore pass maximum, which the caller trims later with
            // DropExcessConnections.
            if (results.GetNumConnections() >= maximum) return;
            const NetworkResponse& response = responses[i];
            if (!IsThreaded(response.GetConnectionType())) {
                SingleAttemptNetworkOpenAndAddResult(request, response, results);
                continue;
            }
            try {
                // request, response and results are captured by reference. response points into
                // the caller's vector, so that vector must outlive every thread started here.
                batch.Start(results, [this, &request, &response, &results] {
                    SingleAttemptNetworkOpenAndAddResult(request, response, results);
                });
            } catch (const boost::thread_resource_error&) {
                break;  // the rest of this batch is skipped
            }
        }
    }
}

// One try for one address. It reuses or converts a connection already found for this IP, or
// otherwise opens and initialises one. It may replace a UDP connection with TCP, then adds the
// result if it matches the adapter. Every outcome is reported to the network state manager.
void DeviceFactory::SingleAttemptNetworkOpenAndAddResult(const NetworkRequest& request,
                                                         const NetworkResponse& response,
                                                         RequestResults& results) {
    NetworkStateManager& state = GetNetworkStateManager();
    const OpenAdapter& adapter = request.request.adapter;
    try {
        ConnectionPtr connection;
        // If results already hold this IP in a protocol the adapter accepts, the try ends.
        // Otherwise a second, uninitialised connection in the other protocol is built from the
        // held one's attributes.
        if (ConnectionPtr held = results.GetConnectionMatch(response.address.ip)) {
            if (adapter.IsProtocolMatch(held->GetProtocol())) return;
            connection = NewNetworkConnection(held, request, response, results);
        } else if (GetInitProtocol(request, response) == ZRN_Protocol::TCP) {
            connection = TCPOpen(request, response, results);
        } else {
            connection = UDPOpen(request, response, results);
        }
        // A null result, for example from a failed initialisation in UDPOpen, counts as a failure
        // for this address.
        if (!connection) {
            state.NotifyOfFailure(response.address);
            return;
        }
        state.NotifyOfSuccess(response.address, connection);

        // After UDP initialisation, an adapter that accepts TCP gets a TCP connection to the
        // device's identifier on the adapter port. It reuses the same user handle and takes over
        // the UDP connection's attributes and link type.
        if (connection->GetProtocol() == ZRN_Protocol::UDP &&
            DeviceUtilities::ProtocolIncludesTCP(request.protocol)) {
            ConnectionPtr tcp;
            // Stays ZRNE_DEVICE_NOT_FOUND if TCPOpenSansInit returns null without throwing.
            int tcpError = ZRNE_DEVICE_NOT_FOUND;
            try {
                tcp = TCPOpenSansInit(connection->GetIdentifier(), adapter.GetPort(),
                                      request.openTimeoutMs, connection->GetUserHandle());
            } catch (int code) {
                tcpError = code;
            }
            if (tcp) {
                tcp->GetMutableDevAttributes().Clone(connection->GetDevAttributes());
                tcp->SetConnectionType(connection->GetConnectionType());
                connection = tcp;
            } else if (!DeviceUtilities::ProtocolIncludesUDP(request.protocol)) {
                results.AddErrorWithDevice(
                    tcpError,
                    "UDP initialization success, but TCP connection could not be established",
                    *connection);
                state.NotifyOfFailure(response.address);
                return;
            }
        }

        if (OpenMatch::IsOpenMatch(adapter, *connection)) {
            // The response, with the device type now learned, is passed to the state manager only
            // when the connection's port equals the port that answered.
            if (connection->GetPort() == response.address.port) {
                NetworkResponse known = response;
                known.deviceType = connection->GetDevAttributes().GetDeviceType();
                state.NotifyOfNetworkResponse(known);
            }
            results.AddConnection(connection);
        }
    } catch (int code) {
        // Errors on hand-built responses, where discovered is false, leave no error and no failure
        // notice. Discovered ones record the error with hints and mark the address failed.
        if (!response.discovered) return;
        results.AddErrorByInitFailure(code, "Error while opening network device",
                                      RequestResults::CreateNetworkDeviceHintsJson(
                                          response, GetInitProtocol(request, response)));
        state.NotifyOfFailure(response.address);
    }
}

// Takes a fresh user handle under the registry lock and releases the lock before the socket is
// opened. Then it opens over UDP and initialises with reportErrors true. It returns null when
// initialisation fails, while errors thrown by the open itself reach the caller.
DeviceFactory::ConnectionPtr DeviceFactory::UDPOpen(const NetworkRequest& request,
                                                    const NetworkResponse& response,
                                                    RequestResults& results) {
    int handle;
    {
        RegistryLock lock = LockRegistry();
        handle = GenerateUserHandle(lock);
    }
    ConnectionPtr connection =
        UDPOpenSansInit(response.deviceType, response.address.ip, response.address.port,
                        request.openTimeoutMs, handle);
    const Json::Value hints =
        RequestResults::CreateNetworkDeviceHintsJson(response, ZRN_Protocol::UDP);
    if (!InitializeConnection(response.deviceType, true, GetInitTimeout(response), connection,
                              hints, results))
        return nullptr;
    return connection;
}

DeviceFactory::ConnectionPtr DeviceFactory::UDPOpenSansInit(ZRN_DeviceType, int32_t, int, int,
                                                            int) {
    // The UDP transport plugs in here.
    throw ZRNE_NOT_IMPLEMENTED;
}

// Builds a connection to an already held device in the other protocol, without initialising it. A
// UDP original gives TCP on the default TCP port when the adapter's port is deferred, otherwise on
// the adapter port. A TCP original gives UDP on the response port with the original's device type.
// Attributes and link type are copied from old.
DeviceFactory::ConnectionPtr DeviceFactory::NewNetworkConnection(const ConnectionPtr& old,
                                                                 const NetworkRequest& request,
                                                                 const NetworkResponse& response,
                                                                 RequestResults&) {
    const OpenAdapter& adapter = request.request.adapter;
    int handle;
    {
        RegistryLock lock = LockRegistry();
        handle = GenerateUserHandle(lock);
    }
    ConnectionPtr fresh;
    if (old->GetProtocol() == ZRN_Protocol::UDP) {
        const int port = adapter.IsPortOrPipeDeferred() ? ZRN_DEFAULT_TCP_PORT : adapter.GetPort();
        fresh = TCPOpenSansInit(response.address.ip, port, request.openTimeoutMs, handle);
    } else {
        fresh = UDPOpenSansInit(old->GetDevAttributes().GetDeviceType(), response.address.ip,
                                response.address.port, request.openTimeoutMs, handle);
    }
    fresh->GetMutableDevAttributes().Clone(old->GetDevAttributes());
    fresh->SetConnectionType(old->GetConnectionType());
    return fresh;
}

std::vector<NetworkInterface> DeviceFactory::GetNetworkInterfaces() {
    // Broadcast discovery plugs in here.
    return {};
}

void DeviceFactory::NetworkDiscoverAll(const NetworkRequest&, const std::vector<NetworkInterface>&,
                                       std::vector<NetworkResponse>*, RequestResults&) {
    // Broadcast discovery plugs in here: it sends the product-ID broadcast and collects the
    // answers as discovered responses.
}
