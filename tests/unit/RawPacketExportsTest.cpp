// ZRN_AddressesToMBFB and ZRN_UpdateValues through the C interface, and the Feedback bytes
// used by discovery.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/FeedbackBytes.h"
#include "services/LibraryConfigurations.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One frame per index: element i of each of the five vectors describes frame i. ToMBFB hands the
// raw data pointers to the C function, so every vector must hold at least as many entries as the
// frame count passed with them.
struct Frames {
    std::vector<int> addresses, types, directions, counts;
    std::vector<double> values;
};

// Builds n single-register read frames of one type at addresses 0, step, 2*step and so on. The
// values are zero placeholders, because read frames put no data into the command.
Frames Reads(int n, int type, int step) {
    Frames f;
    for (int i = 0; i < n; ++i) {
        f.addresses.push_back(i * step);
        f.types.push_back(type);
        f.directions.push_back(ZRN_READ);
        f.counts.push_back(1);
        f.values.push_back(0);
    }
    return f;
}

// numFrames is both input and output. The caller sets how many frames to encode, and afterwards
// the value says how many actually fit in the command.
int ToMBFB(int maxBytes, Frames& f, int* numFrames, unsigned char* out) {
    return ZRN_AddressesToMBFB(maxBytes, f.addresses.data(), f.types.data(), f.directions.data(),
                               f.counts.data(), f.values.data(), numFrames, out);
}

TEST(AddressesToMBFB, BuildsTheCommand) {
    // Frame 0 reads a FLOAT32 at address 0, and frame 1 writes 0xABCD as a UINT16 to address 1000.
    Frames f{{0, 1000}, {ZRN_FLOAT32, ZRN_UINT16}, {ZRN_READ, ZRN_WRITE}, {1, 1}, {0, 0xABCD}};
    int numFrames = 2;
    unsigned char out[64];
    ASSERT_EQ(ToMBFB(0, f, &numFrames, out), 0);
    EXPECT_EQ(numFrames, 2);
    // Six header bytes come first, and byte 5 is a length that counts only the bytes after the
    // header. Here that is 2 (unit 1, function 76), plus 4 for the read frame (direction 0,
    // address 0x0000, 2 registers), plus 6 for the write frame (direction 1, address 0x03E8, 1
    // register, data 0xAB 0xCD), giving 12.
    const Bytes expected = {0, 0, 0, 0, 0, 12, 1, 76, 0, 0, 0, 2, 1, 0x03, 0xE8, 1, 0xAB, 0xCD};
    EXPECT_EQ(Bytes(out, out + expected.size()), expected);
}

TEST(AddressesToMBFB, MaximumAndOmittedFrames) {
    unsigned char out[128];
    Frames f = Reads(14, ZRN_FLOAT32, 2);
    int numFrames = 14;
    // With 62 bytes, 13 read frames take 8 + 13*4 = 60 bytes and a 14th would need 64. So one
    // frame is dropped, the call reports the omission, and numFrames is lowered to 13.
    EXPECT_EQ(ToMBFB(0, f, &numFrames, out), ZRNE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE)
        << "a maximum of 0 means 62";
    EXPECT_EQ(numFrames, 13);
    // The length field excludes the six header bytes: 60 - 6 = 54.
    EXPECT_EQ(out[5], 8 + 13 * 4 - 6) << "length field of 13 read frames";

    numFrames = 14;
    // A maximum of 64 fits all 14 frames exactly: 8 + 14*4 = 64.
    EXPECT_EQ(ToMBFB(64, f, &numFrames, out), 0);
    EXPECT_EQ(numFrames, 14);

    numFrames = 14;
    // A maximum of 11 or a negative maximum is rejected outright, and numFrames is not consulted.
    EXPECT_EQ(ToMBFB(11, f, &numFrames, out), ZRNE_INVALID_MAXBYTESPERMBFB);
    EXPECT_EQ(ToMBFB(-5, f, &numFrames, out), ZRNE_INVALID_MAXBYTESPERMBFB);
    numFrames = 14;
    // Twelve bytes is the 8-byte header plus one 4-byte read frame, so only the first frame is
    // kept.
    EXPECT_EQ(ToMBFB(12, f, &numFrames, out), ZRNE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE);
    EXPECT_EQ(numFrames, 1);
}

