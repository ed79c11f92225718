#pragma once
// The stream-in channels of a stream, in scan-list order, and the address classes the stream
// and the calibrators sort channels by. Owned by the stream manager; read by the data path
// and the calibrator, never changed while the stream runs.
#include <cstdint>
#include <vector>

struct ChannelList {
    uint32_t numChannels = 0;
    std::vector<uint32_t> posChannels;        // register address of each channel
    std::vector<uint32_t> gainIndices;        // range index of each channel
    std::vector<uint32_t> resolutionIndices;  // always 1
};

inline bool AddressIsAIN(uint32_t a) {
    return a < 1000;
}
inline bool AddressIsAINOnly(uint32_t a) {
    return a < 600;
}
// Channels whose raw 16-bit word is never 0xFFFF: that word marks a dummy scan when one of
// them leads the scan.
inline bool AddressCanNeverReturnFFFF(uint32_t a) {
    return a < 1000 || (a >= 2000 && a <= 2022) || (a >= 2500 && a <= 2503) ||
           (a >= 2581 && a <= 2582);
}
inline bool AddressIsStreamIn(uint32_t a) {
    return a < 4800 || a > 4898 || a == 4895 || a == 4897 || a == 4898;
}
