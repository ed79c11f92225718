// Register data types with the codes of the constants file and the device's register spans.
#pragma once

#include <optional>
#include <string>

namespace zrnsim {

enum class DataType {
    kUint16 = 0,
    kUint32 = 1,
    kInt32 = 2,
    kFloat32 = 3,
    kUint64 = 4,
    kString = 98,
    kByte = 99,
};

// Registers one value occupies in the device's memory. A STRING register holds 49 characters
// and a padding byte (25 registers); a BYTE register is a one-register window, usually a buffer.
// UINT64 takes 4 registers (8 bytes, big-endian) in the simulator.
int RegistersPerValue(DataType type);

// Type name of the constants file ("FLOAT32", case-insensitive) to its type.
std::optional<DataType> DataTypeFromName(const std::string& name);

const char* DataTypeName(DataType type);

}  // namespace zrnsim
