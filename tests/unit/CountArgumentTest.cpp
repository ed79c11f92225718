// Every export that takes a count, size or length, called with -1, 0, 1 and INT_MAX on the demo
// device: counts below 1 are refused with 1255 before anything is touched, and a count near
// INT_MAX is refused with a precise code before any transfer or large allocation (the arrays
// handed in here hold a few values only, so any use beyond them would be caught by the
// sanitizers). Exports whose count says how many entries the caller's arrays hold (frame
// counts) must read that many entries, so their INT_MAX case is the caller's promise and is not
// called here.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "support/TestLibraryDir.h"

namespace {

constexpr int kSkip = -99999;   // not called with this count
constexpr int kScratch = 1000;  // a plain register of the demo device's map

struct Row {
    const char* what;
    std::function<int(int)> call;
    int expected[4];  // for -1, 0, 1, INT_MAX
};

TEST(CountArguments, AreCheckedBeforeUseEverywhere) {
    zrntest::InstallShippedConstants();
    int h = -1;
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctETHERNET, "ZRN_DEMO_MODE", &h), 0);
    double values[4] = {};
    char bytes[4] = {};
    unsigned char raw[16] = {};
    int errorAddress = 0;
    int address = kScratch, type = ZRN_UINT16, write = ZRN_READ, one = 1, types[1] = {};
    const char* names[] = {"AIN0"};
    int dataTypes[] = {ZRN_UINT16};
    int numValues[] = {1};
    const int P = ZRNE_INVALID_PARAMETER;
    const int V = ZRNE_INVALID_NUM_VALUES;

    const std::vector<Row> rows = {
        {"ReadValues",
         [&](int n) { return ZRN_ReadValues(h, kScratch, ZRN_UINT16, n, values); },
         {P, P, 0, V}},
        {"WriteValues",
         [&](int n) { return ZRN_WriteValues(h, kScratch, ZRN_UINT16, n, values); },
         {P, P, 0, V}},
        {"eReadAddressArray",
         [&](int n) {
             return ZRN_eReadAddressArray(h, kScratch, ZRN_UINT32, n, values, &errorAddress);
         },
         {P, P, 0, V}},
        {"eWriteAddressArray",
         [&](int n) {
             return ZRN_eWriteAddressArray(h, kScratch, ZRN_UINT32, n, values, &errorAddress);
         },
         {P, P, 0, V}},
        {"eReadNameArray",
         [&](int n) { return ZRN_eReadNameArray(h, "AIN0", n, values, &errorAddress); },
         {P, P, 0, V}},
        {"eWriteNameArray",
         [&](int n) { return ZRN_eWriteNameArray(h, "DAC0", n, values, &errorAddress); },
         {P, P, 0, V}},
        {"eReadAddressByteArray",
         [&](int n) { return ZRN_eReadAddressByteArray(h, kScratch, n, bytes, &errorAddress); },
         {P, P, 0, V}},
        {"eWriteAddressByteArray",
         [&](int n) { return ZRN_eWriteAddressByteArray(h, kScratch, n, bytes, &errorAddress); },
         {P, P, 0, V}},
        {"eReadNameByteArray",
         [&](int n) { return ZRN_eReadNameByteArray(h, "AIN0", n, bytes, &errorAddress); },
         {P, P, 0, V}},
        {"eWriteNameByteArray",
         [&](int n) { return ZRN_eWriteNameByteArray(h, "DAC0", n, bytes, &errorAddress); },
         {P, P, 0, V}},
        // The demo device has no raw link (1221): reaching it means the count was accepted.
        {"ReadRaw",
         [&](int n) { return ZRN_ReadRaw(h, raw, n); },
         {P, P, ZRNE_UNKNOWN_ERROR, ZRNE_UNKNOWN_ERROR}},
        {"WriteRaw",
         [&](int n) { return ZRN_WriteRaw(h, raw, n); },
         {P, P, ZRNE_UNKNOWN_ERROR, ZRNE_UNKNOWN_ERROR}},
        {"eAddresses",
         [&](int n) {
             return ZRN_eAddresses(h, n, &address, &type, &write, &one, values, &errorAddress);
         },
         {P, P, 0, kSkip}},
        {"eReadAddresses",
         [&](int n) { return ZRN_eReadAddresses(h, n, &address, &type, values, &errorAddress); },
         {P, P, 0, kSkip}},
        {"eWriteAddresses",
         [&](int n) { return ZRN_eWriteAddresses(h, n, &address, &type, values, &errorAddress); },
         {P, P, 0, kSkip}},
        {"eNames",
         [&](int n) { return ZRN_eNames(h, n, names, &write, &one, values, &errorAddress); },
         {P, P, 0, kSkip}},
        {"eReadNames",
         [&](int n) { return ZRN_eReadNames(h, n, names, values, &errorAddress); },
         {P, P, 0, kSkip}},
        {"eWriteNames",
         [&](int n) { return ZRN_eWriteNames(h, n, names, values, &errorAddress); },
         {P, P, 0, kSkip}},
        {"NamesToAddresses",
         [&](int n) { return ZRN_NamesToAddresses(n, names, &address, types); },
         {P, P, 0, kSkip}},
        {"AddressesToTypes",
         [&](int n) { return ZRN_AddressesToTypes(n, &address, types); },
         {P, P, 0, kSkip}},
        {"AddressesToMBFB frames",
         [&](int n) {
             int frames = n;
             return ZRN_AddressesToMBFB(0, &address, dataTypes, &write, numValues, values, &frames,
                                        raw);
         },
         {P, P, 0, kSkip}},
        {"AddressesToMBFB packet size",
         [&](int n) {
             int frames = 1;
             return ZRN_AddressesToMBFB(n, &address, dataTypes, &write, numValues, values, &frames,
                                        raw);
         },
         {ZRNE_INVALID_MAXBYTESPERMBFB, 0, ZRNE_INVALID_MAXBYTESPERMBFB, 0}},
        {"UpdateValues",
         [&](int n) {
             unsigned char response[16] = {0, 0, 0, 0, 0, 4, 1, 76, 0, 7};
             return ZRN_UpdateValues(response, dataTypes, &write, numValues, n, values);
         },
         {P, P, 0, kSkip}},
    };
    const int counts[4] = {-1, 0, 1, INT_MAX};
    for (const Row& row : rows) {
        for (int i = 0; i < 4; ++i) {
            if (row.expected[i] == kSkip) continue;
            EXPECT_EQ(row.call(counts[i]), row.expected[i]) << row.what << " with " << counts[i];
        }
    }
    EXPECT_EQ(ZRN_Close(h), 0);
}

// The register-image helpers return nothing: a count below 1 leaves the output untouched.
TEST(CountArguments, RegisterImageHelpersIgnoreCountsBelowOne) {
    for (int n : {-1, 0}) {
        unsigned char image[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        const unsigned short u16[2] = {1, 2};
        const unsigned int u32[2] = {1, 2};
        const int i32[2] = {1, 2};
        const float f32[2] = {1, 2};
        ZRN_UINT16ToByteArray(u16, 0, n, image);
        ZRN_UINT32ToByteArray(u32, 0, n, image);
        ZRN_INT32ToByteArray(i32, 0, n, image);
        ZRN_FLOAT32ToByteArray(f32, 0, n, image);
        for (unsigned char b : image) EXPECT_EQ(b, 9) << n;
        unsigned short outU16[2] = {7, 7};
        ZRN_ByteArrayToUINT16(image, 0, n, outU16);
        EXPECT_EQ(outU16[0], 7) << n;
    }
}

}  // namespace
