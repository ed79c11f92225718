/*
 * Opens devices over network connections. A NetworkRequest is built from library settings,
 * responses are gathered from one given address or from broadcast discovery plus remembered
 * addresses, and each response is opened over UDP or TCP, on threads in batches where the
 * connection type allows. Each opening reports success or failure to the shared network state
 * manager, which keeps remembered addresses and their failed days. Connections the open adapter
 * accepts go into the RequestResults. A UDP initialization is followed by a TCP link when the
 * requested protocol includes TCP. Before any TCP open, registered devices with a disconnected TCP
 * link to the same address and port are closed.
 */
#include "core/NetworkOpener.h"

#include <algorithm>
#include <new>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/ConnectionRequest.h"
#include "core/DeviceRegistry.h"
#include "core/NetworkRequest.h"
#include "core/OpenAdapter.h"
#include "core/OpenMatch.h"
#include "core/OpenSequence.h"
#include "core/RequestResults.h"
#include "core/SearchThreads.h"
#include "core/ZRNDev.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/Connection.h"

namespace {

// Threads of one batch of response openings.
constexpr std::size_t kMaxThreadBatch = 1001;

// A response with no known type is treated like a K7 when choosing the init protocol.
bool IsK7OrUnknown(ZRN_DeviceType type) {
    return type == ZRN_dtK7 || type == ZRN_NULL_DEV_TYPE;
}

}  // namespace

// Rejects any non-network type before reading settings. WiFi reads the WiFi-keyed settings, while
// NETWORK and ETHERNET both read the Ethernet ones.
void NetworkOpener::InitializeNetworkRequest(ZRN_ConnectionType type,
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
    // Initialization uses UDP only when the request wants UDP and the setting for this connection
    // type enables it; otherwise it uses TCP.
    out->initProtocol = request.udpWanted && udpInit ? ZRN_Protocol::UDP : ZRN_Protocol::TCP;
    out->protocol = request.adapter.GetProtocol();
    // One attempts value sets both the number of discovery passes and the number of opening
    // passes.
    out->attempts = static_cast<int>(configurations->GetInt(
        wifi ? ZRN_LISTALL_NUM_ATTEMPTS_WIFI : ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET));
    out->listenTimeoutMs = static_cast<int>(configurations->GetInt(
        wifi ? ZRN_LISTALL_TIMEOUT_MS_WIFI : ZRN_LISTALL_TIMEOUT_MS_ETHERNET));
    out->openTimeoutMs = static_cast<int>(
        configurations->GetInt(wifi ? ZRN_WIFI_OPEN_TIMEOUT_MS : ZRN_ETHERNET_OPEN_TIMEOUT_MS));
    out->request = request;
}

// Precedence: a TCP init request always gives TCP. A port other than the default TCP port, or a
// protocol without TCP, gives UDP. Otherwise TCP is chosen only for a K7 or unknown type with
// tcpInitForK7WiFi set.
ZRN_Protocol NetworkOpener::GetInitProtocol(const NetworkRequest& request,
                                            const NetworkResponse& response) {
    if (request.initProtocol == ZRN_Protocol::TCP) return ZRN_Protocol::TCP;
    if (response.address.port != ZRN_DEFAULT_TCP_PORT ||
        !DeviceUtilities::ProtocolIncludesTCP(request.protocol))
        return ZRN_Protocol::UDP;
    // A WiFi answer from a device that takes TCP.
    if (IsK7OrUnknown(response.deviceType) && request.tcpInitForK7WiFi) return ZRN_Protocol::TCP;
    return ZRN_Protocol::UDP;
}

// 0 for a response with no error days; otherwise the configured open timeout of its connection
// type.
int NetworkOpener::GetInitTimeout(const NetworkResponse& response) {
    if (response.errorDays.empty()) return 0;
    const bool wifi = response.GetConnectionType() == ZRN_ConnectionType::WIFI;
    return static_cast<int>(LibraryConfigurations::GetInstance()->GetInt(
        wifi ? ZRN_WIFI_OPEN_TIMEOUT_MS : ZRN_ETHERNET_OPEN_TIMEOUT_MS));
}

// The single response carries the adapter's IP and port with discovered false, so a failure is not
// added to results (see the catch in OpenResponse). Attempts stop at the first one that adds a
// connection or once maximum is reached: with 3 attempts and a first success, only one open is
// made.
void NetworkOpener::OpenByIPAddress(ZRN_ConnectionType type, const ConnectionRequest& request,
                                    RequestResults& results) {
    NetworkRequest networkRequest(request);
    InitializeNetworkRequest(type, request, &networkRequest);
    NetworkResponse response;
    response.address.ip = request.adapter.GetIP();
    response.address.port = request.adapter.GetPort();
    response.deviceType = ZRN_NULL_DEV_TYPE;
    response.discovered = false;
    for (int attempt = 0; attempt < networkRequest.attempts; ++attempt) {
        const int before = results.GetNumConnections();
        if (before >= request.maximum) return;
        OpenResponse(networkRequest, response, results);
        if (results.GetNumConnections() > before) return;
    }
}

