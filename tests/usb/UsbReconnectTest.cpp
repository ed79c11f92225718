// A USB device unplugged and plugged back in, again and again: each return is found on the
// bus (at a new address) by the reconnect thread, the old handle works, the callback runs once
// per return with that handle, and nothing opened by a cycle outlives it. Unplugging one
// device does not hold up calls to another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "UsbLab.h"
#include "nix/ZRUSB.h"

namespace zrntest {
namespace {

constexpr uint32_t kSerialA = 470012345;
constexpr uint32_t kSerialB = 440067890;
constexpr int kSerial = 60028;

std::atomic<int> gCallbacks{0};
std::atomic<int> gCallbackHandle{0};
void CountCallback(int handle) {
    gCallbackHandle.store(handle);
    gCallbacks.fetch_add(1);
}

bool WaitForCallbacks(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gCallbacks.load() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class UsbReconnect : public UsbTest {};

TEST_F(UsbReconnect, ReplugCyclesKeepTheHandleAndLeaveNothingOpen) {
    Lab({{7, kSerialA}, {4, kSerialB}});
    SetConfig(ZRN_AUTO_RECONNECT_WAIT_MS, 20);
    int lost = 0;
    int other = 0;
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &lost), 0);
    ASSERT_EQ(ZRN_Open(ZRN_dtK4, ZRN_ctUSB, "ANY", &other), 0);
    ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(lost, &CountCallback), 0);
    gCallbacks.store(0);
    double value = 0;
    std::vector<int> descriptors;
    constexpr int kCycles = 15;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        lab_->Bus().Unplug(0);
        ASSERT_EQ(ZRN_eReadAddress(lost, kSerial, ZRN_UINT32, &value), ZRNE_RECONNECT_FAILED)
            << "cycle " << cycle;
        EXPECT_EQ(ZRN_eReadAddress(other, kSerial, ZRN_UINT32, &value), 0);
        EXPECT_EQ(static_cast<uint32_t>(value), kSerialB);
        lab_->Bus().Replug(0);
        ASSERT_TRUE(WaitForCallbacks(cycle + 1)) << "cycle " << cycle;
        EXPECT_EQ(gCallbackHandle.load(), lost);
        ASSERT_EQ(ZRN_eReadAddress(lost, kSerial, ZRN_UINT32, &value), 0) << "cycle " << cycle;
        EXPECT_EQ(static_cast<uint32_t>(value), kSerialA);
        if (cycle == 0) descriptors = OpenDescriptors();  // the reconnect thread runs now
    }
    EXPECT_EQ(gCallbacks.load(), kCycles);
    // The emulator keeps a socket of its own for every plug-in; what the library opens are
    // device files, of which only the current plug-in's may be new.
    std::vector<std::string> files;
    for (const std::string& d : NewDescriptors(descriptors))
        if (d.rfind("socket:", 0) != 0) files.push_back(d);
    EXPECT_LE(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(ZRUSB_GetOpenDeviceCount(), 2);
    ASSERT_EQ(ZRN_Close(lost), 0);
    ASSERT_EQ(ZRN_Close(other), 0);
    EXPECT_EQ(ZRUSB_GetOpenDeviceCount(), 0);
}

// Two devices of one type: the one unplugged comes back after the other in the bus's order, so
// the other now sits at the position the returning one had at open; the returning one is
// still found and taken back by its own handle.
TEST_F(UsbReconnect, OneOfTwoDevicesOfATypeComesBack) {
    constexpr uint32_t kSerialC = 470054321;
    Lab({{7, kSerialA}, {7, kSerialC}});
    SetConfig(ZRN_AUTO_RECONNECT_WAIT_MS, 20);
    for (size_t lostSlot : {0, 1}) {
        SCOPED_TRACE("unplugged slot " + std::to_string(lostSlot));
        const uint32_t lostSerial = lostSlot == 0 ? kSerialA : kSerialC;
        const uint32_t otherSerial = lostSlot == 0 ? kSerialC : kSerialA;
        int lost = 0;
        int other = 0;
        ASSERT_EQ(ZRN_OpenS("K7", "USB", std::to_string(lostSerial).c_str(), &lost), 0);
        ASSERT_EQ(ZRN_OpenS("K7", "USB", std::to_string(otherSerial).c_str(), &other), 0);
        ASSERT_EQ(ZRUSB_GetOpenDeviceCount(), 2);
        ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(lost, &CountCallback), 0);
        gCallbacks.store(0);
        double value = 0;
        for (int cycle = 0; cycle < 3; ++cycle) {
            lab_->Bus().Unplug(lostSlot);
            ASSERT_EQ(ZRN_eReadAddress(lost, kSerial, ZRN_UINT32, &value), ZRNE_RECONNECT_FAILED);
            lab_->Bus().Replug(lostSlot);
            ASSERT_TRUE(WaitForCallbacks(cycle + 1)) << "cycle " << cycle;
            ASSERT_EQ(ZRN_eReadAddress(lost, kSerial, ZRN_UINT32, &value), 0) << "cycle " << cycle;
            EXPECT_EQ(static_cast<uint32_t>(value), lostSerial);
            ASSERT_EQ(ZRN_eReadAddress(other, kSerial, ZRN_UINT32, &value), 0);
            EXPECT_EQ(static_cast<uint32_t>(value), otherSerial);
        }
        EXPECT_EQ(ZRUSB_GetOpenDeviceCount(), 2);
        ASSERT_EQ(ZRN_CloseAll(), 0);
    }
}

// Closed while it is unplugged and waiting: the close returns, and the device plugged back
// in is not taken by the closed handle (it can be opened afresh).
TEST_F(UsbReconnect, CloseWhileUnplugged) {
    Lab({{7, kSerialA}});
    SetConfig(ZRN_AUTO_RECONNECT_WAIT_MS, 20);
    int handle = 0;
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &handle), 0);
    ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, &CountCallback), 0);
    gCallbacks.store(0);
    lab_->Bus().Unplug(0);
    double value = 0;
    ASSERT_EQ(ZRN_eReadAddress(handle, kSerial, ZRN_UINT32, &value), ZRNE_RECONNECT_FAILED);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(ZRN_Close(handle), 0);
    lab_->Bus().Replug(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(gCallbacks.load(), 0);
    EXPECT_EQ(ZRN_eReadAddress(handle, kSerial, ZRN_UINT32, &value), ZRNE_INVALID_HANDLE);
    int again = 0;
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &again), 0);
    EXPECT_NE(again, handle);
    EXPECT_EQ(ZRN_eReadAddress(again, kSerial, ZRN_UINT32, &value), 0);
    EXPECT_EQ(static_cast<uint32_t>(value), kSerialA);
}

}  // namespace
}  // namespace zrntest
