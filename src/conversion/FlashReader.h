#pragma once
// Reads of the calibration flash: a UINT32 byte pointer register and a data register that
// returns consecutive 32-bit values from the pointer on.
#include <cstdint>
#include <initializer_list>

class CalibrationDevice;

constexpr int kFlashPointerAddress = 61810;
constexpr int kFlashDataAddress = 61812;

struct FlashBlock {
    uint32_t pointer;  // flash byte address
    int type;          // ZRN_UINT32 or ZRN_FLOAT32
    int count;         // 32-bit values
};

// All blocks in one request (a pointer write, then a data read, per block); the values read
// land in out one block after the other. Returns 0 or the failure code; *errorAddress is the
// register a device-reported failure names, else -1.
int ReadFlashBlocks(CalibrationDevice& device, std::initializer_list<FlashBlock> blocks,
                    double* out, int* errorAddress);
