// The demo device end to end through the C interface: open, every read and write of the
// register family, handle information, raw access and close; and the argument checks that
// come before any device is used.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "support/TestLibraryDir.h"

namespace {

// Opens a demo device as a K7 over Ethernet; a failed open records a test failure but still
// returns -1, so later calls report errors instead of aborting the test.
int OpenDemo(const char* identifier = "ZRN_DEMO_MODE") {
    int handle = -1;
    EXPECT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctETHERNET, identifier, &handle), 0);
    return handle;
}

TEST(DemoDevice, OpensUnderAnyTypesWithNewHandles) {
    int a = OpenDemo();
    // "-2" also opens a demo device; HandleInfo below reports that value as the serial number.
    int b = OpenDemo("-2");
    int c = -1;
    EXPECT_EQ(ZRN_OpenS("ANY", "USB", "ZRN_DEMO_MODE", &c), 0);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    int d = -1;
    // A port suffix on an (ANY, ANY) demo open is refused as an overspecified port.
    EXPECT_EQ(ZRN_Open(ZRN_dtANY, ZRN_ctANY, "ZRN_DEMO_MODE:3", &d), ZRNE_OVERSPECIFIED_PORT);
    // An (ANY, ANY, ANY) open broadcasts: its 1314 is tested in a lab namespace (netns).
    EXPECT_EQ(ZRN_Open(ZRN_dtANY, ZRN_ctUSB, "ANY", &d), ZRNE_DEVICE_NOT_FOUND);
    // USB: a search that needs no network (an open by IP address would connect).
    EXPECT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "10.0.0.1", &d), ZRNE_DEVICE_NOT_FOUND);
    // Identifier and types are valid, so the null handle pointer alone decides this code; the next
    // line's device type "K9" is unparsable.
    EXPECT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctETHERNET, "-2", nullptr), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_OpenS("K9", "USB", "-2", &d), ZRNE_UNPARSABLE_DEVICE_TYPE);
}

TEST(DemoDevice, HandleInfo) {
    int h = -1;
    // "-2:3" over USB: the part before the colon becomes the serial and the part after it the
    // port, as the checks below show.
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "-2:3", &h), 0);
    // ip starts at 7 so the check that it becomes 0 proves the call writes it.
    int type = 0, connection = 0, serial = 0, ip = 7, port = 0, maxBytes = 0;
    ASSERT_EQ(ZRN_GetHandleInfo(h, &type, &connection, &serial, &ip, &port, &maxBytes), 0);
    // The demo reports device type -4 although it was opened as a K7, and a 56-byte packet
    // maximum.
    EXPECT_EQ(type, -4);
    EXPECT_EQ(connection, ZRN_ctUSB);
    EXPECT_EQ(serial, -2);
    EXPECT_EQ(ip, 0);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(maxBytes, 56);
    // Null out-pointers are skipped; only those given are filled.
    EXPECT_EQ(ZRN_GetHandleInfo(h, nullptr, nullptr, nullptr, nullptr, nullptr, &maxBytes), 0);
}

