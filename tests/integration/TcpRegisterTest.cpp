// Every register call by address over TCP against a simulated K7: values written come back
// when read, through each call, with the device's own errors returned as codes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TcpTestSupport.h"

namespace zrntest {
namespace {

// Each address below is used with the one data type shown beside it, since the calls that take a
// type need it to know the value's size and encoding.
constexpr int kScratch = 56000;       // SCRATCH0..7, UINT32, read-write
constexpr int kDac0 = 1000;           // FLOAT32
constexpr int kClockOffset = 61530;   // INT32
constexpr int kDio0Direction = 2100;  // UINT16
constexpr int kUserBytes = 56100;     // BYTE buffer
constexpr int kName = 60500;          // STRING
constexpr int kSerial = 60028;        // UINT32, read-only

// Each test gets a fresh simulated K7 and a handle opened over TCP to its first device; TearDown
// closes every handle the library holds, so no handle carries over to the next test.
class TcpRegisters : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallShippedConstants();
        sim_ = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--type", "K7"});
        ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, Identifier(sim_->First()).c_str(), &handle_), 0);
    }
    void TearDown() override { ZRN_CloseAll(); }

    std::unique_ptr<SimulatorProcess> sim_;
    int handle_ = 0;
};

// Each case writes a value and reads it back with the same type, so a mistake in encoding or
// decoding shows as a mismatch.
TEST_F(TcpRegisters, SingleValuesOfEveryNumericType) {
    struct {
        int address, type;
        double value;
    } cases[] = {
        {kDio0Direction, ZRN_UINT16, 1},
        {kScratch, ZRN_UINT32, 4000000000.0},
        {kClockOffset, ZRN_INT32, -123456},
        {kDac0, ZRN_FLOAT32, 2.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_EQ(ZRN_eWriteAddress(handle_, c.address, c.type, c.value), 0);
        double read = -1;
        ASSERT_EQ(ZRN_eReadAddress(handle_, c.address, c.type, &read), 0);
        EXPECT_EQ(read, c.value);
    }
    double serial = 0;
    // The serial number is read-only, so it is compared with the value the simulator reports
    // instead of a written one; the cast drops the double back to the device's 32-bit integer.
    ASSERT_EQ(ZRN_eReadAddress(handle_, kSerial, ZRN_UINT32, &serial), 0);
    EXPECT_EQ(static_cast<uint32_t>(serial), sim_->First().serial);
}

// Covers the multi-value calls: eight consecutive values, an array call that reports a failing
// address, a mixed request and scattered addresses.
TEST_F(TcpRegisters, ConsecutiveValuesAndFrames) {
    std::vector<double> written = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ZRN_WriteValues(handle_, kScratch, ZRN_UINT32, 8, written.data()), 0);
    std::vector<double> read(8, 0);
    ASSERT_EQ(ZRN_ReadValues(handle_, kScratch, ZRN_UINT32, 8, read.data()), 0);
    EXPECT_EQ(read, written);

    int errorAddress = -1;
    std::vector<double> array = {10, 20, 30, 40};
    ASSERT_EQ(
        ZRN_eWriteAddressArray(handle_, kScratch + 8, ZRN_UINT32, 4, array.data(), &errorAddress),
        0);
    std::vector<double> arrayRead(4, 0);
    ASSERT_EQ(ZRN_eReadAddressArray(handle_, kScratch + 8, ZRN_UINT32, 4, arrayRead.data(),
                                    &errorAddress),
              0);
    EXPECT_EQ(arrayRead, array);

    // One request of mixed frames: write, then read back, and read another register.
    const int addresses[] = {kScratch, kScratch, kDac0};
    const int types[] = {ZRN_UINT32, ZRN_UINT32, ZRN_FLOAT32};
    const int writes[] = {ZRN_WRITE, ZRN_READ, ZRN_READ};
    int counts[] = {1, 1, 1};
    double values[] = {77, 0, -1};
    // DAC0 gets a known value first, and values[2] starts at -1, so a third frame that never
    // filled its slot would fail the check on 1.25.
    ASSERT_EQ(ZRN_eWriteAddress(handle_, kDac0, ZRN_FLOAT32, 1.25), 0);
    ASSERT_EQ(ZRN_eAddresses(handle_, 3, addresses, types, writes, counts, values, &errorAddress),
              0);
    EXPECT_EQ(values[1], 77);
    EXPECT_EQ(values[2], 1.25);

    const int several[] = {kScratch + 1, kScratch + 3};
    const int severalTypes[] = {ZRN_UINT32, ZRN_UINT32};
    const double severalValues[] = {111, 333};
    ASSERT_EQ(ZRN_eWriteAddresses(handle_, 2, several, severalTypes, severalValues, &errorAddress),
              0);
    double severalRead[2] = {0, 0};
    ASSERT_EQ(ZRN_eReadAddresses(handle_, 2, several, severalTypes, severalRead, &errorAddress), 0);
    EXPECT_EQ(severalRead[0], 111);
    EXPECT_EQ(severalRead[1], 333);
}

