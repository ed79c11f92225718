// Typed register values to and from the device's big-endian register bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DataType.h"

namespace zrnsim {

// Bytes of one value of the type (2 × RegistersPerValue): numbers saturate and truncate toward
// zero as the wire encoding does; FLOAT32 rounds to single precision.
std::vector<uint8_t> EncodeValue(double value, DataType type);

// A STRING register's 50 bytes: the text (at most 49 characters), then zeros.
std::vector<uint8_t> EncodeString(const std::string& text);

double DecodeValue(const uint8_t* bytes, DataType type);
std::string DecodeString(const uint8_t* bytes, size_t size);

}  // namespace zrnsim
