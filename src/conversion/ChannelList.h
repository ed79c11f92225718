#pragma once
// The stream-in channels of a scan list, in scan-list order: the register address and the
// range index of each. Built at stream start and owned by the stream manager.
#include <cstdint>
#include <vector>

struct ChannelList {
    uint32_t numChannels = 0;
    std::vector<uint32_t> posChannels;        // register address of each channel
    std::vector<uint32_t> gainIndices;        // range index of each channel
    std::vector<uint32_t> resolutionIndices;  // always 1
};
