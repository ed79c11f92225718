#pragma once
// The fixed header of an auto-response stream packet (16 bytes, big-endian fields) and its
// checks. Pure functions over bytes, shared by the receive path and the fuzz target.
#include <cstdint>

namespace StreamPacket {

constexpr int kHeaderBytes = 16;
constexpr int kFeedbackFunction = 76;
constexpr int kTypeK = 16;   // K4, K7: one data word per sample
constexpr int kTypeK8 = 17;  // K8: analog inputs in one 24-byte block per scan

inline uint16_t U16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

struct Header {
    uint16_t transactionId;
    uint16_t protocol;
    uint16_t length;  // bytes after the length field
    uint8_t function;
    uint8_t streamType;
    uint16_t backlog;
    uint16_t status;
    uint16_t additional;
};

inline Header Parse(const unsigned char* p) {
    return Header{U16(p), U16(p + 2),  U16(p + 4),  p[7],
                  p[8],   U16(p + 10), U16(p + 12), U16(p + 14)};
}

// Statuses the receive path takes in its stride; any other non-zero status is a device
// stream error.
inline bool IsDeviceStreamError(int status) {
    return status != 0 && status != 2940 && status != 2941 && status != 2944;
}

// 0 when the Modbus fields fit a packet of packetLength bytes; else 1280 (protocol), 1283
// (function) or 1254 (length), checked in that order. The transaction ID is checked apart.
int CheckModbusFields(const Header& header, int packetLength);

}  // namespace StreamPacket
