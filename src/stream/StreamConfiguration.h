#pragma once
// What a stream start computes from the scan list and the device, as pure functions.
#include <cstdint>

namespace StreamConfiguration {

// Range index of an analog input whose range register reads `range`; -1 when the value
// matches no range of the model (or the model has no table).
int RangeIndex(int deviceType, int address, double range);

// Data words a stream packet carries: the device's packet limit, (packetMaxNumBytes - 16) / 2;
// below 1000 Hz at most one read's worth (wordsPerScan x scansPerRead).
uint32_t LimitDataWordsPerPacket(int packetMaxNumBytes, double scanRate, int wordsPerScan,
                                 int scansPerRead);

// Data words per scan: the scan-list length, except on a K8, whose analog inputs (below 600)
// travel together as one block of 12 words. 1255 when the result is below 1.
int CountStream16BitWordsPerScan(int deviceType, int numAddresses, const int* scanList);

}  // namespace StreamConfiguration
