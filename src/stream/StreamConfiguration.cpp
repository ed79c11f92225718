/*
 * Pure helpers a stream start uses: matching a range register value to a range index per model,
 * capping a packet's data words, and counting the data words per scan.
 */
#include "stream/StreamConfiguration.h"

#include <algorithm>
#include <cmath>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "services/Logger.h"

namespace {

// One table entry: a value within tolerance of nominal maps to index.
struct Range {
    double nominal;
    double tolerance;
    int index;
};

constexpr Range kK4Low[] = {{10.0, 0.01, 0}};
constexpr Range kK4High[] = {{2.4, 0.01, 0}, {3.2, 0.01, 1}};
constexpr Range kK7[] = {{0.01, 0.001, 3}, {0.1, 0.01, 2}, {1.0, 0.01, 1}, {10.0, 0.01, 0}};
constexpr double kK8[] = {11.0, 9.6, 4.8, 2.4, 1.2, 0.6, 0.3, 0.15, 0.075, 0.036, 0.018};

template <std::size_t N>
int Match(const Range (&table)[N], double range) {
    // The first entry within tolerance wins. For example, 0.095 on the K7 misses 0.01 (off by
    // 0.085) and matches 0.1, giving index 2.
    for (const Range& r : table)
        if (std::fabs(range - r.nominal) <= r.tolerance) return r.index;
    return -1;
}

}  // namespace

int StreamConfiguration::RangeIndex(int deviceType, int address, double range) {
    switch (deviceType) {
        case ZRN_dtK4:
            // Addresses below 8 use the low table, all others the high one.
            return address < 8 ? Match(kK4Low, range) : Match(kK4High, range);
        case ZRN_dtK7:
            return Match(kK7, range);
        case ZRN_dtK8: {
            // The smallest range that holds the value read. A value above 11 V has no range
            // that holds it: -1, so the start fails instead of clipping silently.
            if (!(range <= kK8[0] + 0.01)) return -1;
            int index = 10;
            while (index > 0 && kK8[index] < range) --index;
            return index;
        }
        default:
            return -1;
    }
}

uint32_t StreamConfiguration::LimitDataWordsPerPacket(int packetMaxNumBytes, double scanRate,
                                                      int wordsPerScan, int scansPerRead) {
    // A 1040-byte packet limit allows (1040 - 16) / 2 = 512 words. Below 1000 Hz, 4 words per scan
    // and 10 scans per read cap it at 40.
    const uint32_t packetLimit = static_cast<uint32_t>((packetMaxNumBytes - 16) / 2);
    if (scanRate >= 1000) return packetLimit;
    const uint32_t oneRead =
        static_cast<uint32_t>(wordsPerScan) * static_cast<uint32_t>(scansPerRead);
    return std::min(packetLimit, oneRead);
}

int StreamConfiguration::CountStream16BitWordsPerScan(int deviceType, int numAddresses,
                                                      const int* scanList) {
    int words = numAddresses;
    if (deviceType == ZRN_dtK8) {
        words = 0;
        bool analog = false;
        // Each non-analog address is one word, while all analog ones share a single 12-word block:
        // 3 analog addresses and 1 other give 13.
        for (int i = 0; i < numAddresses; ++i) {
            if (DeviceUtilities::AddressIsAINOnly(scanList[i]))
                analog = true;
            else
                ++words;
        }
        words += analog ? 12 : 0;
    }
    if (words < 1) {
        ZrnLog(ZRN_ERROR, "Scan list size must be positive");
        throw ZRNE_INVALID_PARAMETER;
    }
    return words;
}
