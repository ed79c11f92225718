// The USB front end: devices served as emulated USB devices on an emulated bus, beside the TCP
// and UDP front ends and calling the same device model. The bus lives in this process; a
// client process sees it when started with the environment that EnvironmentText() prints
// (the emulation intercepts the USB device files of that process).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zrnsim {

class SimDevice;
class UsbGadget;

class UsbBus {
  public:
    // Vendor ID of the family; the product ID is the device type.
    static constexpr int kVendorId = 0x0CD5;

    // Throws std::runtime_error when this process runs outside the emulation (the preload
    // library of the emulator is not loaded).
    UsbBus();
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // Whether the emulation can run in this process at all.
    static bool Available();

    // Plugs the device in as a new USB device; returns its slot (0, 1, ... in plug order).
    size_t Add(SimDevice& device);
    // Removes the device from the bus: transfers in flight end with "no device", every later
    // one fails, and it no longer appears in the device list. Harmless when already unplugged.
    void Unplug(size_t slot);
    // Plugs an unplugged device in again, at a new bus address.
    void Replug(size_t slot);
    bool IsPlugged(size_t slot) const;
    // While set, claiming the device's interface fails as for a device held elsewhere.
    void RefuseClaims(size_t slot, bool refuse);
    size_t Count() const { return gadgets_.size(); }
    // "bus 1 address N" of a plugged device.
    std::string Describe(size_t slot) const;

    // The emulation's directory, and the environment a client process needs.
    std::string Directory() const;
    std::string EnvironmentText() const;

  private:
    struct Slot;
    void Plug(Slot& slot);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<std::unique_ptr<Slot>> gadgets_;
};

}  // namespace zrnsim