TEST(DemoDevice, ReadsGiveZeroAndWritesAreAccepted) {
    zrntest::InstallShippedConstants();
    int h = OpenDemo();
    // Each numeric type reads back 0 over the 123 sentinel, and the write of 9.5 does not change
    // later reads.
    for (int type : {ZRN_UINT16, ZRN_UINT32, ZRN_INT32, ZRN_FLOAT32}) {
        double value = 123.0;
        EXPECT_EQ(ZRN_eReadAddress(h, 1000, type, &value), 0) << type;
        EXPECT_EQ(value, 0.0) << type;
        EXPECT_EQ(ZRN_eWriteAddress(h, 1000, type, 9.5), 0) << type;
    }
    double value = 1;
    ASSERT_EQ(ZRN_eReadAddress(h, 1000, ZRN_FLOAT32, &value), 0);
    EXPECT_EQ(value, 0.0);

    std::vector<double> values(5, 7.0);
    // Count 2 writes only indexes 0 and 1; index 2 keeps its 7.0 sentinel, so no value beyond the
    // count is touched.
    EXPECT_EQ(ZRN_ReadValues(h, 1000, ZRN_FLOAT32, 2, values.data()), 0);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_EQ(values[1], 0.0);
    EXPECT_EQ(values[2], 7.0);
    EXPECT_EQ(ZRN_WriteValues(h, 1000, ZRN_UINT16, 5, values.data()), 0);

    // Four frames with counts 1, 1, 2 and 3 use seven slots of mixed: slot 1 belongs to the write
    // frame and keeps its 5, and the six read slots become 0, including the three bytes read at
    // 55100.
    const int addresses[] = {0, 2, 1000, 55100};
    const int types[] = {ZRN_FLOAT32, ZRN_FLOAT32, ZRN_UINT32, ZRN_BYTE};
    const int directions[] = {ZRN_READ, ZRN_WRITE, ZRN_READ, ZRN_READ};
    int counts[] = {1, 1, 2, 3};
    std::vector<double> mixed(7, 5.0);
    int errorAddress = -1;
    EXPECT_EQ(
        ZRN_eAddresses(h, 4, addresses, types, directions, counts, mixed.data(), &errorAddress), 0);
    EXPECT_EQ(mixed, (std::vector<double>{0, 5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(errorAddress, -1);  // untouched without a device error
    EXPECT_EQ(counts[3], 3);      // the caller's arrays are left alone

    std::vector<double> reads(2, 4.0);
    // The first two frames as plain reads and writes: both addresses read 0 over the 4.0
    // sentinels.
    EXPECT_EQ(ZRN_eReadAddresses(h, 2, addresses, types, reads.data(), &errorAddress), 0);
    EXPECT_EQ(reads, (std::vector<double>{0, 0}));
    EXPECT_EQ(ZRN_eWriteAddresses(h, 2, addresses, types, reads.data(), &errorAddress), 0);

    std::vector<double> array(100, 3.0);
    EXPECT_EQ(ZRN_eReadAddressArray(h, 2000, ZRN_UINT16, 100, array.data(), &errorAddress), 0);
    EXPECT_EQ(array, std::vector<double>(100, 0.0));
    EXPECT_EQ(ZRN_eWriteAddressArray(h, 2000, ZRN_FLOAT32, 100, array.data(), &errorAddress), 0);
    // A zero count is refused as an invalid parameter before the null values pointer could matter.
    EXPECT_EQ(ZRN_eReadAddressArray(h, 2000, ZRN_UINT16, 0, nullptr, &errorAddress),
              ZRNE_INVALID_PARAMETER);

    // An odd length of 33 bytes is read whole: every 'x' is replaced by a zero byte.
    char bytes[33];
    std::memset(bytes, 'x', sizeof bytes);
    EXPECT_EQ(ZRN_eReadAddressByteArray(h, 2000, 33, bytes, &errorAddress), 0);
    EXPECT_EQ(std::string(bytes, 33), std::string(33, '\0'));
    EXPECT_EQ(ZRN_eWriteAddressByteArray(h, 2000, 33, bytes, &errorAddress), 0);

    char text[ZRN_STRING_MAX_SIZE];
    std::memset(text, 'x', sizeof text);
    // The 'x'-filled buffer comes back as an empty string, so the read stores a terminator at the
    // start.
    EXPECT_EQ(ZRN_eReadAddressString(h, 60500, text), 0);
    EXPECT_STREQ(text, "");
    // 49 characters are accepted and 50 are refused with ZRNE_INVALID_LENGTH, 1269 in the
    // argument-check table.
    EXPECT_EQ(ZRN_eWriteAddressString(h, 60500, std::string(49, 'a').c_str()), 0);
    EXPECT_EQ(ZRN_eWriteAddressString(h, 60500, std::string(50, 'a').c_str()), ZRNE_INVALID_LENGTH);
}

TEST(DemoDevice, RawAccess) {
    int h = OpenDemo();
    unsigned char data[8] = {};
    // The demo connection prints one line per raw transfer; capturing stdout proves both calls
    // reached it before failing with ZRNE_UNKNOWN_ERROR.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZRN_WriteRaw(h, data, 8), ZRNE_UNKNOWN_ERROR);
    EXPECT_EQ(ZRN_ReadRaw(h, data, 8), ZRNE_UNKNOWN_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DemoUSBConnectionm WriteBytes\nDemoUSBConnectionm ReadBytes\n");

    // Two read frames (1 + 2 registers) and a write frame: 6 zero bytes, no header.
    const int addresses[] = {0, 1000, 2000};
    const int types[] = {ZRN_UINT16, ZRN_FLOAT32, ZRN_UINT16};
    const int writes[] = {ZRN_READ, ZRN_READ, ZRN_WRITE};
    int counts[] = {1, 1, 1};
    const double values[] = {0, 0, 5};
    int numFrames = 3;
    unsigned char packet[64];
    // Packs the three frames into packet so it can be sent as a single MBFBComm request.
    ASSERT_EQ(ZRN_AddressesToMBFB(64, addresses, types, writes, counts, values, &numFrames, packet),
              0);
    unsigned char expected[64];
    std::memcpy(expected, packet, sizeof packet);
    // The expected answer is the request with its first six bytes zeroed: the demo writes those
    // six and leaves every later byte as it was.
    std::memset(expected, 0, 6);
    int errorAddress = -1;
    EXPECT_EQ(ZRN_MBFBComm(h, 1, packet, &errorAddress), 0);
    EXPECT_EQ(std::memcmp(packet, expected, sizeof packet), 0);

    // Changing byte 7 makes the demo refuse the packet as not implemented; a null packet and a
    // null error address each give ZRNE_NULL_POINTER.
    packet[7] = 3;
    EXPECT_EQ(ZRN_MBFBComm(h, 1, packet, &errorAddress), ZRNE_NOT_IMPLEMENTED);
    EXPECT_EQ(ZRN_MBFBComm(h, 1, nullptr, &errorAddress), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_MBFBComm(h, 1, packet, nullptr), ZRNE_NULL_POINTER);
}

// Every call runs while the array is initialized, in order, and is compared afterwards with a raw
// code; the cases naming what comes first show the order of checks: count, then type, then handle,
// then null pointers.
TEST(DemoDevice, ArgumentChecksComeFirst) {
    int h = OpenDemo();
    double value = 0, values[4] = {};
    int errorAddress = 0, address = 0, type = ZRN_UINT16, direction = 0, count = 1;
    char text[ZRN_STRING_MAX_SIZE] = {};
    const std::string tooLong(50, 'z');
    struct {
        const char* what;
        int code, expected;
    } cases[] = {
        {"read BYTE", ZRN_eReadAddress(h, 0, ZRN_BYTE, &value), 1312},
        {"read STRING", ZRN_eReadAddress(h, 0, ZRN_STRING, &value), 1312},
        {"read UINT64", ZRN_eReadAddress(h, 0, ZRN_UINT64, &value), 1259},
        {"read type 5", ZRN_eReadAddress(h, 0, 5, &value), 1259},
        {"read null", ZRN_eReadAddress(h, 0, ZRN_UINT16, nullptr), 1272},
        {"write type -1", ZRN_eWriteAddress(h, 0, -1, 1.0), 1259},
        {"values count 0", ZRN_ReadValues(h, 0, ZRN_UINT16, 0, values), 1255},
        {"values count 0 before type", ZRN_WriteValues(h, 0, ZRN_BYTE, 0, values), 1255},
        {"values count -1 before handle", ZRN_ReadValues(999, 0, 0, -1, values), 1255},
        {"type before handle", ZRN_ReadValues(999, 0, ZRN_STRING, 1, values), 1312},
        {"frames null address",
         ZRN_eAddresses(h, 1, nullptr, &type, &direction, &count, values, &errorAddress), 1272},
        {"frames null error address",
         ZRN_eAddresses(h, 1, &address, &type, &direction, &count, values, nullptr), 1272},
        {"handle before null",
         ZRN_eAddresses(999, 1, nullptr, &type, &direction, &count, values, &errorAddress), 1224},
        {"frames 0",
         ZRN_eAddresses(h, 0, &address, &type, &direction, &count, values, &errorAddress), 1255},
        {"read frames 0", ZRN_eReadAddresses(h, 0, &address, &type, values, &errorAddress), 1255},
        {"write frames -3", ZRN_eWriteAddresses(h, -3, &address, &type, values, &errorAddress),
         1255},
        {"frame count 0",
         [&] {
             // Immediately invoked lambdas give one case its own bad frame value while the shared
             // address, type, direction and count stay valid: count 0 gives 1291, direction 2
             // gives 1252, type 7 gives 1259.
             int zero = 0;
             return ZRN_eAddresses(h, 1, &address, &type, &direction, &zero, values, &errorAddress);
         }(),
         1291},
        {"frame direction 2",
         [&] {
             int two = 2;
             return ZRN_eAddresses(h, 1, &address, &type, &two, &count, values, &errorAddress);
         }(),
         1252},
        {"frame type 7",
         [&] {
             int seven = 7;
             return ZRN_eAddresses(h, 1, &address, &seven, &direction, &count, values,
                                   &errorAddress);
         }(),
         1259},
        {"array type 7", ZRN_eReadAddressArray(h, 0, 7, 4, values, &errorAddress), 1259},
        {"array null error address", ZRN_eReadAddressArray(h, 0, 0, 4, values, nullptr), 1272},
        {"array null values", ZRN_eWriteAddressArray(h, 0, 0, 4, nullptr, &errorAddress), 1272},
        {"byte write null", ZRN_eWriteAddressByteArray(h, 0, 4, nullptr, &errorAddress), 1272},
        {"byte write null error", ZRN_eWriteAddressByteArray(h, 0, 4, text, nullptr), 1272},
        {"byte read null", ZRN_eReadAddressByteArray(h, 0, 4, nullptr, &errorAddress), 1272},
        {"string too long", ZRN_eWriteAddressString(h, 0, tooLong.c_str()), 1269},
        {"string null", ZRN_eWriteAddressString(h, 0, nullptr), 1272},
        {"string read null", ZRN_eReadAddressString(h, 0, nullptr), 1272},
        {"raw null", ZRN_WriteRaw(h, nullptr, 4), 1272},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
}

// After Close, every export that takes the handle returns 1224, a second Close included, whatever
// its other arguments.
TEST(DemoDevice, ClosedHandleGives1224Everywhere) {
    zrntest::InstallShippedConstants();
    int h = OpenDemo();
    ASSERT_EQ(ZRN_Close(h), 0);
    double value = 0, values[2] = {};
    int errorAddress = 0, address = 0, type = 0, direction = 0, count = 1, info = 0;
    char text[ZRN_STRING_MAX_SIZE] = {};
    unsigned char packet[16] = {0, 0, 0, 0, 0, 6, 1, 76, 0, 0, 0, 1};
    const char* names[] = {"AIN0"};
    // The calls run during initialization in list order, so the index printed on a failure locates
    // the export.
    const int codes[] = {
        ZRN_Close(h),
        ZRN_eReadAddress(h, 0, 0, &value),
        ZRN_eWriteAddress(h, 0, 0, 1),
        ZRN_ReadValues(h, 0, 0, 1, values),
        ZRN_WriteValues(h, 0, 0, 1, values),
        ZRN_eAddresses(h, 1, &address, &type, &direction, &count, values, &errorAddress),
        ZRN_eReadAddresses(h, 1, &address, &type, values, &errorAddress),
        ZRN_eWriteAddresses(h, 1, &address, &type, values, &errorAddress),
        ZRN_eReadAddressArray(h, 0, 0, 2, values, &errorAddress),
        ZRN_eWriteAddressArray(h, 0, 0, 2, values, &errorAddress),
        ZRN_eReadAddressByteArray(h, 0, 2, text, &errorAddress),
        ZRN_eWriteAddressByteArray(h, 0, 2, text, &errorAddress),
        ZRN_eReadAddressString(h, 0, text),
        ZRN_eWriteAddressString(h, 0, "abc"),
        ZRN_MBFBComm(h, 1, packet, &errorAddress),
        ZRN_WriteRaw(h, packet, 1),
        ZRN_ReadRaw(h, packet, 1),
        ZRN_GetHandleInfo(h, &info, nullptr, nullptr, nullptr, nullptr, nullptr),
        Internal_ZRN_SetOpenMode(h, 1),
        ZRN_eReadName(h, "AIN0", &value),
        ZRN_eWriteName(h, "DAC0", 1.0),
        ZRN_eNames(h, 1, names, &direction, &count, values, &errorAddress),
        ZRN_eReadNames(h, 1, names, values, &errorAddress),
        ZRN_eWriteNames(h, 1, names, values, &errorAddress),
        ZRN_eReadNameArray(h, "AIN0", 2, values, &errorAddress),
        ZRN_eWriteNameArray(h, "DAC0", 1, values, &errorAddress),
        ZRN_eReadNameByteArray(h, "USER_BYTES", 2, text, &errorAddress),
        ZRN_eWriteNameByteArray(h, "USER_BYTES", 2, text, &errorAddress),
        ZRN_eReadNameString(h, "UNIT_NAME", text),
        ZRN_eWriteNameString(h, "UNIT_NAME", "abc"),
    };
    for (std::size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(codes[i], 1224) << "call " << i;
}

}  // namespace
