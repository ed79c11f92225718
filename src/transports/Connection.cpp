/*
 * Implements the transport-independent side of a device connection: identity formatting, the
 * mapping to public connection-type codes, a snapshot of device facts for one request, the
 * zero-padding rule, and a queue of pre-write instants consumed one per write. Subclasses supply
 * the byte I/O and reconnection. The state, user handle and connected flag are atomics so other
 * threads can read them while a request is running.
 */
#include "transports/Connection.h"

#include <sstream>
#include <thread>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "services/Logger.h"
#include "transports/AutoResponseConnection.h"

namespace {
std::string DescribeHandle(const LowLevelHandle& handle) {
    // An empty low-level handle prints as "none"; any other uses the handle's stream operator.
    if (handle.GetMode() == LowLevelHandle::EMPTY) return "none";
    std::ostringstream out;
    out << handle;
    return out.str();
}
}  // namespace

Connection::Connection(ZRN_ConnectionType connectionType, ZRN_Protocol protocol, int port,
                       ZRN_DeviceState state, int32_t identifier, LowLevelHandle lowLevelHandle,
                       int userHandle)
    : identifier_(identifier),
      connectionType_(connectionType),
      protocol_(protocol),
      port_(port),
      userHandle_(userHandle),
      state_(state),
      lowLevelHandle_(lowLevelHandle),
      attributes_(std::make_unique<DevAttributes>()) {
    // Logged only after every member is set, since GetUserFriendlyIdentifier reads connectionType_
    // and identifier_.
    ZrnLog(ZRN_TRACE,
           "Device constructor - connType: " + std::to_string(static_cast<int>(connectionType)) +
               ", identifier: " + GetUserFriendlyIdentifier() +
               ", lowlevel connection on handle: " + DescribeHandle(lowLevelHandle),
           userHandle);
}

Connection::~Connection() = default;

bool Connection::IsDisconnected() const {
    ZRN_DeviceState state = GetState();
    return state == ZRN_DeviceState::CLOSED || state == ZRN_DeviceState::DISCONNECTED;
}

std::string Connection::GetUserFriendlyIdentifier() const {
    // For non-USB links the identifier holds the IPv4 address in network byte order, which is why
    // GetNativeEndianIPAddress converts it to host order.
    if (connectionType_ == ZRN_ConnectionType::USB) return std::to_string(identifier_);
    return DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(identifier_));
}

uint32_t Connection::GetNativeEndianIPAddress() const {
    if (connectionType_ == ZRN_ConnectionType::USB) return 0;
    return DeviceUtilities::NetworkToHostOrder(static_cast<uint32_t>(identifier_));
}

int Connection::GetAPIConnectionType() const {
    return GetAPIConnectionType(connectionType_, protocol_);
}

// ANY maps to 0 and USB to 1 whatever the protocol; network types take a TCP base (NETWORK 2,
// ETHERNET 3, WIFI 4), plus 3 for UDP and plus 6 for protocol ANY. For example, WIFI with UDP
// gives 7 and ETHERNET with ANY gives 9; any other type or protocol throws ZRNE_UNKNOWN_ERROR.
int Connection::GetAPIConnectionType(ZRN_ConnectionType type, ZRN_Protocol protocol) {
    using CT = ZRN_ConnectionType;
    using PR = ZRN_Protocol;
    if (type == CT::ANY) return 0;
    if (type == CT::USB) return 1;
    int base;  // the TCP code of the network type
    switch (type) {
        case CT::NETWORK:
            base = 2;
            break;
        case CT::ETHERNET:
            base = 3;
            break;
        case CT::WIFI:
            base = 4;
            break;
        default:
            throw ZRNE_UNKNOWN_ERROR;
    }
    switch (protocol) {
        case PR::TCP:
        case PR::USB_OR_TCP:
            return base;
        case PR::UDP:
        case PR::USB_OR_UDP:
            return base + 3;
        case PR::ANY:
            return base + 6;
        default:
            throw ZRNE_UNKNOWN_ERROR;
    }
}

DeviceFacts Connection::GetDeviceFacts() const {
    // The values are copied at call time, so a request keeps the facts it started with even if the
    // attributes change later.
    DeviceFacts facts;
    facts.deviceType = attributes_->GetDeviceType();
    facts.packetMaxNumBytes = attributes_->GetPacketMaxNumBytes();
    facts.userMaxNumBytes = attributes_->GetUserMaxNumBytes();
    facts.userHandle = GetUserHandle();
    facts.connectionType = static_cast<int>(connectionType_);
    facts.firmware = attributes_->GetFirmware();
    return facts;
}

bool Connection::NeedsPaddedZeros() const {
    ZRN_DeviceType type = attributes_->GetDeviceType();
    // Explicitly listed device types decide first; of the rest, only older-family types need
    // padding, and only over USB.
    if (type == ZRN_ZERO_PADDED_DEV_TYPE) return true;
    if (type == ZRN_UNPADDED_DEV_TYPE || type == ZRN_DEMO_DEV_TYPE) return false;
    return DeviceUtilities::IsOlderFamilyDeviceType(type) &&
           connectionType_ == ZRN_ConnectionType::USB;
}

void Connection::SetPreWriteDelays(PreWriteDelays delays) {
    std::lock_guard<std::mutex> lock(preWriteDelaysMutex_);
    preWriteDelays_ = std::move(delays);
}

void Connection::WaitForPreWriteDelay() {
    // The front instant is removed under the mutex but slept on after releasing it, so
    // SetPreWriteDelays is never blocked by the sleep; an instant already past returns at once.
    std::chrono::steady_clock::time_point until;
    {
        std::lock_guard<std::mutex> lock(preWriteDelaysMutex_);
        if (preWriteDelays_.empty()) return;
        until = preWriteDelays_.front();
        preWriteDelays_.pop_front();
    }
    std::this_thread::sleep_until(until);
}

bool Connection::operator==(const Connection& other) const {
    // User handle, state and low-level handle are not compared, so the same device reopened under
    // another handle compares equal.
    const DevAttributes& mine = GetDevAttributes();
    const DevAttributes& theirs = other.GetDevAttributes();
    return identifier_ == other.identifier_ && mine.GetSerialNumber() == theirs.GetSerialNumber() &&
           mine.GetDeviceType() == theirs.GetDeviceType() &&
           connectionType_ == other.connectionType_ && protocol_ == other.protocol_ &&
           port_ == other.port_;
}

std::unique_ptr<AutoResponseConnection> Connection::CreateStreamConnection(
    const std::shared_ptr<Connection>&, ZRN_DeviceType) {
    return nullptr;
}
