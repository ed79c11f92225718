#pragma once
// One open transport to one device: moves raw bytes and carries the identity of the device it
// reaches. Transports implement the byte operations; the pipeline never writes here directly
// but through a short-lived curated connection that decorates packets.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/DevAttributes.h"
#include "base/DeviceCodes.h"
#include "transports/DeviceFacts.h"
#include "transports/LowLevelHandle.h"

class AutoResponseConnection;

// Cache-line aligned for the same reason as the device object: its locks change on every request.
class alignas(64) Connection {
  public:
    using PreWriteDelays = std::deque<std::chrono::steady_clock::time_point>;

    Connection(ZRN_ConnectionType connectionType, ZRN_Protocol protocol, int port,
               ZRN_DeviceState state, int32_t identifier, LowLevelHandle lowLevelHandle,
               int userHandle);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    virtual ~Connection();

    // True in state CLOSED or DISCONNECTED.
    virtual bool IsDisconnected() const;
    // Releases the transport in an orderly way; harmless when already closed.
    virtual void CloseAnyConnections() = 0;
    // Releases the transport at once, without waiting for other users.
    virtual void AbortAnyConnections() = 0;
    // Sends exactly count bytes or throws (1261 nothing sent, 1262 partly sent).
    virtual void WriteBytes(const unsigned char* bytes, int count, int timeoutMs) = 0;
    // Receives exactly count bytes or throws (1263 nothing, 1264 another count); *received
    // is valid on return and on 1264.
    virtual void ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) = 0;
    // Receives count bytes as they arrive, without framing (raw access); codes as ReadBytes.
    // Links whose ReadBytes does not frame need not override it.
    virtual void ReadRawBytes(unsigned char* bytes, int count, int* received, int timeoutMs) {
        ReadBytes(bytes, count, received, timeoutMs);
    }
    virtual void InitialFlushIfNeeded(ZRN_DeviceType type) = 0;
    virtual bool PassiveReconnect() = 0;
    virtual bool ActiveReconnect() = 0;
    virtual bool NeedsActiveReconnect() = 0;
    virtual bool NeedsSearchReconnect() = 0;
    virtual int GetUSBMaxPacketSize() = 0;
    // The connection a device pushes its stream on when the transport carries it itself (USB:
    // the stream endpoint of this device; self is this connection, kept alive by the stream).
    // Null for transports whose stream has a connection of its own (TCP: the stream port).
    virtual std::unique_ptr<AutoResponseConnection> CreateStreamConnection(
        const std::shared_ptr<Connection>& self, ZRN_DeviceType type);

    int32_t GetIdentifier() const { return identifier_; }
    ZRN_ConnectionType GetConnectionType() const { return connectionType_; }
    ZRN_Protocol GetProtocol() const { return protocol_; }
    int GetPort() const { return port_; }
    int GetUserHandle() const { return userHandle_.load(std::memory_order_relaxed); }
    const LowLevelHandle& GetLowlevelHandle() const { return lowLevelHandle_; }
    ZRN_DeviceState GetState() const { return state_.load(std::memory_order_acquire); }
    bool GetUserLevelCommError() const { return userLevelCommError_.load(); }
    const DevAttributes& GetDevAttributes() const { return *attributes_; }
    DevAttributes& GetMutableDevAttributes() { return *attributes_; }
    bool IsConnected() const { return connected_.load(); }

    void SetConnectionType(ZRN_ConnectionType type) { connectionType_ = type; }
    void SetLowlevelHandle(LowLevelHandle handle) { lowLevelHandle_ = handle; }
    void SetUserHandle(int handle) { userHandle_.store(handle, std::memory_order_relaxed); }
    void SetState(ZRN_DeviceState state) { state_.store(state, std::memory_order_release); }
    void SetUserLevelCommError(bool set) { userLevelCommError_.store(set); }
    void SetIdentifier(int32_t identifier) { identifier_ = identifier; }
    void SetPort(int port) { port_ = port; }

    // Dotted IPv4 for network links, the USB position in decimal for USB.
    std::string GetUserFriendlyIdentifier() const;
    // The IPv4 address in host byte order; 0 for USB.
    uint32_t GetNativeEndianIPAddress() const;
    // Public connection-type code of this link (never 11); 1221 for an unusable pair.
    int GetAPIConnectionType() const;
    static int GetAPIConnectionType(ZRN_ConnectionType type, ZRN_Protocol protocol);
    bool SupportsFeedback() const { return attributes_->SupportsFeedback(); }
    // The device facts a request works with, taken now.
    DeviceFacts GetDeviceFacts() const;
    bool NeedsPaddedZeros() const;

    // Serialises whole request/response exchanges on this link.
    void CheckOut() { checkOutMutex_.lock(); }
    void CheckIn() { checkOutMutex_.unlock(); }

    void SetPreWriteDelays(PreWriteDelays delays);

    // Same device over the same link: identifier, serial number, device type, connection
    // type, protocol and port.
    bool operator==(const Connection& other) const;
    bool operator!=(const Connection& other) const { return !(*this == other); }

  protected:
    // For transports, at the start of each write: sleeps until the first pending pre-write
    // instant (if any) and consumes it.
    void WaitForPreWriteDelay();
    void SetConnected(bool connected) { connected_.store(connected); }

  private:
    int32_t identifier_;
    ZRN_ConnectionType connectionType_;
    ZRN_Protocol protocol_;
    int port_;
    std::atomic<int> userHandle_;
    std::atomic<ZRN_DeviceState> state_;
    std::atomic<bool> userLevelCommError_{false};
    std::mutex checkOutMutex_;
    std::mutex preWriteDelaysMutex_;
    PreWriteDelays preWriteDelays_;
    LowLevelHandle lowLevelHandle_;
    std::atomic<bool> connected_{true};
    std::unique_ptr<DevAttributes> attributes_;
};
