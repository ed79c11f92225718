/*
 * Packs several flash reads into a single device request and unpacks the values read from its
 * shared value buffer.
 */
#include "conversion/FlashReader.h"

#include <vector>

#include "CorvaneM.h"
#include "conversion/CalibrationDevice.h"

int ReadFlashBlocks(CalibrationDevice& device, std::initializer_list<FlashBlock> blocks,
                    double* out, int* errorAddress) {
    std::vector<int> addresses, types, directions, counts;
    std::vector<double> values;
    for (const FlashBlock& block : blocks) {
        addresses.insert(addresses.end(), {kFlashPointerAddress, kFlashDataAddress});
        types.insert(types.end(), {ZRN_UINT32, block.type});
        directions.insert(directions.end(), {ZRN_WRITE, ZRN_READ});
        counts.insert(counts.end(), {1, block.count});
        values.push_back(block.pointer);
        // Each block takes 1 + count slots of values: the pointer to write, then count zeroed
        // slots the read fills. For example, {p, FLOAT32, 13} adds 2 frames and 14 slots.
        values.resize(values.size() + static_cast<size_t>(block.count));
    }
    *errorAddress = -1;
    int code = device.Addresses(static_cast<int>(addresses.size()), addresses.data(), types.data(),
                                directions.data(), counts.data(), values.data(), errorAddress);
    // On failure out is left untouched.
    if (code != 0) return code;
    size_t at = 0;
    for (const FlashBlock& block : blocks) {
        // Skipping the pointer slot keeps at aligned with the layout built above.
        ++at;  // the pointer written
        for (int i = 0; i < block.count; ++i) *out++ = values[at++];
    }
    return 0;
}