void NetworkOpener::OpenAllNetwork(ZRN_ConnectionType type, const ConnectionRequest& request,
                                   RequestResults& results) {
    NetworkRequest networkRequest(request);
    InitializeNetworkRequest(type, request, &networkRequest);
    const std::string typeName = DeviceUtilities::GetHumanString(type);
    ZrnLogf(ZRN_INFO, 0, "Initiating %s discovery.", typeName.c_str());

    std::vector<NetworkResponse> responses;
    // Every pass adds to the same responses vector; remembered addresses are added before
    // discovery is sent.
    for (int attempt = 0; attempt < networkRequest.attempts; ++attempt) {
        try {
            BroadcastDiscovery& discovery = *sequence_.Steps().discovery;
            std::vector<NetworkInterface> interfaces = discovery.GetNetworkInterfaces();
            results.AddNetworkInterfaces(interfaces);
            // Remembered addresses join the pass before anything is sent.
            sequence_.NetworkState().GetAutoIPs(networkRequest, &responses, &results);
            discovery.DiscoverAll(networkRequest, interfaces, &responses, results);
            sequence_.NetworkState().NotifyOfNetworkResponses(responses);
        } catch (int code) {
            // A failed discovery pass is recorded, and the next attempt still runs.
            results.AddError(code, "Error during UDP-broadcast device discovery");
        }
    }
    if (responses.empty()) return;
    const std::string protocolName = DeviceUtilities::GetHumanString(networkRequest.protocol);
    ZrnLogf(ZRN_TRACE, 0, "Initializing %s devices via %s", typeName.c_str(), protocolName.c_str());
    // Each opening pass walks every response. A response already opened in a protocol the adapter
    // accepts returns early in OpenResponse.
    for (int attempt = 0; attempt < networkRequest.attempts; ++attempt)
        OpenResponses(networkRequest, responses, results);
}

void NetworkOpener::OpenResponses(const NetworkRequest& request,
                                  const std::vector<NetworkResponse>& responses,
                                  RequestResults& results) {
    const int maximum = request.request.maximum;
    // Responses are split into batches of kMaxThreadBatch: 2500 responses give batches of 1001,
    // 1001 and 498.
    for (std::size_t first = 0; first < responses.size(); first += kMaxThreadBatch) {
        SearchThreads batch;
        const std::size_t last = std::min(responses.size(), first + kMaxThreadBatch);
        for (std::size_t i = first; i < last; ++i) {
            // Once maximum is reached, the whole call returns and no further response is started.
            if (results.GetNumConnections() >= maximum) return;
            const NetworkResponse& response = responses[i];
            // Connection types that are not threaded are opened inline on this thread.
            if (!OpenSequence::IsThreaded(response.GetConnectionType())) {
                OpenResponse(request, response, results);
                continue;
            }
            try {
                batch.Start(results, [this, &request, &response, &results] {
                    OpenResponse(request, response, results);
                });
            } catch (const boost::thread_resource_error&) {
                // A thread that cannot be created ends the current batch; the next batch is still
                // tried.
                break;  // the rest of this batch is skipped
            }
        }
    }
}

