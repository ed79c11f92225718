// A device that comes back at another address is found again by the reconnect thread's fresh
// search (a broadcast, so inside a network namespace of the test's own) and keeps its handle;
// with sticky serial on, a different device that appears there does not take the handle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "integration/TcpTestSupport.h"
#include "support/NetworkLab.h"
#include "support/NetworkNamespace.h"

namespace zrntest {
namespace {

constexpr int kSerialRegister = 60028;
constexpr uint32_t kSerial = 470055501;

std::atomic<int> gCallbacks{0};
void CountCallback(int) {
    gCallbacks.fetch_add(1);
}

void QuickReconnect() {
    UseShortTimeouts(300, 300);
    SetConfig(ZRN_LISTALL_TIMEOUT_MS_ETHERNET, 250);
    SetConfig(ZRN_LISTALL_TIMEOUT_MS_WIFI, 250);
    SetConfig(ZRN_AUTO_RECONNECT_WAIT_MS, 50);
}

std::unique_ptr<SimulatorProcess> DeviceAt(const std::string& address, uint32_t serial) {
    return std::make_unique<SimulatorProcess>(
        std::vector<std::string>{"--address", address, "--port", "502", "--stream-port", "none",
                                 "--type", "K7", "--serial", std::to_string(serial)},
        std::chrono::seconds(30));
}

bool ReadsSerialWithin(int handle, uint32_t serial, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        double value = 0;
        if (ZRN_eReadAddress(handle, kSerialRegister, ZRN_UINT32, &value) == 0)
            return static_cast<uint32_t>(value) == serial;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int AddressOf(int handle) {
    int ip = 0;
    EXPECT_EQ(ZRN_GetHandleInfo(handle, nullptr, nullptr, nullptr, &ip, nullptr, nullptr), 0);
    return ip;
}

TEST(ReconnectSearch, DeviceBackAtANewAddressKeepsItsHandle) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(1, {});
        const std::string before = lab.AddDeviceAddress(0, 10);
        const std::string after = lab.AddDeviceAddress(0, 20);
        InstallShippedConstants();
        QuickReconnect();
        auto sim = DeviceAt(before, kSerial);
        int handle = 0;
        ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctETHERNET, before.c_str(), &handle), 0);
        ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, &CountCallback), 0);

        sim.reset();
        double value = 0;
        EXPECT_EQ(ZRN_eReadAddress(handle, kSerialRegister, ZRN_UINT32, &value),
                  ZRNE_RECONNECT_FAILED);
        sim = DeviceAt(after, kSerial);
        ASSERT_TRUE(ReadsSerialWithin(handle, kSerial, std::chrono::seconds(20)));
        EXPECT_EQ(AddressOf(handle), NetworkLab::HostOrder(after));
        EXPECT_EQ(gCallbacks.load(), 1);
        EXPECT_EQ(ZRN_Close(handle), 0);
    });
}

TEST(ReconnectSearch, StickySerialKeepsAnotherDeviceFromTakingTheHandle) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(1, {});
        const std::string before = lab.AddDeviceAddress(0, 10);
        const std::string after = lab.AddDeviceAddress(0, 20);
        InstallShippedConstants();
        QuickReconnect();
        auto sim = DeviceAt(before, kSerial);
        // Opened as "any K7": a device of another serial number matches what was asked for.
        int handle = 0;
        ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctETHERNET, "ANY", &handle), 0);
        ASSERT_TRUE(ReadsSerialWithin(handle, kSerial, std::chrono::seconds(1)));
        sim.reset();
        double value = 0;
        EXPECT_EQ(ZRN_eReadAddress(handle, kSerialRegister, ZRN_UINT32, &value),
                  ZRNE_RECONNECT_FAILED);

        // Another K7 appears: several searches pass and the handle stays lost.
        sim = DeviceAt(after, kSerial + 1);
        EXPECT_FALSE(ReadsSerialWithin(handle, kSerial + 1, std::chrono::seconds(3)));
        // Without sticky serial any K7 may take it over.
        SetConfig(ZRN_AUTO_RECONNECT_STICKY_SERIAL, 0);
        EXPECT_TRUE(ReadsSerialWithin(handle, kSerial + 1, std::chrono::seconds(20)));
        EXPECT_EQ(AddressOf(handle), NetworkLab::HostOrder(after));
        EXPECT_EQ(ZRN_Close(handle), 0);
    });
}

}  // namespace
}  // namespace zrntest