// Each pointer argument is nulled in turn and must give ZRNE_NULL_POINTER. A frame count of 0 is
// an invalid parameter rather than an empty command.
TEST(AddressesToMBFB, ArgumentChecks) {
    Frames f = Reads(2, ZRN_UINT16, 1);
    int n = 2;
    unsigned char out[64];
    const int* a = f.addresses.data();
    const int* t = f.types.data();
    const int* d = f.directions.data();
    int* c = f.counts.data();
    const double* v = f.values.data();
    EXPECT_EQ(ZRN_AddressesToMBFB(0, nullptr, t, d, c, v, &n, out), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_AddressesToMBFB(0, a, nullptr, d, c, v, &n, out), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_AddressesToMBFB(0, a, t, nullptr, c, v, &n, out), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_AddressesToMBFB(0, a, t, d, nullptr, v, &n, out), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_AddressesToMBFB(0, a, t, d, c, nullptr, &n, out), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_AddressesToMBFB(0, a, t, d, c, v, nullptr, out), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_AddressesToMBFB(0, a, t, d, c, v, &n, nullptr), ZRNE_NULL_POINTER);
    // When both the maximum and a pointer are bad, the maximum error wins, which shows the order
    // of the checks.
    EXPECT_EQ(ZRN_AddressesToMBFB(11, nullptr, t, d, c, v, &n, out), ZRNE_INVALID_MAXBYTESPERMBFB)
        << "the maximum is checked first";
    n = 0;
    EXPECT_EQ(ZRN_AddressesToMBFB(0, a, t, d, c, v, &n, out), ZRNE_INVALID_PARAMETER);

    // Each case corrupts only frame 1 of two otherwise valid reads, so the check has to reach
    // frames after the first.
    struct Case {
        const char* what;
        int type, direction, count, code;
    };
    const Case cases[] = {
        {"count 0", ZRN_UINT16, ZRN_READ, 0, ZRNE_INVALID_NUM_VALUES},
        {"direction 2", ZRN_UINT16, 2, 1, ZRNE_INVALID_DIRECTION},
        {"type 6", 6, ZRN_READ, 1, ZRNE_UNKNOWN_VALUE_TYPE},
    };
    for (const Case& k : cases) {
        Frames bad = Reads(2, ZRN_UINT16, 1);
        bad.types[1] = k.type;
        bad.directions[1] = k.direction;
        bad.counts[1] = k.count;
        n = 2;
        EXPECT_EQ(ToMBFB(0, bad, &n, out), k.code) << k.what;
    }
}

// The library configuration is global, so the mode is set back to ZRN_ZERO_LENGTH_ARRAY_ERROR at
// the end. That keeps later tests in the same process from inheriting the ignore mode. Even in
// ignore mode, frames whose counts are all zero give ZRNE_INVALID_NUM_VALUES and no command.
TEST(AddressesToMBFB, IgnoredZeroLengthRequestHasNoCommand) {
    LibraryConfigurations::GetInstance()->Update(ZRN_ZERO_LENGTH_ARRAY_MODE,
                                                 ZRN_ZERO_LENGTH_ARRAY_IGNORE_OPERATION);
    Frames f = Reads(2, ZRN_UINT16, 1);
    f.counts = {0, 0};
    int n = 2;
    unsigned char out[64];
    EXPECT_EQ(ToMBFB(0, f, &n, out), ZRNE_INVALID_NUM_VALUES);
    LibraryConfigurations::GetInstance()->Update(ZRN_ZERO_LENGTH_ARRAY_MODE,
                                                 ZRN_ZERO_LENGTH_ARRAY_ERROR);
}

// A response copied into a heap block of exactly 6 + length field bytes, so that any read
// beyond it is caught by AddressSanitizer.
std::unique_ptr<unsigned char[]> Exact(const Bytes& response) {
    auto block = std::make_unique<unsigned char[]>(response.size());
    std::memcpy(block.get(), response.data(), response.size());
    return block;
}

// The length field of 6 covers the unit and function bytes plus 4 data bytes: two UINT16 reads of
// 2 bytes each. The write frame takes no response bytes, and its value (42) must stay untouched.
// Data is big-endian: 0x12 0x34 gives 0x1234.
TEST(UpdateValues, FillsOnlyTheReadFrames) {
    int types[] = {ZRN_UINT16, ZRN_FLOAT32, ZRN_UINT16};
    int directions[] = {ZRN_READ, ZRN_WRITE, ZRN_READ};
    int counts[] = {1, 1, 1};
    double values[] = {-1, 42, -1};
    auto response = Exact({0, 0, 0, 0, 0, 6, 1, 76, 0x12, 0x34, 0xFF, 0xFE});
    ASSERT_EQ(ZRN_UpdateValues(response.get(), types, directions, counts, 3, values), 0);
    EXPECT_EQ(values[0], 0x1234);
    EXPECT_EQ(values[1], 42);
    EXPECT_EQ(values[2], 0xFFFE);
}

TEST(UpdateValues, ValuesOfEveryTypeAndPadding) {
    // BYTE x3 (4 bytes with padding), then INT32, UINT64 and FLOAT32.
    int types[] = {ZRN_BYTE, ZRN_INT32, ZRN_UINT64, ZRN_FLOAT32};
    // Direction 0 is treated as a read here, since every value slot gets filled.
    int directions[] = {0, 0, 0, 0};
    int counts[] = {3, 1, 1, 1};
    // Six slots, because the counts sum to 3 + 1 + 1 + 1 and the values of all frames are written
    // one after another.
    double values[6] = {0};
    // The bytes decode as follows. 1, 2, 3 are the three BYTE values and 0x99 is the padding byte,
    // which is skipped. 0xFFFFFFFE as INT32 is -2. 0x0000000100000002 as UINT64 is 4294967298.
    // 0x3FC00000 as FLOAT32 is 1.5.
    const Bytes data = {1, 2, 3, 0x99, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0,
                        0, 1, 0, 0,    0,    2,    0x3F, 0xC0, 0, 0};
    // The length field is the data size plus 2 for the unit and function bytes: 20 + 2 = 22.
    Bytes response = {0, 0, 0, 0, 0, static_cast<unsigned char>(data.size() + 2), 1, 76};
    response.insert(response.end(), data.begin(), data.end());
    auto exact = Exact(response);
    ASSERT_EQ(ZRN_UpdateValues(exact.get(), types, directions, counts, 4, values), 0);
    const double expected[] = {1, 2, 3, -2, 4294967298.0, 1.5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], expected[i]) << i;
}

