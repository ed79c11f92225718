// Register calls over USB against a simulated K7: every family of call, requests split to the
// 64-byte USB packet (the device refuses larger ones over USB), raw packets, and the device's
// own errors retrieved through its error record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UsbLab.h"

namespace zrntest {
namespace {

constexpr int kScratch = 56000;    // SCRATCH0..7, UINT32
constexpr int kDac0 = 1000;        // FLOAT32
constexpr int kUserBytes = 56100;  // BYTE buffer
constexpr int kName = 60500;       // STRING
constexpr int kSerial = 60028;     // UINT32, read-only

class UsbRegisters : public UsbTest {
  protected:
    void SetUp() override {
        UsbTest::SetUp();
        if (IsSkipped()) return;
        Lab({7});
        ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &handle_), 0);
    }
    int handle_ = 0;
};

TEST_F(UsbRegisters, ValuesArraysNamesBytesAndStrings) {
    ASSERT_EQ(ZRN_eWriteAddress(handle_, kDac0, ZRN_FLOAT32, 2.5), 0);
    double value = 0;
    ASSERT_EQ(ZRN_eReadAddress(handle_, kDac0, ZRN_FLOAT32, &value), 0);
    EXPECT_EQ(value, 2.5);
    ASSERT_EQ(ZRN_eReadAddress(handle_, kSerial, ZRN_UINT32, &value), 0);
    EXPECT_EQ(static_cast<uint32_t>(value), lab_->Serial(0));

    std::vector<double> written = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ZRN_WriteValues(handle_, kScratch, ZRN_UINT32, 8, written.data()), 0);
    std::vector<double> read(8, 0);
    ASSERT_EQ(ZRN_ReadValues(handle_, kScratch, ZRN_UINT32, 8, read.data()), 0);
    EXPECT_EQ(read, written);

    const char* names[] = {"SCRATCH0", "SCRATCH1", "DAC1"};
    const double byName[] = {5, 6, 0.5};
    int errorAddress = -1;
    ASSERT_EQ(ZRN_eWriteNames(handle_, 3, names, byName, &errorAddress), 0);
    double readByName[3] = {};
    ASSERT_EQ(ZRN_eReadNames(handle_, 3, names, readByName, &errorAddress), 0);
    EXPECT_EQ(std::vector<double>(readByName, readByName + 3),
              std::vector<double>(byName, byName + 3));

    // 300 bytes of a buffer register: several packets of at most 64 bytes each.
    std::vector<char> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    ASSERT_EQ(ZRN_eWriteAddressByteArray(handle_, kUserBytes, 300, bytes.data(), &errorAddress), 0);
    std::vector<char> bytesRead(300, 0);
    ASSERT_EQ(ZRN_eReadAddressByteArray(handle_, kUserBytes, 300, bytesRead.data(), &errorAddress),
              0);
    EXPECT_EQ(bytesRead, bytes);

    ASSERT_EQ(ZRN_eWriteAddressString(handle_, kName, "bench K7 on USB"), 0);
    char name[ZRN_STRING_MAX_SIZE] = {};
    ASSERT_EQ(ZRN_eReadAddressString(handle_, kName, name), 0);
    EXPECT_STREQ(name, "bench K7 on USB");
}

// Packets are sent as they stand (no padding) and answered on the response endpoint.
TEST_F(UsbRegisters, RawPackets) {
    ASSERT_EQ(ZRN_eWriteAddress(handle_, kScratch, ZRN_UINT32, 0x01020304), 0);
    unsigned char request[] = {0x12, 0x34, 0, 0, 0, 6, 1, 76, 0, 0xDA, 0xC0, 2};
    ASSERT_EQ(ZRN_WriteRaw(handle_, request, sizeof request), 0);
    unsigned char response[12] = {};
    ASSERT_EQ(ZRN_ReadRaw(handle_, response, sizeof response), 0);
    const unsigned char expected[] = {0x12, 0x34, 0, 0, 0, 6, 1, 76, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(response, expected, sizeof expected), 0);
}

TEST_F(UsbRegisters, DeviceErrorsAreRetrievedEndToEnd) {
    lab_->Command(0, "fault device-error 56002 2381 exception=3 usb");
    double value = 0;
    EXPECT_EQ(ZRN_eReadAddress(handle_, kScratch + 2, ZRN_UINT32, &value), 2381);
    const int addresses[] = {kScratch, kScratch + 2};
    const int types[] = {ZRN_UINT32, ZRN_UINT32};
    double values[2] = {0, 0};
    int errorAddress = -1;
    EXPECT_EQ(ZRN_eReadAddresses(handle_, 2, addresses, types, values, &errorAddress), 2381);
    EXPECT_EQ(errorAddress, kScratch + 2);
    // A fault for another transport leaves USB alone.
    lab_->Command(0, "clear");
    lab_->Command(0, "fault device-error 56002 2381 exception=3 tcp");
    EXPECT_EQ(ZRN_eReadAddress(handle_, kScratch + 2, ZRN_UINT32, &value), 0);
}

}  // namespace
}  // namespace zrntest
