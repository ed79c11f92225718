// Register value types: sizes, encoding and decoding rules, and the shared conversion helpers.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <vector>

#include "CorvaneM.h"
#include "nix/NixTimeval.h"
#include "pipeline/TypeConverter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Returns the int thrown by call, or 0 if it returns; it takes a plain function pointer, so only
// captureless lambdas fit.
int CodeOf(void (*call)()) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

TEST(TypeConverterSizes, RegistersAndBytesPerType) {
    struct Case {
        int type, regs, bytes;
    };
    // Numeric types take bytes / 2 registers, two bytes per register.
    const Case cases[] = {{ZRN_UINT16, 1, 2},
                          {ZRN_UINT32, 2, 4},
                          {ZRN_INT32, 2, 4},
                          {ZRN_FLOAT32, 2, 4},
                          {ZRN_UINT64, 4, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(TypeConverter::TypeToNumRegs(c.type), c.regs) << c.type;
        EXPECT_EQ(TypeConverter::TypeToNumBytes(c.type), c.bytes) << c.type;
    }
    // String and byte values count one byte each, yet below they have no register count of their
    // own.
    EXPECT_EQ(TypeConverter::TypeToNumBytes(ZRN_STRING), 1);
    EXPECT_EQ(TypeConverter::TypeToNumBytes(ZRN_BYTE), 1);
    // Unknown type numbers make TypeToNumBytes throw an int.
    for (int bad : {-1, 5, 97, 100}) {
        EXPECT_THROW(TypeConverter::TypeToNumBytes(bad), int) << bad;
    }
    for (int noRegs : {int{ZRN_STRING}, int{ZRN_BYTE}, 5}) {
        try {
            TypeConverter::TypeToNumRegs(noRegs);
            ADD_FAILURE() << noRegs;
        } catch (int code) {
            EXPECT_EQ(code, ZRNE_UNKNOWN_VALUE_TYPE);
        }
    }
    // Deduces the register count from the C++ type of the argument instead of a type code.
    EXPECT_EQ(TypeConverter::TypeInsanceToNumRegs(uint16_t{}), 1);
    EXPECT_EQ(TypeConverter::TypeInsanceToNumRegs(float{}), 2);
    EXPECT_EQ(TypeConverter::TypeInsanceToNumRegs(uint64_t{}), 4);
}

TEST(TypeConverterSizes, StuffToNumBytesPadsToWholeRegisters) {
    struct Case {
        int direction, type, count, bytes;
    };
    // Counts round up to whole registers: a 4-character string is 6 bytes to write but 4 to read,
    // 49 characters give 50 either way, and 3 bytes give 4.
    const Case cases[] = {
        {ZRN_WRITE, ZRN_STRING, 49, 50}, {ZRN_READ, ZRN_STRING, 49, 50},
        {ZRN_WRITE, ZRN_STRING, 4, 6},   {ZRN_READ, ZRN_STRING, 4, 4},
        {ZRN_WRITE, ZRN_BYTE, 3, 4},     {ZRN_READ, ZRN_BYTE, 3, 4},
        {ZRN_READ, ZRN_BYTE, 2, 2},      {ZRN_READ, ZRN_FLOAT32, 3, 12},
        {ZRN_WRITE, ZRN_UINT16, 5, 10},  {ZRN_READ, ZRN_UINT64, 2, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeConverter::StuffToNumBytes(c.direction, c.type, c.count), c.bytes)
            << c.direction << " " << c.type << " " << c.count;
        // The register count is always half the padded byte count.
        EXPECT_EQ(TypeConverter::StuffToNumRegs(c.direction, c.type, c.count), c.bytes / 2);
    }
    // A negative count is refused, and so are INT_MAX UINT64 values, whose 8 bytes each overflow
    // int.
    EXPECT_EQ(CodeOf([] { TypeConverter::StuffToNumBytes(ZRN_READ, ZRN_UINT16, -1); }),
              ZRNE_INVALID_NUM_VALUES);
    EXPECT_EQ(CodeOf([] {
                  TypeConverter::StuffToNumBytes(ZRN_READ, ZRN_UINT64,
                                                 std::numeric_limits<int>::max());
              }),
              ZRNE_INVALID_NUM_VALUES);
    EXPECT_EQ(CodeOf([] { TypeConverter::ThrowIfNotEvenNumValues(3); }), ZRNE_INVALID_NUM_VALUES);
}

// Only ZRN_STRING passes; the other listed codes give ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE,
// while 7 gives the unknown-type code.
TEST(TypeConverterSizes, StringCheck) {
    EXPECT_EQ(CodeOf([] { TypeConverter::ThrowIfNotString(ZRN_STRING); }), 0);
    for (int type : {0, 1, 2, 3, 4, 99}) {
        try {
            TypeConverter::ThrowIfNotString(type);
            ADD_FAILURE() << type;
        } catch (int code) {
            EXPECT_EQ(code, ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE) << type;
        }
    }
    EXPECT_EQ(CodeOf([] { TypeConverter::ThrowIfNotString(7); }), ZRNE_UNKNOWN_VALUE_TYPE);
}

TEST(TypeConverterEncoding, ValuesBecomeBigEndianRegisterBytes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        int type;
        Bytes expected;
    };
    // Fractions truncate toward zero (1.9 to 1, -2.7 to -2); UINT16 and BYTE wrap (70000 - 65536 =
    // 4464 = 0x1170, 300 - 256 = 44 = 0x2C), while UINT32, INT32 and UINT64 saturate at their
    // ends; NaN gives 0 for UINT16, and FLOAT32 is IEEE single precision, most significant byte
    // first.
    const Case cases[] = {
        {1.9, ZRN_UINT16, {0x00, 0x01}},
        {65535.9, ZRN_UINT16, {0xFF, 0xFF}},
        {-1, ZRN_UINT16, {0xFF, 0xFF}},
        {70000, ZRN_UINT16, {0x11, 0x70}},
        {nan, ZRN_UINT16, {0x00, 0x00}},
        {-0.5, ZRN_UINT32, {0, 0, 0, 0}},
        {5e9, ZRN_UINT32, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x01020304, ZRN_UINT32, {1, 2, 3, 4}},
        {3e9, ZRN_INT32, {0x7F, 0xFF, 0xFF, 0xFF}},
        {-3e9, ZRN_INT32, {0x80, 0, 0, 0}},
        {-2.7, ZRN_INT32, {0xFF, 0xFF, 0xFF, 0xFE}},
        {1.0, ZRN_FLOAT32, {0x3F, 0x80, 0x00, 0x00}},
        {-2.5, ZRN_FLOAT32, {0xC0, 0x20, 0x00, 0x00}},
        {1099511627776.0, ZRN_UINT64, {0, 0, 1, 0, 0, 0, 0, 0}},
        {-5, ZRN_UINT64, {0, 0, 0, 0, 0, 0, 0, 0}},
        {1e30, ZRN_UINT64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {300, ZRN_BYTE, {0x2C}},
        {-1, ZRN_BYTE, {0xFF}},
        {'a', ZRN_STRING, {0x61}},
    };
    for (const Case& c : cases) {
        // Prefilled with 0xAA so any byte the encoder leaves out shows in the comparison.
        Bytes out(c.expected.size(), 0xAA);
        TypeConverter::APIDataValueToBytes(c.value, c.type, out.data());
        EXPECT_EQ(out, c.expected) << c.value << " as type " << c.type;
    }
    unsigned char out[8];
    try {
        // Type 5 is refused here with ZRNE_NOT_IMPLEMENTED rather than an unknown-type code.
        TypeConverter::APIDataValueToBytes(1, 5, out);
        ADD_FAILURE();
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_NOT_IMPLEMENTED);
    }
}

