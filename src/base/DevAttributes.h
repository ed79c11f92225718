#pragma once
// What a device told the library about itself when it was opened: exact model, name, serial
// number, firmware and packet limits. Filled before the connection is registered and only
// read afterwards.
#include <string>

#include "base/DeviceCodes.h"

class DevAttributes {
  public:
    static constexpr int kMaxNameLength = 49;

    DevAttributes() = default;
    DevAttributes(const DevAttributes&) = delete;
    DevAttributes& operator=(const DevAttributes&) = delete;
    virtual ~DevAttributes() = default;

    virtual int GetPacketMaxNumBytes() const { return packetMaxNumBytes_; }
    virtual int GetUserMaxNumBytes() const { return userMaxNumBytes_; }
    virtual void SetPacketMaxNumBytes(int bytes) { packetMaxNumBytes_ = bytes; }
    virtual void SetUserMaxNumBytes(int bytes) { userMaxNumBytes_ = bytes; }

    void SetDeviceType(ZRN_DeviceType type) { deviceType_ = type; }
    ZRN_DeviceType GetDeviceType() const { return deviceType_; }
    void SetFirmware(float firmware) { firmware_ = firmware; }
    float GetFirmware() const { return firmware_; }
    // Keeps at most 49 characters.
    void SetName(const char* name);
    const std::string& GetName() const { return name_; }
    void SetSerialNumber(int serial) { serialNumber_ = serial; }
    int GetSerialNumber() const { return serialNumber_; }
    void SetHasAttributesLoaded(bool loaded) { loaded_ = loaded; }
    bool HasAttributesLoaded() const { return loaded_; }
    int GetFamily() const;          // 1222 when the type has no family
    bool SupportsFeedback() const;  // 1267 for an unrecognised type
    void Clone(const DevAttributes& other);

  private:
    ZRN_DeviceType deviceType_ = ZRN_NULL_DEV_TYPE;
    std::string name_;
    int serialNumber_ = 0;
    float firmware_ = 0.0f;
    int userMaxNumBytes_ = 62;
    int packetMaxNumBytes_ = 62;
    bool loaded_ = false;
};
