/*
 * Recovers a TCP connection whose socket was marked broken, in two stages that the caller chooses
 * between with the Needs queries. PassiveReconnect keeps the socket and counts a drain read as
 * proof that the link is alive. ActiveReconnect first asks the device, over a separate UDP socket,
 * whether it still answers as the same device type. Only then does it drop the connection's
 * sockets and connect a new one, which it hands back. Each stage resets its own attempt counter
 * and clears the broken flag on success, so the counters measure only consecutive failures.
 */
#include "nix/NetworkReconnector.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "nix/TCPConnector.h"
#include "platform/PlatformFactory.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/Connection.h"
#include "transports/DiscoveryPacket.h"

namespace {
constexpr int kDrainBytes = 1040;
constexpr int kDrainTimeoutMs = 10;
constexpr float kK7PassiveFirmwareLimit = 1.0148f;
}  // namespace

NetworkReconnector::~NetworkReconnector() {
    ClosePending();
}

bool NetworkReconnector::PassiveReconnect() {
    // Counted before trying, so a failed drain leaves the count raised for NeedsActiveReconnect.
    ++passiveAttempts_;
    unsigned char drained[kDrainBytes];
    int received = 0;
    bool ok = false;
    try {
        connection_->ReadBytes(drained, kDrainBytes, &received, kDrainTimeoutMs);
        ok = true;
    } catch (int code) {
        // Stale data drained: the link carries bytes, so it is alive.
        ok = code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED && received > 0;
    }
    // A read that finishes without throwing also counts as proof; any thrown code other than the
    // short-read one, or a short read of zero bytes, means failure.
    if (ok) {
        passiveAttempts_.store(0);
        NotifySocketIsOk();
    }
    return ok;
}

bool NetworkReconnector::NeedsActiveReconnect() const {
    if (!IsSocketBroken()) return false;
    // Example: the fourth failed passive attempt makes the count 4, and from then on an active
    // reconnect is required.
    if (passiveAttempts_.load() > 3) return true;
    const DevAttributes& attributes = connection_->GetDevAttributes();
    return attributes.GetDeviceType() == ZRN_dtK7 &&
           attributes.GetFirmware() > kK7PassiveFirmwareLimit;
}

bool NetworkReconnector::NeedsSearchReconnect() const {
    // True once two active attempts in a row have failed, because a success resets the count to 0.
    return activeAttempts_.load() > 1;
}

bool NetworkReconnector::ActiveReconnect(int* newSocket) {
    ++activeAttempts_;
    const int timeoutMs = static_cast<int>(
        LibraryConfigurations::GetInstance()->GetInt(ZRN_ETHERNET_OPEN_TIMEOUT_MS));
    // A failed probe returns before anything is closed, so the old connection stays as it was.
    if (!ProbeConnectivity(timeoutMs)) return false;

    connection_->CloseAnyConnections();
    // A socket left pending by an earlier attempt is reused: no new connect is started, and only
    // the wait below is repeated.
    if (pendingSocket_ < 0) {
        int started = -1;
        bool connected;
        try {
            connected = TCPConnector::StartConnectionWithConnect(
                connection_->GetUserFriendlyIdentifier(), connection_->GetPort(), timeoutMs,
                &started, 0);
        } catch (int) {
            pendingSocket_ = -1;
            return false;
        }
        // A connect that has not finished yet is kept here, so the wait below, or a later call,
        // can complete it.
        pendingSocket_ = started;
        if (connected) {
            *newSocket = pendingSocket_;
            pendingSocket_ = -1;
            activeAttempts_.store(0);
            NotifySocketIsOk();
            return true;
        }
    }
    // A non-zero result counts as failure, and the pending socket is closed so that the next
    // attempt starts a fresh connect.
    if (TCPConnector::ListenWithSelect(pendingSocket_, timeoutMs) != 0) {
        ClosePending();
        return false;
    }
    *newSocket = pendingSocket_;
    pendingSocket_ = -1;
    activeAttempts_.store(0);
    NotifySocketIsOk();
    return true;
}

void NetworkReconnector::ClosePending() {
    if (pendingSocket_ >= 0) TCPConnector::CloseTCPConnection(pendingSocket_);
    pendingSocket_ = -1;
}

bool NetworkReconnector::ProbeConnectivity(int timeoutMs) {
    const int port =
        DeviceUtilities::GetDefaultNetworkPort(ZRN_Protocol::UDP, connection_->GetConnectionType());
    probeSocket_ = PlatformFactory::GetPlatform()->OpenUDPSocket();
    // The probe socket is closed on every way out, a thrown code included.
    struct Closer {
        int& fd;
        ~Closer() {
            TCPConnector::CloseTCPConnection(fd);
            fd = -1;
        }
    } closer{probeSocket_};

    unsigned char request[DiscoveryPacket::kRequestBytes];
    DiscoveryPacket::BuildProductIDCommand(request);
    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_port = htons(static_cast<uint16_t>(port));
    // The identifier is put into s_addr without byte-order conversion, so it is used in the order
    // in which it is held.
    device.sin_addr.s_addr = static_cast<in_addr_t>(connection_->GetIdentifier());
    if (::sendto(probeSocket_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&device),
                 sizeof device) != static_cast<ssize_t>(sizeof request)) {
        ZrnLog(ZRN_ERROR, std::string("UDP sendto failed with errno: ") + std::strerror(errno),
               connection_->GetUserHandle());
        return false;
    }

    pollfd p{probeSocket_, POLLIN, 0};
    int ready;
    do {
        // A negative time-out is clamped to 0, which makes poll return at once instead of waiting
        // without limit.
        ready = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        std::fprintf(stderr, "select in ReceiveUDPResponse: %s\n", std::strerror(errno));
        throw ZRNE_SOCKET_ERROR;
    }
    if (ready == 0) return false;

    unsigned char response[100];
    ssize_t got = ::recv(probeSocket_, response, sizeof response, MSG_DONTWAIT);
    // Only an answer of exactly kResponseBytes is accepted; a failed read or any other length
    // means no contact.
    if (got != DiscoveryPacket::kResponseBytes) return false;
    if (DiscoveryPacket::IsErrorResponse(response)) return false;
    return DiscoveryPacket::GetDeviceTypeFromResponse(response) ==
           connection_->GetDevAttributes().GetDeviceType();
}