TEST(TypeConverterEncoding, DecodingReadsTheTypesBack) {
    struct Case {
        Bytes bytes;
        int type;
        double expected;
    };
    // The same four 0xFF bytes decode to 4294967295 as UINT32 and -1 as INT32; 0.1f is compared
    // through float so the stored single's rounding matches.
    const Case cases[] = {
        {{0xFF, 0xFF}, ZRN_UINT16, 65535},
        {{0xFF, 0xFF, 0xFF, 0xFF}, ZRN_UINT32, 4294967295.0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, ZRN_INT32, -1},
        {{0x3F, 0x80, 0x00, 0x00}, ZRN_FLOAT32, 1.0},
        {{0x3D, 0xCC, 0xCC, 0xCD}, ZRN_FLOAT32, static_cast<double>(0.1f)},
        {{0, 0, 1, 0, 0, 0, 0, 7}, ZRN_UINT64, 1099511627783.0},
        {{0xFF}, ZRN_BYTE, 255},
        {{0x61}, ZRN_STRING, 97},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeConverter::BytesToAPIDataValue(c.bytes.data(), c.type), c.expected);
    }
    const unsigned char bytes[8] = {0};
    // 100 is not a type code, so decoding throws.
    EXPECT_THROW(TypeConverter::BytesToAPIDataValue(bytes, 98 + 2), int);
}

