#pragma once
// Reads what a freshly opened device is before it is registered: exact model, whether a
// network device sits on Ethernet or WiFi, the largest packet it accepts on this link, its
// serial number, firmware and name. Every read is one Feedback request on this connection
// alone; the read log says which read succeeded with what and which one failed.
#include <memory>
#include <string>

#include <json/value.h>

#include "base/DeviceCodes.h"

class Connection;
class DevAttributes;

// Thrown by LoadAttributes when a device that is not one of the unsupported older models
// failed to load: the read log tells which read failed.
struct AttributeLoadFailure {
    int code;  // the failing read's code
    Json::Value readLog;
};

class DeviceAttributeLoader {
  public:
    // Register addresses of the attributes.
    static constexpr int kProductID = 65000;
    static constexpr int kConnectionType = 49600;
    static constexpr int kPacketSizeUSB = 49900;
    static constexpr int kPacketSizeEthernet = 49910;
    static constexpr int kPacketSizeWiFi = 49920;
    static constexpr int kSerialNumber = 60028;
    static constexpr int kFirmware = 60004;
    static constexpr int kName = 60500;

    // deviceType: the type the device was found as (-1 when not known); initTimeoutMs: the
    // send/receive time-out of every read, 0 for the connection type's configured one.
    DeviceAttributeLoader(ZRN_DeviceType deviceType, int initTimeoutMs,
                          std::shared_ptr<Connection> connection);

    // Runs every step. Throws 1243, 1246 or 1249 when a device of type 3, 6 or 9 fails, an
    // AttributeLoadFailure for any other device.
    void LoadAttributes();
    const Json::Value& GetReadLog() const { return readLog_; }

    // The packet size to assume before the device says: 64 on USB or for models other than
    // K4, K7 and K8; otherwise 1040 on Ethernet and 500 on WiFi or a link not yet known.
    static int ProvisionalPacketMaxBytes(ZRN_DeviceType type, ZRN_ConnectionType connectionType);

  private:
    void RunSteps();
    void LoadDeviceType();
    void LoadConnectionType();
    void LoadPacketSize();
    void LoadSerialNumber();
    void LoadFirmware();
    void LoadName();
    void SetPacketMaxima(int packetMaxBytes);

    // One Feedback read of `registers` registers at `address` into out (2 * registers bytes).
    // Counts the step; a failure is logged and thrown.
    void Read(int address, int registers, unsigned char* out);
    void LogSuccess(int address, const Json::Value& value);
    void LogFailure(int address, int code);

    int initTimeoutMs_;
    Json::Value readLog_{Json::objectValue};
    std::shared_ptr<Connection> connection_;
    int stepCounter_ = 0;
    DevAttributes& attributes_;
};