TEST_F(TcpRegisters, BytesAndStrings) {
    std::vector<char> bytes(300);
    // The cast wraps each value into a byte, so the 300 bytes aren't all distinct: i = 40 gives
    // 280, which is stored as 24.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    int errorAddress = -1;
    // 300 bytes of a buffer register take several packets, all at the same address.
    ASSERT_EQ(ZRN_eWriteAddressByteArray(handle_, kUserBytes, 300, bytes.data(), &errorAddress), 0);
    std::vector<char> read(300, 0);
    ASSERT_EQ(ZRN_eReadAddressByteArray(handle_, kUserBytes, 300, read.data(), &errorAddress), 0);
    EXPECT_EQ(read, bytes);

    ASSERT_EQ(ZRN_eWriteAddressString(handle_, kName, "bench K7 #3"), 0);
    char name[ZRN_STRING_MAX_SIZE] = {};
    ASSERT_EQ(ZRN_eReadAddressString(handle_, kName, name), 0);
    EXPECT_STREQ(name, "bench K7 #3");
    // The longest string fills a ZRN_STRING_MAX_SIZE buffer exactly, zero included.
    const std::string longest(ZRN_STRING_MAX_SIZE - 1, 'q');
    ASSERT_EQ(ZRN_eWriteAddressString(handle_, kName, longest.c_str()), 0);
    char guarded[ZRN_STRING_MAX_SIZE + 1];
    // The buffer is one byte larger and filled with 'G', so the check on its last byte catches a
    // read that writes past ZRN_STRING_MAX_SIZE bytes.
    std::memset(guarded, 'G', sizeof guarded);
    ASSERT_EQ(ZRN_eReadAddressString(handle_, kName, guarded), 0);
    EXPECT_EQ(std::string(guarded), longest);
    EXPECT_EQ(guarded[ZRN_STRING_MAX_SIZE], 'G');
    // One character more than the longest string is refused with ZRNE_INVALID_LENGTH.
    EXPECT_EQ(ZRN_eWriteAddressString(handle_, kName, (longest + "q").c_str()),
              ZRNE_INVALID_LENGTH);
}

