// Big-endian byte access for the device wire: every multi-byte field is most significant first.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zrnsim {

inline uint16_t GetU16(const uint8_t* p) {
    // The bytes promote to int before shifting, so {0x12, 0x34} gives 0x1234 with no lost high
    // byte.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t GetU32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void PutU32(uint8_t* p, uint32_t v) {
    // Writes the high half first, in the order GetU32 reads it.
    PutU16(p, static_cast<uint16_t>(v >> 16));
    PutU16(p + 2, static_cast<uint16_t>(v));
}

inline void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline uint32_t FloatBits(float f) {
    uint32_t bits;
    // memcpy reinterprets the float's bits without breaking aliasing rules; BitsFloat is the
    // inverse.
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

inline float BitsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace zrnsim