TEST(TypeConverterEncoding, ByteArrayTranslations) {
    const double values[] = {65.9, -1, 256 + 7, -128};
    char bytes[6] = {0, 0, 0, 0, 0, 0};
    // Writes values[0..3] into bytes[1..4], keeping the low 8 bits of the truncated value: 65.9 to
    // 65, -1 to 0xFF, 263 to 7, -128 to 0x80.
    TypeConverter::TranslateReadAPIBytesToBytes(values, 1, 4, bytes);
    EXPECT_EQ(bytes[1], 65);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 0xFF);
    EXPECT_EQ(bytes[3], 7);
    EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 0x80);
    double back[3];
    // Reads three bytes from bytes[2] on as signed values, so 0xFF comes back as -1 and 0x80 as
    // -128.
    TypeConverter::TranslateWriteBytesToAPIBytes(bytes, 2, 3, back);
    EXPECT_EQ(back[0], -1);
    EXPECT_EQ(back[1], 7);
    EXPECT_EQ(back[2], -128);
}

TEST(TypeConverterHelpers, StringToIntIsStrict) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Leading zeros pass only without a sign ("007" yes, "-012" no); plus signs, spaces, decimals,
    // hex, empty text, a lone minus and values beyond int range are refused.
    const Case cases[] = {{"007", true, 7},
                          {"000", true, 0},
                          {"0", true, 0},
                          {"-12", true, -12},
                          {"2147483647", true, 2147483647},
                          {"-2147483648", true, -2147483647 - 1},
                          {"", false, 0},
                          {"+1", false, 0},
                          {" 1", false, 0},
                          {"1.0", false, 0},
                          {"-012", false, 0},
                          {"0x10", false, 0},
                          {"2147483648", false, 0},
                          {"1a", false, 0},
                          {"-", false, 0}};
    for (const Case& c : cases) {
        int out = 4242;
        EXPECT_EQ(TypeConverter::StringToInt(c.text, &out), c.ok) << '"' << c.text << '"';
        // A refused text leaves out at its earlier 4242.
        EXPECT_EQ(out, c.ok ? c.value : 4242) << '"' << c.text << '"';
    }
}

TEST(TypeConverterHelpers, FirmwareStrings) {
    // Always four decimals; 1.9999999f rounds up into the units digit.
    EXPECT_EQ(TypeConverter::MakeFirmwareString(1.0225f), "1.0225");
    EXPECT_EQ(TypeConverter::MakeFirmwareString(0.1f), "0.1000");
    // Rounding that reaches 100 carries instead of printing three digits ("1.30100").
    EXPECT_EQ(TypeConverter::MakeFirmwareString(1.31f), "1.3100");
    EXPECT_EQ(TypeConverter::MakeFirmwareString(1.9999999f), "2.0000");
    EXPECT_EQ(TypeConverter::MakeFirmwareString(3.0f), "3.0000");
    // A nonsense value read from a device still gives a text, not a crash.
    EXPECT_FALSE(TypeConverter::MakeFirmwareString(std::nanf("")).empty());
}

