// Register-image and network-number conversions: pure functions of their arguments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "platform/PlatformFactory.h"

namespace {

// Byte position of a register offset; computed wide so that no offset overflows an int.
std::ptrdiff_t ByteOffset(int registerOffset) {
    // Example: register offset 3 gives byte offset 6, because each register is two bytes wide.
    return static_cast<std::ptrdiff_t>(registerOffset) * 2;
}

// Builds the value most significant byte first, so bytes 12 34 56 78 (hex) give 0x12345678. Each
// byte is widened to uint32_t before the shift, so p[0] << 24 is never done in signed int.
uint32_t ReadBigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Inverse of ReadBigEndian32: 0x12345678 is stored as 12, 34, 56, 78. Each cast keeps only the low
// eight bits of the shifted value.
void WriteBigEndian32(uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The typed side as its 32-bit pattern: memcpy keeps int and float bits as they are.
template <class T>
uint32_t BitsOf(T value) {
    static_assert(sizeof(T) == 4, "32-bit values only");
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Inverse of BitsOf. The pattern 0x3F800000 comes back as 1.0f for float and as 1065353216 for
// int.
template <class T>
T FromBits(uint32_t bits) {
    static_assert(sizeof(T) == 4, "32-bit values only");
    T value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Null arrays and counts below 1 do nothing: these calls return no code to refuse them with.
template <class T>
void BytesTo32(const unsigned char* bytes, int registerOffset, int count, T* values) {
    if (!bytes || !values || count <= 0) return;
    const unsigned char* p = bytes + ByteOffset(registerOffset);
    // Value i is read from the four bytes at 2*registerOffset + 4*i. Two values at register offset
    // 1 therefore read bytes 2 through 9, so each 32-bit value spans two registers.
    for (int i = 0; i < count; ++i) values[i] = FromBits<T>(ReadBigEndian32(p + 4 * i));
}

template <class T>
void To32Bytes(const T* values, int registerOffset, int count, unsigned char* bytes) {
    if (!bytes || !values || count <= 0) return;
    unsigned char* p = bytes + ByteOffset(registerOffset);
    // Mirrors BytesTo32: value i fills the four bytes at 2*registerOffset + 4*i, most significant
    // first.
    for (int i = 0; i < count; ++i) WriteBigEndian32(BitsOf(values[i]), p + 4 * i);
}

// Six groups of eight bits use the low 48 bits of the 64-bit number.
constexpr int kMacGroups = 6;

// Returns -1 for any other character, including the terminating zero. This is how ParseMac finds
// the end of a group and the end of the text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Six groups of one or two hexadecimal digits separated by colons, nothing before or after.
// Stricter than a scanf "%hhx" reading: a group above FF is refused instead of truncated.
bool ParseMac(const char* text, unsigned long long* number) {
    unsigned long long result = 0;
    const char* p = text;
    // Example: "1:a2:0:0:0:FF". Group 0 reads the digit 1, sees ':' and stops at one digit. Each
    // group shifts the result left by eight bits, which ends at 0x01A2000000FF.
    for (int group = 0; group < kMacGroups; ++group) {
        // The colon before every group but the first is consumed before that group's digits. Any
        // other character refuses the text.
        if (group > 0 && *p++ != ':') return false;
        int value = HexDigit(*p);
        if (value < 0) return false;
        ++p;
        // At most two digits are read. A third digit, as in "1FF", is left at p, where it fails
        // the next colon test or the end-of-text test.
        const int second = HexDigit(*p);
        if (second >= 0) {
            value = value * 16 + second;
            ++p;
        }
        result = (result << 8) | static_cast<unsigned>(value);
    }
    // Trailing text such as a seventh group refuses the whole string. *number is written only on
    // success, so after a failure it is unchanged.
    if (*p != '\0') return false;
    *number = result;
    return true;
}

constexpr std::size_t kIPTextSize = 16;   // "255.255.255.255" and its zero
constexpr std::size_t kMACTextSize = 18;  // "FF:FF:FF:FF:FF:FF" and its zero

}  // namespace

extern "C" {

ZRN_API void ZRN_ByteArrayToUINT16(const unsigned char* aBytes, int RegisterOffset, int NumUINT16,
                                   unsigned short* aUINT16) {
    // Like the 32-bit helpers, null arrays or a count below 1 just return, because there is no
    // code to report.
    if (!aBytes || !aUINT16 || NumUINT16 <= 0) return;
    const unsigned char* p = aBytes + ByteOffset(RegisterOffset);
    for (int i = 0; i < NumUINT16; ++i) {
        // Each value is one register: bytes 12 34 at register offset 0 give 0x1234. The next value
        // starts two bytes later.
        aUINT16[i] = static_cast<unsigned short>((p[2 * i] << 8) | p[2 * i + 1]);
    }
}

ZRN_API void ZRN_UINT16ToByteArray(const unsigned short* aUINT16, int RegisterOffset, int NumUINT16,
                                   unsigned char* aBytes) {
    if (!aBytes || !aUINT16 || NumUINT16 <= 0) return;
    unsigned char* p = aBytes + ByteOffset(RegisterOffset);
    for (int i = 0; i < NumUINT16; ++i) {
        // The high byte goes first, so 0xABCD is written as AB, then CD.
        p[2 * i] = static_cast<unsigned char>(aUINT16[i] >> 8);
        p[2 * i + 1] = static_cast<unsigned char>(aUINT16[i]);
    }
}

// RegisterOffset counts 16-bit registers, not values. Offset 2 starts at byte 4, and each value
// uses two registers.
ZRN_API void ZRN_ByteArrayToUINT32(const unsigned char* aBytes, int RegisterOffset, int NumUINT32,
                                   unsigned int* aUINT32) {
    BytesTo32(aBytes, RegisterOffset, NumUINT32, aUINT32);
}

ZRN_API void ZRN_UINT32ToByteArray(const unsigned int* aUINT32, int RegisterOffset, int NumUINT32,
                                   unsigned char* aBytes) {
    To32Bytes(aUINT32, RegisterOffset, NumUINT32, aBytes);
}

// Signed values take the same bit copy: bytes FF FF FF FF read as -1.
ZRN_API void ZRN_ByteArrayToINT32(const unsigned char* aBytes, int RegisterOffset, int NumINT32,
                                  int* aINT32) {
    BytesTo32(aBytes, RegisterOffset, NumINT32, aINT32);
}

ZRN_API void ZRN_INT32ToByteArray(const int* aINT32, int RegisterOffset, int NumINT32,
                                  unsigned char* aBytes) {
    To32Bytes(aINT32, RegisterOffset, NumINT32, aBytes);
}

// Float bits are copied, not converted: bytes 3F 80 00 00 read as 1.0f.
ZRN_API void ZRN_ByteArrayToFLOAT32(const unsigned char* aBytes, int RegisterOffset, int NumFLOAT32,
                                    float* aFLOAT32) {
    BytesTo32(aBytes, RegisterOffset, NumFLOAT32, aFLOAT32);
}

ZRN_API void ZRN_FLOAT32ToByteArray(const float* aFLOAT32, int RegisterOffset, int NumFLOAT32,
                                    unsigned char* aBytes) {
    To32Bytes(aFLOAT32, RegisterOffset, NumFLOAT32, aBytes);
}

ZRN_API int ZRN_NumberToIP(unsigned int Number, char* IPv4String) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!IPv4String) throw ZRNE_NULL_POINTER;
        std::memset(IPv4String, 0, kIPTextSize);
        std::snprintf(IPv4String, kIPTextSize, "%u.%u.%u.%u", (Number >> 24) & 0xFFu,
                      (Number >> 16) & 0xFFu, (Number >> 8) & 0xFFu, Number & 0xFFu);
        return 0;
    });
}

