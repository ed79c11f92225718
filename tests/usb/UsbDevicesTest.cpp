// Several devices on the bus: the position among devices of one type, the serial number and
// the name select one; a device held elsewhere is reported as claimed; an unplugged device
// fails its call with a code, keeps its handle, and is found again once plugged back.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "UsbLab.h"
#include "nix/ZRUSB.h"

namespace zrntest {
namespace {

constexpr uint32_t kSerialA = 470012345;
constexpr uint32_t kSerialB = 470067890;
constexpr int kSerial = 60028;

class UsbDevices : public UsbTest {};

int SerialOf(int handle) {
    int serial = 0;
    EXPECT_EQ(ZRN_GetHandleInfo(handle, nullptr, nullptr, &serial, nullptr, nullptr, nullptr), 0);
    return serial;
}

TEST_F(UsbDevices, PositionCountsOnlyDevicesOfTheType) {
    Lab({{7, kSerialA, "alpha"}, {4}, {7, kSerialB, "beta"}});
    EXPECT_EQ(ZRUSB_GetDevCount(ZRN_dtK7), 2);
    EXPECT_EQ(ZRUSB_GetDevCount(ZRN_dtK4), 1);
    EXPECT_EQ(ZRUSB_GetDevCount(ZRN_dtK8), 0);
    libusb_device_handle* handle = nullptr;
    EXPECT_EQ(ZRUSB_OpenDevice(3, ZRN_dtK7, &handle), -5);  // not found: only two K7s
    ASSERT_EQ(ZRUSB_OpenDevice(2, ZRN_dtK7, &handle), 0);
    EXPECT_EQ(ZRUSB_GetOpenDeviceCount(), 1);
    EXPECT_EQ(ZRUSB_CloseDevice(handle), 0);

    // Each open of "any K7" takes the next position not yet open, until none is left.
    int first = 0, second = 0, third = 0;
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &first), 0);
    // Opened again while the first is open: reused, not the second device.
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &second), 0);
    EXPECT_EQ(second, first);
    ASSERT_EQ(ZRN_OpenS("K7", "USB",
                        std::to_string(SerialOf(first) == static_cast<int>(kSerialA) ? kSerialB
                                                                                     : kSerialA)
                            .c_str(),
                        &second),
              0);
    EXPECT_NE(second, first);
    EXPECT_EQ(std::set<int>({SerialOf(first), SerialOf(second)}),
              std::set<int>({static_cast<int>(kSerialA), static_cast<int>(kSerialB)}));
    EXPECT_EQ(ZRN_Open(ZRN_dtK4, ZRN_ctUSB, "ANY", &third), 0);
}

TEST_F(UsbDevices, BySerialNumberAndByName) {
    Lab({{7, kSerialA, "alpha"}, {7, kSerialB, "beta"}});
    struct {
        const char* identifier;
        uint32_t serial;
    } cases[] = {
        {"470012345", kSerialA}, {"470067890", kSerialB}, {"alpha", kSerialA}, {"beta", kSerialB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        int handle = 0;
        ASSERT_EQ(ZRN_OpenS("K7", "USB", c.identifier, &handle), 0);
        double serial = 0;
        ASSERT_EQ(ZRN_eReadAddress(handle, kSerial, ZRN_UINT32, &serial), 0);
        EXPECT_EQ(static_cast<uint32_t>(serial), c.serial);
        ASSERT_EQ(ZRN_Close(handle), 0);
    }
    int handle = 0;
    EXPECT_EQ(ZRN_OpenS("K7", "USB", "gamma", &handle), ZRNE_DEVICE_NOT_FOUND);
    EXPECT_EQ(ZRN_OpenS("K7", "USB", "470000001", &handle), ZRNE_DEVICE_NOT_FOUND);
    // Devices opened and found not to match were given back.
    EXPECT_EQ(ZRUSB_GetOpenDeviceCount(), 0);
}

TEST_F(UsbDevices, ClaimedElsewhere) {
    Lab({7});
    lab_->Bus().RefuseClaims(0, true);
    int handle = 0;
    EXPECT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &handle),
              ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS);
    lab_->Bus().RefuseClaims(0, false);

    // Held by another user of libusb in this process: the same.
    libusb_device_handle* held = nullptr;
    ASSERT_EQ(ZRUSB_OpenDevice(1, ZRN_dtK7, &held), 0);
    EXPECT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &handle),
              ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS);
    ASSERT_EQ(ZRUSB_CloseDevice(held), 0);
    EXPECT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &handle), 0);
}

// Polls a read until it succeeds (bounded); true when it did.
bool ReadsAgain(int handle, double* value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ZRN_eReadAddress(handle, kSerial, ZRN_UINT32, value) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(UsbDevices, UnplugDuringACallThenPlugBackIn) {
    Lab({{7, kSerialA}});
    SetConfig(ZRN_AUTO_RECONNECT_WAIT_MS, 50);
    int handle = 0;
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &handle), 0);

    // The answer is held back; the device goes while the call waits for it.
    lab_->Command(0, "fault delay 3000 once usb");
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lab_->Bus().Unplug(0);
    });
    double value = 0;
    EXPECT_EQ(ZRN_eReadAddress(handle, kSerial, ZRN_UINT32, &value), ZRNE_RECONNECT_FAILED);
    unplug.join();
    EXPECT_EQ(ZRN_eReadAddress(handle, kSerial, ZRN_UINT32, &value), ZRNE_RECONNECT_FAILED);
    // The handle survives the loss of its device.
    EXPECT_EQ(SerialOf(handle), static_cast<int>(kSerialA));

    lab_->Bus().Replug(0);
    ASSERT_TRUE(ReadsAgain(handle, &value));
    EXPECT_EQ(static_cast<uint32_t>(value), kSerialA);
    ASSERT_EQ(ZRN_Close(handle), 0);
    EXPECT_EQ(ZRUSB_GetOpenDeviceCount(), 0);
}

}  // namespace
}  // namespace zrntest
