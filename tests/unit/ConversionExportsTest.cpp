/*
 * Checks the exported conversions between typed values and big-endian byte images, and between
 * IPv4 or MAC numbers and their text. Offsets count 16-bit registers, so offset n starts at byte
 * 2n. Null pointers and counts below one leave the buffers alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CorvaneM.h"

TEST(ByteArrayConversion, SixteenBitValuesAreBigEndianAtTheRegisterOffset) {
    unsigned char bytes[8] = {};
    const unsigned short values[] = {0x1234, 0xABCD};
    // Offset 2 starts at byte 4: 0x1234 fills bytes 4–5, high byte first, 0xABCD fills bytes 6–7,
    // and bytes 0–3 stay zero.
    ZRN_UINT16ToByteArray(values, 2, 2, bytes);
    const unsigned char expected[8] = {0, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);

    unsigned short back[2] = {};
    ZRN_ByteArrayToUINT16(bytes, 2, 2, back);
    EXPECT_EQ(back[0], 0x1234);
    EXPECT_EQ(back[1], 0xABCD);
}

TEST(ByteArrayConversion, ThirtyTwoBitValuesAreBigEndianAtTheRegisterOffset) {
    const unsigned char image[] = {0xFF, 0xFF, 0x3F, 0x80, 0x00, 0x00, 0xFF,
                                   0xFF, 0xFF, 0xFE, 0x12, 0x34, 0x56, 0x78};
    float f = 0;
    // Offset 1 reads bytes 2–5, 3F 80 00 00, the big-endian single-precision 1.0.
    ZRN_ByteArrayToFLOAT32(image, 1, 1, &f);
    EXPECT_EQ(f, 1.0f);

    int i32[2] = {};
    // Offset 3 reads bytes 6–9 (FF FF FF FE, -2 in two's complement), then bytes 10–13 for the
    // second value.
    ZRN_ByteArrayToINT32(image, 3, 2, i32);
    EXPECT_EQ(i32[0], -2);
    EXPECT_EQ(i32[1], 0x12345678);

    unsigned int u32 = 0;
    ZRN_ByteArrayToUINT32(image, 3, 1, &u32);
    EXPECT_EQ(u32, 0xFFFFFFFEu);

    // Writing the same values back at the same offsets rebuilds the image.
    unsigned char rebuilt[sizeof image];
    // Filled with 0xFF because image bytes 0–1 are 0xFF and no write below covers them.
    std::memset(rebuilt, 0xFF, sizeof rebuilt);
    ZRN_FLOAT32ToByteArray(&f, 1, 1, rebuilt);
    ZRN_INT32ToByteArray(i32, 3, 2, rebuilt);
    EXPECT_EQ(std::memcmp(rebuilt, image, sizeof image), 0);
    // Writing the same bits as unsigned at offset 3 must leave the image unchanged as well.
    ZRN_UINT32ToByteArray(&u32, 3, 1, rebuilt);
    EXPECT_EQ(std::memcmp(rebuilt, image, sizeof image), 0);
}

TEST(ByteArrayConversion, NothingHappensForCountsBelowOneOrNullArrays) {
    unsigned char bytes[4] = {1, 2, 3, 4};
    unsigned int value = 7;
    // Zero or negative counts, and a null source or destination, each return without touching
    // either buffer. The value staying 7 shows that the reads wrote nothing.
    ZRN_UINT32ToByteArray(&value, 0, 0, bytes);
    ZRN_UINT32ToByteArray(&value, 0, -1, bytes);
    ZRN_UINT32ToByteArray(nullptr, 0, 1, bytes);
    ZRN_ByteArrayToUINT32(bytes, 0, -3, &value);
    ZRN_ByteArrayToUINT32(nullptr, 0, 1, &value);
    ZRN_ByteArrayToUINT16(bytes, 0, 1, nullptr);
    ZRN_FLOAT32ToByteArray(nullptr, 0, 1, bytes);
    const unsigned char unchanged[4] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(bytes, unchanged, 4), 0);
    EXPECT_EQ(value, 7u);
}

TEST(NetworkNumbers, NumberToIPWritesDottedTextAndClearsTheBuffer) {
    char text[20];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(ZRN_NumberToIP(0xC0A80001u, text), 0);
    EXPECT_STREQ(text, "192.168.0.1");
    for (int i = 12; i < 16; ++i) EXPECT_EQ(text[i], '\0') << i;
    ASSERT_EQ(ZRN_NumberToIP(0, text), 0);
    EXPECT_STREQ(text, "0.0.0.0");
    ASSERT_EQ(ZRN_NumberToIP(0xFFFFFFFFu, text), 0);
    EXPECT_STREQ(text, "255.255.255.255");
    EXPECT_EQ(ZRN_NumberToIP(1, nullptr), ZRNE_NULL_POINTER);
}

TEST(NetworkNumbers, IPToNumberFollowsTheResolverRules) {
    const struct {
        const char* text;
        unsigned int number;
    } cases[] = {
        {"192.168.0.1", 0xC0A80001u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"0.0.0.0", 0},
        {"10.1", 0x0A000001u},        // last part fills the remaining three bytes
        {"10.1.258", 0x0A010102u},    // last part fills the remaining two bytes
        {"3232235521", 0xC0A80001u},  // one part: the whole address
        {"0x7f.1", 0x7F000001u},      // hexadecimal part
        {"010.0.0.1", 0x08000001u},   // octal part
        {"not an address", 0xFFFFFFFFu},
        {"", 0xFFFFFFFFu},
        {"256.1.1.1", 0xFFFFFFFFu},
        {"1.2.3.4.5", 0xFFFFFFFFu},
        {"1.2.3.4x", 0xFFFFFFFFu},
    };
    // Invalid text still returns 0 and sets 0xFFFFFFFF; the 12345 preset exposes an untouched
    // output. In "10.1.258", 258 is 0x0102 and fills the last two bytes.
    for (const auto& c : cases) {
        unsigned int number = 12345;
        ASSERT_EQ(ZRN_IPToNumber(c.text, &number), 0) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
    }
    unsigned int number = 0;
    EXPECT_EQ(ZRN_IPToNumber(nullptr, &number), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_IPToNumber("1.2.3.4", nullptr), ZRNE_NULL_POINTER);
}

TEST(NetworkNumbers, NumberToMACWritesTheLow48BitsInUpperCase) {
    char text[18];
    // Only the low 48 bits are printed, so the leading 0xFFFF is dropped; each group is two
    // upper-case hex digits.
    ASSERT_EQ(ZRN_NumberToMAC(0xFFFF001122AABBCCull, text), 0);
    EXPECT_STREQ(text, "00:11:22:AA:BB:CC");
    EXPECT_EQ(ZRN_NumberToMAC(1, nullptr), ZRNE_NULL_POINTER);
}

TEST(NetworkNumbers, MACToNumberAcceptsExactlySixHexGroups) {
    const struct {
        const char* text;
        unsigned long long number;
    } good[] = {
        {"00:11:22:AA:BB:CC", 0x001122AABBCCull},
        {"00:11:22:aa:bb:cc", 0x001122AABBCCull},
        {"0:1:2:a:b:c", 0x0001020A0B0Cull},
        {"FF:FF:FF:FF:FF:FF", 0xFFFFFFFFFFFFull},
    };
    // One-digit groups and lower-case digits are accepted.
    for (const auto& c : good) {
        unsigned long long number = 0;
        ASSERT_EQ(ZRN_MACToNumber(c.text, &number), 0) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
    }
    const char* bad[] = {"00:11:22:AA:BB:CC:DD", "00:11:22:AA:BB:CCx", "00:11:22:AA:BB",
                         "00-11-22-AA-BB-CC",    "00:11:22:AA:BB:",    "",
                         "100:11:22:AA:BB:CC",   "0g:11:22:AA:BB:CC",  " 00:11:22:AA:BB:CC"};
    // Each rejected text returns ZRNE_INVALID_PARAMETER and keeps the preset 42. The rejects are:
    // too many or too few groups, trailing characters, another separator, a three-digit group, a
    // non-hex digit and leading space.
    for (const char* text : bad) {
        unsigned long long number = 42;
        EXPECT_EQ(ZRN_MACToNumber(text, &number), ZRNE_INVALID_PARAMETER) << text;
        EXPECT_EQ(number, 42u) << text;
    }
    unsigned long long number = 0;
    EXPECT_EQ(ZRN_MACToNumber(nullptr, &number), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_MACToNumber("00:11:22:AA:BB:CC", nullptr), ZRNE_NULL_POINTER);

    // Text and number round-trip.
    char text[18];
    // Text from NumberToMAC parses back to the same 48-bit number.
    ASSERT_EQ(ZRN_NumberToMAC(0x0A1B2C3D4E5Full, text), 0);
    ASSERT_EQ(ZRN_MACToNumber(text, &number), 0);
    EXPECT_EQ(number, 0x0A1B2C3D4E5Full);
}