ZRN_API int ZRN_IPToNumber(const char* IPv4String, unsigned int* Number) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!IPv4String || !Number) throw ZRNE_NULL_POINTER;
        uint32_t address = 0;
        // Unparsable text gives the all-ones address and still succeeds.
        *Number =
            PlatformFactory::GetPlatform()->ParseIPv4(IPv4String, &address) ? address : 0xFFFFFFFFu;
        return 0;
    });
}

// Only the low 48 bits are printed, top group first, as two uppercase hex digits each.
// 0x0000A1B2C3D4E5F6 becomes "A1:B2:C3:D4:E5:F6", and higher bits are dropped. The buffer must
// hold kMACTextSize bytes.
ZRN_API int ZRN_NumberToMAC(unsigned long long Number, char* MACString) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!MACString) throw ZRNE_NULL_POINTER;
        unsigned bytes[kMacGroups];
        for (int i = 0; i < kMacGroups; ++i) {
            bytes[i] = static_cast<unsigned>((Number >> (8 * (kMacGroups - 1 - i))) & 0xFFu);
        }
        std::snprintf(MACString, kMACTextSize, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1],
                      bytes[2], bytes[3], bytes[4], bytes[5]);
        return 0;
    });
}

ZRN_API int ZRN_MACToNumber(const char* MACString, unsigned long long* Number) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!MACString || !Number) throw ZRNE_NULL_POINTER;
        // ParseMac writes through Number only after the whole text matches. A refused text
        // therefore returns ZRNE_INVALID_PARAMETER with *Number unchanged.
        if (!ParseMac(MACString, Number)) throw ZRNE_INVALID_PARAMETER;
        return 0;
    });
}

}  // extern "C"