void NetworkOpener::OpenResponse(const NetworkRequest& request, const NetworkResponse& response,
                                 RequestResults& results) {
    NetworkStateManager& state = sequence_.NetworkState();
    const OpenAdapter& adapter = request.request.adapter;
    try {
        ConnectionPtr connection;
        // If results already hold a connection to this IP whose protocol the adapter accepts,
        // nothing is done. Otherwise a second link in the other protocol is opened and given the
        // existing link's attributes.
        if (ConnectionPtr held = results.GetConnectionMatch(response.address.ip)) {
            if (adapter.IsProtocolMatch(held->GetProtocol())) return;
            connection = NewNetworkConnection(held, request, response);
        } else if (GetInitProtocol(request, response) == ZRN_Protocol::TCP) {
            connection = TCPOpen(request, response, results);
        } else {
            connection = UDPOpen(request, response, results);
        }
        if (!connection) {
            state.NotifyOfFailure(response.address);
            return;
        }
        state.NotifyOfSuccess(response.address, connection);

        // After a UDP initialization, when TCP is wanted, a TCP link without init takes the UDP
        // link's attributes and type and replaces it. If TCP fails, the UDP link is kept when UDP
        // is allowed. When UDP is not allowed, the device is reported as an error and counted as a
        // failure.
        if (connection->GetProtocol() == ZRN_Protocol::UDP &&
            DeviceUtilities::ProtocolIncludesTCP(request.protocol)) {
            ConnectionPtr tcp;
            // The default error applies when TCPOpenSansInit returns null without throwing.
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

        // A connection the adapter does not accept is not added, though its success was already
        // reported to the state manager.
        if (OpenMatch::IsOpenMatch(adapter, *connection)) {
            // The learned device type is fed back to the state manager only when the connection's
            // port equals the response's port.
            if (connection->GetPort() == response.address.port) {
                NetworkResponse known = response;
                known.deviceType = connection->GetDevAttributes().GetDeviceType();
                state.NotifyOfNetworkResponse(known);
            }
            results.AddConnection(connection);
        }
    } catch (int code) {
        // An address from a file or the caller is not reported, but a remembered address that
        // stopped answering must still gather its failed days, or it would never expire.
        if (!response.discovered) {
            state.NotifyOfFailure(response.address);
            return;
        }
        results.AddErrorByInitFailure(code, "Error while opening network device",
                                      RequestResults::CreateNetworkDeviceHintsJson(
                                          response, GetInitProtocol(request, response)));
        state.NotifyOfFailure(response.address);
    }
}

// Opens with a fresh user handle and no init, then initializes with hints built for UDP. Returns
// null when initialization fails.
NetworkOpener::ConnectionPtr NetworkOpener::UDPOpen(const NetworkRequest& request,
                                                    const NetworkResponse& response,
                                                    RequestResults& results) {
    const int handle = sequence_.NewUserHandle();
    ConnectionPtr connection = sequence_.Steps().network->UDPOpenSansInit(
        response.deviceType, response.address.ip, response.address.port, request.openTimeoutMs,
        handle);
    const Json::Value hints =
        RequestResults::CreateNetworkDeviceHintsJson(response, ZRN_Protocol::UDP);
    if (!sequence_.InitializeConnection(response.deviceType, true, GetInitTimeout(response),
                                        connection, hints, results))
        return nullptr;
    return connection;
}

NetworkOpener::ConnectionPtr NetworkOpener::NewNetworkConnection(const ConnectionPtr& old,
                                                                 const NetworkRequest& request,
                                                                 const NetworkResponse& response) {
    const OpenAdapter& adapter = request.request.adapter;
    const int handle = sequence_.NewUserHandle();
    ConnectionPtr fresh;
    // The new link uses the protocol the old one lacks. An old UDP link gets a TCP link on the
    // adapter's port, or on the default TCP port when that is deferred. An old TCP link gets a UDP
    // link on the response's port.
    if (old->GetProtocol() == ZRN_Protocol::UDP) {
        const int port = adapter.IsPortOrPipeDeferred() ? ZRN_DEFAULT_TCP_PORT : adapter.GetPort();
        fresh = TCPOpenSansInit(response.address.ip, port, request.openTimeoutMs, handle);
    } else {
        fresh = sequence_.Steps().network->UDPOpenSansInit(
            old->GetDevAttributes().GetDeviceType(), response.address.ip, response.address.port,
            request.openTimeoutMs, handle);
    }
    // The fresh link is not initialized; it takes the old link's attributes and connection type
    // instead.
    fresh->GetMutableDevAttributes().Clone(old->GetDevAttributes());
    fresh->SetConnectionType(old->GetConnectionType());
    return fresh;
}

NetworkOpener::ConnectionPtr NetworkOpener::TCPOpen(const NetworkRequest& request,
                                                    const NetworkResponse& response,
                                                    RequestResults& results) {
    const OpenAdapter& adapter = request.request.adapter;
    // A deferred port or pipe falls back to the default TCP port.
    const int port = adapter.IsPortOrPipeDeferred() ? ZRN_DEFAULT_TCP_PORT : adapter.GetPort();
    const int handle = sequence_.NewUserHandle();
    ConnectionPtr connection =
        TCPOpenSansInit(response.address.ip, port, request.openTimeoutMs, handle);
    const Json::Value hints =
        RequestResults::CreateNetworkDeviceHintsJson(response, GetInitProtocol(request, response));
    if (!sequence_.InitializeConnection(response.deviceType, true, GetInitTimeout(response),
                                        connection, hints, results))
        return nullptr;
    ZrnLog(ZRN_TRACE,
           "Opened lowlevel TCP connection to IP address " +
               connection->GetUserFriendlyIdentifier() + ", device type " +
               DeviceUtilities::GetHumanString(connection->GetDevAttributes().GetDeviceType()),
           handle);
    return connection;
}

// Every TCP open passes through here, so a stale disconnected link to the same endpoint is closed
// first.
NetworkOpener::ConnectionPtr NetworkOpener::TCPOpenSansInit(int32_t ip, int port, int timeoutMs,
                                                            int userHandle) {
    CloseDisconnectedTCP(ip, port);
    return sequence_.Steps().network->TCPOpenSansInit(ip, port, timeoutMs, userHandle);
}

void NetworkOpener::CloseDisconnectedTCP(int32_t ip, int port) {
    // The registry lock is held only while listing.
    for (const auto& device : sequence_.Registry().Snapshot()) {
        std::shared_ptr<Connection> connection = device->GetConnection();
        if (connection->GetProtocol() != ZRN_Protocol::TCP || connection->GetIdentifier() != ip ||
            connection->GetPort() != port ||
            connection->GetState() != ZRN_DeviceState::DISCONNECTED)
            continue;
        // The connection is checked out around the close. An int thrown by closing is ignored, so
        // the remaining devices are still examined.
        connection->CheckOut();
        try {
            connection->CloseAnyConnections();
        } catch (int) {
        }
        connection->CheckIn();
    }
}