TEST(TypeConverterHelpers, IPv4TextIsParsedStrictly) {
    unsigned int out = 0;
    ASSERT_TRUE(TypeConverter::ConvertStringIPToNumber("192.168.1.207", &out));
    // The first octet lands in the lowest-addressed byte of out.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&out);
    EXPECT_EQ(b[0], 192);
    EXPECT_EQ(b[1], 168);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3], 207);
    ASSERT_TRUE(TypeConverter::ConvertStringIPToNumber("0.0.0.0", &out));
    EXPECT_EQ(out, 0u);
    // Wrong octet counts, octets above 255, leading zeros, empty parts, letters, a trailing space
    // and hex are all refused, and out keeps 77.
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.", ".1.2.3",
                            "1..2.3", "a.b.c.d", "1.2.3.4 ", "", "0x1.2.3.4"}) {
        out = 77;
        EXPECT_FALSE(TypeConverter::ConvertStringIPToNumber(bad, &out)) << bad;
        EXPECT_EQ(out, 77u) << bad;
    }
    EXPECT_FALSE(TypeConverter::ConvertStringIPToNumber(nullptr, &out));
}

TEST(TypeConverterHelpers, BitTransposition) {
    // Input byte 0 supplies the most significant bit of every output byte.
    const unsigned char first[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    unsigned char out[8];
    TypeConverter::BitwiseTransposition_8x8(first, out);
    for (unsigned char b : out) EXPECT_EQ(b, 0x80);
    // Output byte k collects bit k of every input: here only input 7 has bit 2 set.
    const unsigned char one[8] = {0, 0, 0, 0, 0, 0, 0, 0x04};
    TypeConverter::BitwiseTransposition_8x8(one, out);
    // Input 7 supplies the least significant bit, so bit 2 of input 7 becomes 0x01 in output byte
    // 2.
    const unsigned char expected[8] = {0, 0, 0x01, 0, 0, 0, 0, 0};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], expected[k]) << k;
}

TEST(TypeConverterHelpers, TimingAndClassification) {
    timeval tv{};
    NixTimeval::MillisecondsToTimeval(2345, &tv);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 345000);
    // A negative span keeps its sign in both fields instead of borrowing a second: -1500 ms
    // becomes -1 s and -500000 µs.
    NixTimeval::MillisecondsToTimeval(-1500, &tv);
    EXPECT_EQ(tv.tv_sec, -1);
    EXPECT_EQ(tv.tv_usec, -500000);
    tv.tv_sec = 3;
    tv.tv_usec = 999999;
    // Microseconds are truncated, so 999999 µs adds only 999 ms.
    EXPECT_EQ(NixTimeval::TimevalToMilliseconds(tv), 3999);

    EXPECT_DOUBLE_EQ(TypeConverter::CalculateMillisecondsPerRead(1000, 2, 100), 50.0);
    EXPECT_DOUBLE_EQ(TypeConverter::CalculateTimeout(50), 6000);
    EXPECT_DOUBLE_EQ(TypeConverter::CalculateTimeout(1000), 26000);
    // A difference of 0.005 passes at tolerance 0.01; 1.01 against 1.0 does not.
    EXPECT_TRUE(TypeConverter::CloseEnough(1.0, 1.005, 0.01));
    EXPECT_FALSE(TypeConverter::CloseEnough(1.0, 1.01, 0.01));

    // Only the listed codes are classified; 1265 sits next to 1264 yet is not a communication
    // error, and -1 counts as a stream error.
    for (int code : {1233, 1261, 1262, 1263, 1264}) {
        EXPECT_TRUE(TypeConverter::IsCommunicationError(code)) << code;
    }
    for (int code : {0, 1221, 1279, 1265}) EXPECT_FALSE(TypeConverter::IsCommunicationError(code));
    for (int code : {0, 2940, 2941, 2944}) EXPECT_FALSE(TypeConverter::IsAPIStreamError(code));
    for (int code : {2942, 1301, -1}) EXPECT_TRUE(TypeConverter::IsAPIStreamError(code));

    // Matches a substring, since the exact system message text can vary by platform.
    EXPECT_NE(TypeConverter::GetSystemErrorString(ENOENT).find("No such file"), std::string::npos);
}

}  // namespace