TEST_F(TcpRegisters, RawFeedbackAndRawBytes) {
    // One Feedback command built by the caller: read SCRATCH0 (2 registers).
    ASSERT_EQ(ZRN_eWriteAddress(handle_, kScratch, ZRN_UINT32, 0x01020304), 0);
    const int addresses[] = {kScratch};
    const int types[] = {ZRN_UINT32};
    const int writes[] = {ZRN_READ};
    int counts[] = {1};
    double values[] = {0};
    int numFrames = 1;
    unsigned char packet[64] = {};
    ASSERT_EQ(ZRN_AddressesToMBFB(64, addresses, types, writes, counts, values, &numFrames, packet),
              0);
    int errorAddress = -1;
    // After the call, packet holds the answer: bytes 8 and 11 are the first and last bytes of
    // 0x01020304, at the same positions as in the raw answer `expected` below.
    ASSERT_EQ(ZRN_MBFBComm(handle_, 1, packet, &errorAddress), 0);
    EXPECT_EQ(packet[7], 76);
    EXPECT_EQ(packet[8], 1);
    EXPECT_EQ(packet[11], 4);

    // The same request as raw bytes (transaction identifier 0x1234) and its raw answer.
    unsigned char request[] = {0x12, 0x34, 0, 0, 0, 6, 1, 76, 0, 0xDA, 0xC0, 2};
    ASSERT_EQ(ZRN_WriteRaw(handle_, request, sizeof request), 0);
    // 12 bytes is the length of one answer, equal to sizeof expected.
    unsigned char response[12] = {};
    ASSERT_EQ(ZRN_ReadRaw(handle_, response, sizeof response), 0);
    const unsigned char expected[] = {0x12, 0x34, 0, 0, 0, 6, 1, 76, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(response, expected, sizeof expected), 0);

    // Raw reads are not framed: two answers come back in one read of both, and a read of
    // fewer bytes than an answer takes just those.
    ASSERT_EQ(ZRN_WriteRaw(handle_, request, sizeof request), 0);
    ASSERT_EQ(ZRN_WriteRaw(handle_, request, sizeof request), 0);
    unsigned char both[24] = {};
    ASSERT_EQ(ZRN_ReadRaw(handle_, both, sizeof both), 0);
    EXPECT_EQ(std::memcmp(both, expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(both + 12, expected, sizeof expected), 0);
    ASSERT_EQ(ZRN_WriteRaw(handle_, request, sizeof request), 0);
    unsigned char head[4] = {};
    ASSERT_EQ(ZRN_ReadRaw(handle_, head, sizeof head), 0);
    // Only the first four bytes of the answer are compared, because that is all this read asked
    // for.
    EXPECT_EQ(std::memcmp(head, expected, sizeof head), 0);
}

TEST_F(TcpRegisters, CallsByName) {
    ASSERT_EQ(ZRN_eWriteName(handle_, "SCRATCH3", 99), 0);
    double value = 0;
    ASSERT_EQ(ZRN_eReadName(handle_, "SCRATCH3", &value), 0);
    EXPECT_EQ(value, 99);
    // An unknown name fails with ZRNE_INVALID_NAME.
    EXPECT_EQ(ZRN_eReadName(handle_, "NO_SUCH_REGISTER", &value), ZRNE_INVALID_NAME);

    const char* names[] = {"SCRATCH0", "SCRATCH1", "DAC1"};
    const double written[] = {5, 6, 0.5};
    int errorAddress = -1;
    ASSERT_EQ(ZRN_eWriteNames(handle_, 3, names, written, &errorAddress), 0);
    double read[3] = {};
    ASSERT_EQ(ZRN_eReadNames(handle_, 3, names, read, &errorAddress), 0);
    EXPECT_EQ(read[0], 5);
    EXPECT_EQ(read[1], 6);
    EXPECT_EQ(read[2], 0.5);

    const int writes[] = {ZRN_WRITE, ZRN_READ};
    const char* mixed[] = {"SCRATCH4", "SCRATCH4"};
    int counts[] = {1, 1};
    double values[] = {44, 0};
    // As with addresses, the write frame comes before the read frame, so values[1] receives the 44
    // written in the same call.
    ASSERT_EQ(ZRN_eNames(handle_, 2, mixed, writes, counts, values, &errorAddress), 0);
    EXPECT_EQ(values[1], 44);

    const double array[] = {1, 2, 3};
    ASSERT_EQ(ZRN_eWriteNameArray(handle_, "SCRATCH5", 3, array, &errorAddress), 0);
    double arrayRead[3] = {};
    ASSERT_EQ(ZRN_eReadNameArray(handle_, "SCRATCH5", 3, arrayRead, &errorAddress), 0);
    EXPECT_EQ(arrayRead[2], 3);

    // The literal has eleven bytes, zero included, but only ten are written; the read buffer has
    // no terminator, so it is compared as a string of exactly ten bytes.
    const char bytes[] = "0123456789";
    ASSERT_EQ(ZRN_eWriteNameByteArray(handle_, "USER_BYTES", 10, bytes, &errorAddress), 0);
    char bytesRead[10] = {};
    ASSERT_EQ(ZRN_eReadNameByteArray(handle_, "USER_BYTES", 10, bytesRead, &errorAddress), 0);
    EXPECT_EQ(std::string(bytesRead, 10), "0123456789");

    ASSERT_EQ(ZRN_eWriteNameString(handle_, "UNIT_NAME", "by name"), 0);
    char name[ZRN_STRING_MAX_SIZE] = {};
    ASSERT_EQ(ZRN_eReadNameString(handle_, "UNIT_NAME", name), 0);
    EXPECT_STREQ(name, "by name");
}

// A device error is fetched from the device's error record: its own code, and the address it
// names; an illegal-address exception is confirmed as 1202; other exceptions are 1200 + code.
TEST_F(TcpRegisters, DeviceErrorsAreRetrievedEndToEnd) {
    // The simulator is told to fail reads of 56002 (kScratch + 2) with device error 2381 and
    // exception 3; the call returns 2381, the device's own code.
    ASSERT_EQ(sim_->Command("fault device-error 56002 2381 exception=3"), "ok");
    double value = 0;
    EXPECT_EQ(ZRN_eReadAddress(handle_, kScratch + 2, ZRN_UINT32, &value), 2381);
    const int addresses[] = {kScratch, kScratch + 2};
    const int types[] = {ZRN_UINT32, ZRN_UINT32};
    double values[2] = {0, 0};
    int errorAddress = -1;
    // In a two-address read, errorAddress names the failing second address, not the first.
    EXPECT_EQ(ZRN_eReadAddresses(handle_, 2, addresses, types, values, &errorAddress), 2381);
    EXPECT_EQ(errorAddress, kScratch + 2);

    // Each scenario clears the earlier fault first, so only the newly set fault is in effect.
    ASSERT_EQ(sim_->Command("clear"), "ok 1");
    ASSERT_EQ(sim_->Command("fault device-error 56004 2390 exception=2"), "ok");
    errorAddress = -1;
    EXPECT_EQ(ZRN_eReadAddressArray(handle_, kScratch + 4, ZRN_UINT32, 1, values, &errorAddress),
              ZRNE_MBE2_ILLEGAL_DATA_ADDRESS);
    EXPECT_EQ(errorAddress, kScratch + 4);

    ASSERT_EQ(sim_->Command("clear"), "ok 1");
    ASSERT_EQ(sim_->Command("fault device-error 56006 2390 exception=4"), "ok");
    EXPECT_EQ(ZRN_eReadAddress(handle_, kScratch + 6, ZRN_UINT32, &value),
              ZRNE_MBE4_SLAVE_DEVICE_FAILURE);

    // Writing a read-only register is refused by the device, and the link stays usable.
    ASSERT_EQ(sim_->Command("clear"), "ok 1");
    // Any code above 1200 is accepted here, because the test checks only that the device refused
    // the write; the read after it shows that the handle still works.
    EXPECT_GT(ZRN_eWriteAddress(handle_, kSerial, ZRN_UINT32, 1), 1200);
    EXPECT_EQ(ZRN_eReadAddress(handle_, kScratch, ZRN_UINT32, &value), 0);
}

}  // namespace
}  // namespace zrntest
