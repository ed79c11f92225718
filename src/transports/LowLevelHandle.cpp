/*
 * Each accessor throws the error code when the mode differs, so printing an empty handle falls
 * through to GetAsPtr and throws rather than printing.
 */
#include "transports/LowLevelHandle.h"

#include "CorvaneM.h"

int LowLevelHandle::GetAsInt() const {
    if (mode_ != NUMBER) throw ZRNE_INVALID_HANDLE_MODE;
    return number_;
}

libusb_device_handle* LowLevelHandle::GetAsPtr() const {
    if (mode_ != USB) throw ZRNE_INVALID_HANDLE_MODE;
    return usb_;
}

std::ostream& operator<<(std::ostream& out, const LowLevelHandle& handle) {
    if (handle.GetMode() == LowLevelHandle::NUMBER) return out << handle.GetAsInt();
    return out << static_cast<const void*>(handle.GetAsPtr());
}
