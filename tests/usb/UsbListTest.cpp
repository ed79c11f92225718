// Listing devices on the emulated USB bus (connection type USB searches no network, so this
// runs outside a namespace): identity, filters, the extended read, open devices kept open.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "UsbLab.h"

namespace zrntest {
namespace {

// kSerialK4 is below both K7 serials, so rows sorted by serial come out as K4, then A, then B.
constexpr uint32_t kSerialA = 470012345;
constexpr uint32_t kSerialB = 470067890;
constexpr uint32_t kSerialK4 = 440011111;

class UsbList : public UsbTest {};

// Rows are ordered by serial alone, which makes the result independent of the order the bus lists
// devices in.
struct Row {
    int type, connection, serial, ip;
    bool operator<(const Row& o) const { return serial < o.serial; }
};

// ips is prefilled with -1, so an IP of 0 proves that ZRN_ListAll wrote it. found starts at -1, so
// a failed call that leaves it unset gives no rows.
std::vector<Row> List(int type, int* code) {
    int found = -1;
    std::vector<int> types(ZRN_LIST_ALL_SIZE), links(ZRN_LIST_ALL_SIZE), serials(ZRN_LIST_ALL_SIZE),
        ips(ZRN_LIST_ALL_SIZE, -1);
    *code = ZRN_ListAll(type, ZRN_ctUSB, &found, types.data(), links.data(), serials.data(),
                        ips.data());
    std::vector<Row> rows;
    for (int i = 0; i < found; ++i) rows.push_back({types[i], links[i], serials[i], ips[i]});
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_F(UsbList, ListsEveryDeviceOfTheTypeWithoutKeepingItOpen) {
    Lab({{7, kSerialA}, {4, kSerialK4}, {7, kSerialB}});
    int code = -1;
    const std::vector<Row> all = List(ZRN_dtANY, &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(all.size(), 3u);
    const Row expected[] = {{4, 1, static_cast<int>(kSerialK4), 0},
                            {7, 1, static_cast<int>(kSerialA), 0},
                            {7, 1, static_cast<int>(kSerialB), 0}};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].type, expected[i].type) << i;
        EXPECT_EQ(all[i].connection, expected[i].connection) << i;
        EXPECT_EQ(all[i].serial, expected[i].serial) << i;
        EXPECT_EQ(all[i].ip, 0) << i;
    }
    // code is overwritten by each call and only the last one, for K8, is checked: an empty list
    // still returns 0.
    EXPECT_EQ(List(ZRN_dtK7, &code).size(), 2u);
    EXPECT_EQ(List(ZRN_dtK8, &code).size(), 0u);
    EXPECT_EQ(code, 0);
    // Nothing stays claimed: every device opens afterwards.
    int handle = 0;
    // Each device is opened by serial with type ANY. The handles are left for TearDown to close.
    for (uint32_t serial : {kSerialA, kSerialB, kSerialK4})
        EXPECT_EQ(ZRN_OpenS("ANY", "USB", std::to_string(serial).c_str(), &handle), 0) << serial;
}

TEST_F(UsbList, ReportsAnOpenDeviceThroughItsLinkAndReadsRegistersOfEach) {
    Lab({{7, kSerialA}, {7, kSerialB}});
    int handle = 0;
    ASSERT_EQ(ZRN_OpenS("K7", "USB", std::to_string(kSerialA).c_str(), &handle), 0);
    // One block is read per device: address 60028, 2 registers, giving 4 bytes each. With room for
    // 2 devices, bytes needs 2 × 4 entries.
    const int address = 60028, registers = 2;
    int found = -1;
    std::vector<int> serials(2);
    std::vector<unsigned char> bytes(8);
    ASSERT_EQ(ZRN_ListAllExtended(ZRN_dtK7, ZRN_ctUSB, 1, &address, &registers, 2, &found, nullptr,
                                  nullptr, serials.data(), nullptr, bytes.data()),
              0);
    ASSERT_EQ(found, 2);
    for (int i = 0; i < 2; ++i) {
        // Each device's 4 bytes start at i*4, with the most significant byte first. For example,
        // 470012345 is 0x1C03D1B9, which arrives as the bytes 1C 03 D1 B9. The uint32_t cast keeps
        // the shift by 24 from overflowing an int when the first byte is 0x80 or more.
        const unsigned char* b = &bytes[static_cast<size_t>(i) * 4];
        EXPECT_EQ(static_cast<int>((uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]),
                  serials[i]);
    }
    // The open device is still open and answers.
    double serial = 0;
    // Reading the already open device afterwards shows that the extended listing did not close it
    // or take it over.
    ASSERT_EQ(ZRN_eReadAddress(handle, 60028, ZRN_UINT32, &serial), 0);
    EXPECT_EQ(static_cast<uint32_t>(serial), kSerialA);
}

}  // namespace
}  // namespace zrntest
