/*
 * Implements the device attribute methods that do more than get or set: a name setter that bounds
 * length, family and feedback answers derived from the stored device type, and a field-by-field
 * Clone standing in for the deleted copy operations.
 */
#include "base/DevAttributes.h"

#include <cstring>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"

void DevAttributes::SetName(const char* name) {
    if (!name) {
        name_.clear();
        return;
    }
    // strnlen stops at kMaxNameLength, so a 60-character name keeps its first 49 characters and
    // bytes past the 49th are never read.
    name_.assign(name, strnlen(name, kMaxNameLength));
}

int DevAttributes::GetFamily() const {
    return DeviceUtilities::GetDeviceFamilyForType(deviceType_);
}

bool DevAttributes::SupportsFeedback() const {
    switch (deviceType_) {
        case ZRN_dtK4:
        case ZRN_dtK7:
        case ZRN_dtK8:
            return true;
        case ZRN_dtR3:
        case ZRN_dtRX9:
        case ZRN_dtTALLY:
            return false;
        case ZRN_dtR6:
            return static_cast<double>(firmware_) >= 1.31;
        default:
            throw ZRNE_NOT_IMPLEMENTED;
    }
}

void DevAttributes::Clone(const DevAttributes& other) {
    deviceType_ = other.deviceType_;
    firmware_ = other.firmware_;
    name_ = other.name_;
    serialNumber_ = other.serialNumber_;
    SetUserMaxNumBytes(other.GetUserMaxNumBytes());
    SetPacketMaxNumBytes(other.GetPacketMaxNumBytes());
    loaded_ = other.loaded_;
}
