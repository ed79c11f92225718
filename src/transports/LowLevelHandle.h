#pragma once
// Whatever the operating system or the USB library handed out for a connection: nothing, an
// integer (a socket, or the device's IPv4 address for UDP) or a USB device handle.
#include <ostream>

struct libusb_device_handle;

class LowLevelHandle {
  public:
    enum Mode { EMPTY = 0, NUMBER = 1, USB = 2 };

    LowLevelHandle() = default;
    explicit LowLevelHandle(int number) : mode_(NUMBER), number_(number) {}
    explicit LowLevelHandle(libusb_device_handle* usb) : mode_(USB), usb_(usb) {}

    int GetMode() const { return mode_; }
    int GetAsInt() const;                    // 1223 unless the mode is NUMBER
    libusb_device_handle* GetAsPtr() const;  // 1223 unless the mode is USB

  private:
    Mode mode_ = EMPTY;
    int number_ = 0;
    libusb_device_handle* usb_ = nullptr;
};

// Prints the number or the pointer; 1223 for an empty handle.
std::ostream& operator<<(std::ostream& out, const LowLevelHandle& handle);
