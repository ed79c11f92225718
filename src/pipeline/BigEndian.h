#pragma once
// Big-endian field access for packet bytes (every multi-byte field on the wire is big-endian,
// whatever the host order).
#include <cstdint>

namespace zrn {

inline uint16_t GetU16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t GetU32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t GetU64(const unsigned char* p) {
    return (uint64_t{GetU32(p)} << 32) | GetU32(p + 4);
}
inline void PutU16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void PutU32(unsigned char* p, uint32_t v) {
    PutU16(p, v >> 16);
    PutU16(p + 2, v);
}
inline void PutU64(unsigned char* p, uint64_t v) {
    PutU32(p, static_cast<uint32_t>(v >> 32));
    PutU32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace zrn
