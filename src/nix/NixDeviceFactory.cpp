#include "nix/NixDeviceFactory.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/ConnectionRequest.h"
#include "core/NetworkRequest.h"
#include "core/OpenAdapter.h"
#include "core/RequestResults.h"
#include "core/ZRNDev.h"
#include "nix/NixSignalHandlers.h"
#include "nix/NixTCPConnection.h"
#include "nix/TCPConnector.h"
#include "services/Logger.h"

namespace {
// How long the signal thread lets the log write the FATAL line before the process ends.
constexpr auto kLogFlushTimeout = std::chrono::seconds(2);
}  // namespace

NixDeviceFactory::NixDeviceFactory() {
    NixSignalHandlers::Install([this](int signal) { AsyncHandleSignal(signal); });
}

NixDeviceFactory::~NixDeviceFactory() {
    NixSignalHandlers::Uninstall();
}

void NixDeviceFactory::AsyncHandleSignal(int signal) {
    if (signalHandled_.exchange(true)) return;
    try {
        ForceCloseAll();
    } catch (...) {
    }
    ZrnLogf(ZRN_FATAL, 0, "Caught signal: %d, all devices have been closed", signal);
    try {
        Logger::GetLogger()->Flush(kLogFlushTimeout);
    } catch (...) {
    }
    if (::kill(::getpid(), signal) != 0)
        std::fprintf(stderr, "Could not send signal %d to self process %d, kill failed with: %d\n",
                     signal, static_cast<int>(::getpid()), errno);
}

void NixDeviceFactory::OpenAllUSBHelper(ZRN_DeviceType, const ConnectionRequest&, RequestResults&) {
    // The USB transport plugs in here: it opens every device of the type not yet open,
    // loads its attributes and adds the ones that match the request.
}

void NixDeviceFactory::CloseDisconnectedTCP(int32_t ip, int port) {
    std::vector<DevicePtr> devices;
    InternalGetRegisteredDevices(devices);  // the registry lock is held only while listing
    for (const DevicePtr& device : devices) {
        std::shared_ptr<Connection> connection = device->GetConnection();
        if (connection->GetProtocol() != ZRN_Protocol::TCP || connection->GetIdentifier() != ip ||
            connection->GetPort() != port ||
            connection->GetState() != ZRN_DeviceState::DISCONNECTED)
            continue;
        connection->CheckOut();
        try {
            connection->CloseAnyConnections();
        } catch (int) {
        }
        connection->CheckIn();
    }
}

DeviceFactory::ConnectionPtr NixDeviceFactory::TCPOpenSansInit(int32_t ip, int port, int timeoutMs,
                                                               int userHandle) {
    CloseDisconnectedTCP(ip, port);
    const std::string host = DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(ip));
    const int socket = TCPConnector::OpenTCPConnection(host, port, timeoutMs, 0);
    try {
        return std::make_shared<NixTCPConnection>(ZRN_ConnectionType::NETWORK, port,
                                                  ZRN_DeviceState::CONNECTED, ip,
                                                  LowLevelHandle(socket), userHandle);
    } catch (...) {
        TCPConnector::CloseTCPConnection(socket);
        throw;
    }
}

DeviceFactory::ConnectionPtr NixDeviceFactory::TCPOpen(const NetworkRequest& request,
                                                       const NetworkResponse& response,
                                                       RequestResults& results) {
    const OpenAdapter& adapter = request.request.adapter;
    const int port = adapter.IsPortOrPipeDeferred() ? ZRN_DEFAULT_TCP_PORT : adapter.GetPort();
    int handle;
    {
        RegistryLock lock = LockRegistry();
        handle = GenerateUserHandle(lock);
    }
    ConnectionPtr connection =
        TCPOpenSansInit(response.address.ip, port, request.openTimeoutMs, handle);
    const Json::Value hints =
        RequestResults::CreateNetworkDeviceHintsJson(response, GetInitProtocol(request, response));
    if (!InitializeConnection(response.deviceType, true, GetInitTimeout(response), connection,
                              hints, results))
        return nullptr;
    ZrnLog(ZRN_TRACE,
           "Opened lowlevel TCP connection to IP address " +
               connection->GetUserFriendlyIdentifier() + ", device type " +
               DeviceUtilities::GetHumanString(connection->GetDevAttributes().GetDeviceType()),
           handle);
    return connection;
}
