// A device that answers short, too long, with another transaction ID or not at all: a precise
// code within the configured time-out, no transfer left behind, and the next call works once
// the device is healthy again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "UsbLab.h"
#include "nix/ZRUSB.h"

namespace zrntest {
namespace {

constexpr int kScratch = 56000;

class UsbFaults : public UsbTest {
  protected:
    void SetUp() override {
        UsbTest::SetUp();
        if (IsSkipped()) return;
        Lab({7});
        SetConfig(ZRN_USB_SEND_RECEIVE_TIMEOUT_MS, 300);
        SetConfig(ZRN_AUTO_RECONNECT_WAIT_MS, 50);
        ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &handle_), 0);
        ASSERT_EQ(ZRN_eWriteAddress(handle_, kScratch, ZRN_UINT32, 1234), 0);
    }
    // Reads SCRATCH0 until it answers (bounded); true when it did, with the value checked.
    bool Recovers() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            double value = 0;
            if (ZRN_eReadAddress(handle_, kScratch, ZRN_UINT32, &value) == 0) return value == 1234;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int handle_ = 0;
};

// A fault on one exchange is recovered by the one recovery attempt (the device is opened
// afresh); a lasting one fails with the code of what went wrong.
TEST_F(UsbFaults, BadAnswersGiveACodeAndTheDeviceRecovers) {
    struct {
        const char* fault;
        int lasting;  // code while the fault lasts
    } cases[] = {
        {"silent", ZRNE_RECONNECT_FAILED},  // the search afresh finds no answering device
        {"short 3", ZRNE_RECONNECT_FAILED},
        {"long 5", ZRNE_RECONNECT_FAILED},
        {"foreign-tid", ZRNE_TRANSACTION_ID_ERR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        double value = 0;
        lab_->Command(0, std::string("fault ") + c.fault + " once usb");
        EXPECT_EQ(ZRN_eReadAddress(handle_, kScratch, ZRN_UINT32, &value), 0);
        EXPECT_EQ(value, 1234);

        lab_->Command(0, std::string("fault ") + c.fault + " always usb");
        EXPECT_EQ(ZRN_eReadAddress(handle_, kScratch, ZRN_UINT32, &value), c.lasting);
        lab_->Command(0, "clear");
        EXPECT_TRUE(Recovers());
    }
    EXPECT_EQ(ZRUSB_GetOpenDeviceCount(), 1);
}

// Raw reads have no recovery: nothing to read is 1263 after the time-out.
TEST_F(UsbFaults, RawReadWithNothingToRead) {
    unsigned char response[12] = {};
    EXPECT_EQ(ZRN_ReadRaw(handle_, response, sizeof response), ZRNE_NO_RESPONSE_BYTES_RECEIVED);
    lab_->Command(0, "fault silent once usb");
    unsigned char request[] = {0x12, 0x34, 0, 0, 0, 6, 1, 76, 0, 0xDA, 0xC0, 2};
    ASSERT_EQ(ZRN_WriteRaw(handle_, request, sizeof request), 0);
    EXPECT_EQ(ZRN_ReadRaw(handle_, response, sizeof response), ZRNE_NO_RESPONSE_BYTES_RECEIVED);
    // The time-out left nothing behind: the next exchange gets its own answer.
    ASSERT_EQ(ZRN_WriteRaw(handle_, request, sizeof request), 0);
    ASSERT_EQ(ZRN_ReadRaw(handle_, response, sizeof response), 0);
    EXPECT_EQ(response[11], 0xD2);  // 1234 = 0x04D2
}

}  // namespace
}  // namespace zrntest
