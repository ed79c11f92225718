// Simulated devices on an emulated USB bus, hosted in the test process: the library in the
// same process reaches them through unmodified libusb.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "Simulator.h"
#include "support/TestLibraryDir.h"

namespace zrntest {

// A device of the bus: model and identity.
struct UsbDeviceEntry {
    UsbDeviceEntry(int model, uint32_t serialNumber = 0, std::string deviceName = "")
        : type(model), serial(serialNumber), name(std::move(deviceName)) {}
    int type;
    uint32_t serial;   // 0: the simulator's default
    std::string name;  // empty: the simulator's default
};

class UsbLab {
  public:
    explicit UsbLab(const std::vector<UsbDeviceEntry>& devices);
    UsbLab(const UsbLab&) = delete;
    UsbLab& operator=(const UsbLab&) = delete;

    zrnsim::Simulator& Sim() { return *sim_; }
    zrnsim::UsbBus& Bus() { return *sim_->Usb(); }
    zrnsim::SimDevice& Device(size_t i) { return sim_->Device(i); }
    uint32_t Serial(size_t i) { return Device(i).Config().serial; }
    std::string Name(size_t i) { return Device(i).Config().name; }
    // A control command on one device ("fault silent always"); fails the test unless "ok".
    void Command(size_t i, const std::string& command);

  private:
    std::unique_ptr<zrnsim::Simulator> sim_;
};

// Skips the test (with the reason) where the USB emulation cannot run in this process.
#define ZRN_REQUIRE_USB_EMULATION()                                                    \
    do {                                                                               \
        if (!zrnsim::UsbBus::Available())                                              \
            GTEST_SKIP() << "USB emulation unavailable: the umockdev preload library " \
                            "is not active in this process";                           \
    } while (0)

// Base of the USB tests: the shipped constants, and a bus built by the test.
class UsbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZRN_REQUIRE_USB_EMULATION();
        InstallShippedConstants();
    }
    // Every device closes before the bus goes: a host that vanishes leaves calls unanswered.
    void TearDown() override {
        ZRN_CloseAll();
        lab_.reset();
    }
    UsbLab& Lab(const std::vector<UsbDeviceEntry>& devices) {
        lab_ = std::make_unique<UsbLab>(devices);
        return *lab_;
    }

    std::unique_ptr<UsbLab> lab_;
};

inline void SetConfig(const char* key, double value) {
    ASSERT_EQ(ZRN_WriteLibraryConfigS(key, value), 0) << key;
}

// The open descriptors of this process, by number.
std::vector<int> OpenDescriptors();

// Descriptors opened since `before` that are still open, after waiting (bounded) for them
// to go: the bus side of a device file in this process closes shortly after the host side.
// Wake-up descriptors of the emulator's own event loop are left out.
std::vector<std::string> NewDescriptors(const std::vector<int>& before);

}  // namespace zrntest