// Each null pointer gives ZRNE_NULL_POINTER, and a frame count of 0 is an invalid parameter.
TEST(UpdateValues, BadInput) {
    int types[] = {ZRN_UINT16, ZRN_UINT16};
    int directions[] = {0, 0};
    int counts[] = {1, 1};
    double values[] = {-1, -1};
    auto good = Exact({0, 0, 0, 0, 0, 6, 1, 76, 0, 1, 0, 2});
    EXPECT_EQ(ZRN_UpdateValues(nullptr, types, directions, counts, 2, values), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_UpdateValues(good.get(), nullptr, directions, counts, 2, values),
              ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_UpdateValues(good.get(), types, nullptr, counts, 2, values), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_UpdateValues(good.get(), types, directions, nullptr, 2, values),
              ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_UpdateValues(good.get(), types, directions, counts, 2, nullptr),
              ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_UpdateValues(good.get(), types, directions, counts, 0, values),
              ZRNE_INVALID_PARAMETER);

    // The same values array is reused in every case, and it must still hold -1 afterwards. The
    // "one read of two" case therefore shows that the sizes are checked before any value is
    // stored, so no frame is filled in part. The cases cover: function 3 is not 76; a length of 2
    // holds only unit and function; a length of 4 holds 2 data bytes for 4 needed; a length of 5
    // holds 3.
    struct Case {
        const char* what;
        Bytes response;
        int code;
    };
    const std::vector<Case> cases = {
        {"function 3", {0, 0, 0, 0, 0, 6, 1, 3, 0, 1, 0, 2}, ZRNE_INVALID_FUNCTION},
        {"length field below 2", {0, 0, 0, 0, 0, 1, 1, 76}, ZRNE_MEMORY_ALLOCATION_FAILURE},
        {"no data for the reads", {0, 0, 0, 0, 0, 2, 1, 76}, ZRNE_INVALID_INDEX},
        {"data for one read of two", {0, 0, 0, 0, 0, 4, 1, 76, 0, 1}, ZRNE_INVALID_INDEX},
        {"three bytes for two reads", {0, 0, 0, 0, 0, 5, 1, 76, 0, 1, 0}, ZRNE_INVALID_INDEX},
    };
    for (const Case& c : cases) {
        auto exact = Exact(c.response);
        EXPECT_EQ(ZRN_UpdateValues(exact.get(), types, directions, counts, 2, values), c.code)
            << c.what;
        EXPECT_EQ(values[0], -1) << c.what << ": nothing stored";
        EXPECT_EQ(values[1], -1) << c.what << ": nothing stored";
    }
    // Direction 3 on the second frame is rejected, even though the response itself is valid.
    int badDirections[] = {0, 3};
    EXPECT_EQ(ZRN_UpdateValues(good.get(), types, badDirections, counts, 2, values),
              ZRNE_INVALID_DIRECTION);
}

// FeedbackBytes takes frame count, addresses, directions, register counts, maximum bytes and
// output buffer. Address 65000 is 0xFDE8, and a read of 1 register gives a length field of 6.
TEST(FeedbackBytes, DiscoveryReadCommands) {
    const int addresses[] = {65000};
    const int directions[] = {ZRN_READ};
    const int registers[] = {1};
    unsigned char out[64];
    EXPECT_EQ(FeedbackBytes(1, addresses, directions, registers, 62, out), 0);
    EXPECT_EQ(Bytes(out, out + 12), (Bytes{0, 0, 0, 0, 0, 6, 1, 76, 0, 0xFD, 0xE8, 1}));

    const int many[] = {0, 2, 4};
    const int reads[] = {0, 0, 0};
    const int big[] = {20, 20, 20};
    // The command for these reads would be only 8 + 3*4 = 20 bytes, well under 62. The limit
    // therefore applies to more than the command bytes, here the 20 registers each frame reads.
    EXPECT_EQ(FeedbackBytes(3, many, reads, big, 62, out), ZRNE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE);

    const int writes[] = {ZRN_WRITE};
    // A write frame is not reported through the return value. It throws an int, which is caught
    // here.
    try {
        FeedbackBytes(1, addresses, writes, registers, 62, out);
        ADD_FAILURE();
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_UNKNOWN_ERROR) << "a write frame has no data";
    }
}

}  // namespace
