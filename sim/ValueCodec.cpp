/*
 * Converts doubles and strings to and from the byte images of register values for each DataType,
 * and back. Numbers are truncated toward zero and clamped to the target type's range before
 * encoding; multi-register values are written high word first.
 */
#include "ValueCodec.h"

#include <cmath>
#include <limits>

#include "Bytes.h"

namespace zrnsim {

namespace {

template <typename T>
T Saturate(double value) {
    // NaN becomes 0. Truncation goes toward zero: -2.7 gives -2, and 1e12 as int32 clamps to
    // 2147483647.
    if (std::isnan(value)) return 0;
    double t = std::trunc(value);
    if (t <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // For uint64 the max converts to 2^64 as a double, so the >= test catches every value the cast
    // could not hold.
    if (t >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(t);
}

}  // namespace

std::vector<uint8_t> EncodeValue(double value, DataType type) {
    std::vector<uint8_t> out(2 * RegistersPerValue(type), 0);
    switch (type) {
        case DataType::kUint16:
            // Clamped as int32 and then cut to 16 bits: 70000 becomes 4464, and -1 becomes 0xFFFF.
            PutU16(out.data(), static_cast<uint16_t>(Saturate<int32_t>(value)));
            break;
        case DataType::kUint32:
            PutU32(out.data(), Saturate<uint32_t>(value));
            break;
        case DataType::kInt32:
            PutU32(out.data(), static_cast<uint32_t>(Saturate<int32_t>(value)));
            break;
        case DataType::kFloat32:
            PutU32(out.data(), FloatBits(static_cast<float>(value)));
            break;
        case DataType::kUint64: {
            uint64_t v = Saturate<uint64_t>(value);
            // The high 32 bits go into the first two registers.
            PutU32(out.data(), static_cast<uint32_t>(v >> 32));
            PutU32(out.data() + 4, static_cast<uint32_t>(v));
            break;
        }
        case DataType::kString:
        case DataType::kByte:
            // Only the first byte carries the value; the rest stay zero.
            out[0] = static_cast<uint8_t>(Saturate<int32_t>(value));
            break;
    }
    return out;
}

std::vector<uint8_t> EncodeString(const std::string& text) {
    std::vector<uint8_t> out(2 * RegistersPerValue(DataType::kString), 0);
    // i + 1 < size keeps at least the last byte zero as a terminator; longer text is cut.
    for (size_t i = 0; i < text.size() && i + 1 < out.size(); ++i)
        out[i] = static_cast<uint8_t>(text[i]);
    return out;
}

double DecodeValue(const uint8_t* bytes, DataType type) {
    switch (type) {
        case DataType::kUint16:
            return GetU16(bytes);
        case DataType::kUint32:
            return GetU32(bytes);
        case DataType::kInt32:
            // Reading the bits as int32 restores the sign: 0xFFFFFFFF decodes as -1.
            return static_cast<int32_t>(GetU32(bytes));
        case DataType::kFloat32:
            return BitsFloat(GetU32(bytes));
        case DataType::kUint64:
            return static_cast<double>((static_cast<uint64_t>(GetU32(bytes)) << 32) |
                                       GetU32(bytes + 4));
        case DataType::kString:
        case DataType::kByte:
            return bytes[0];
    }
    return 0;
}

std::string DecodeString(const uint8_t* bytes, size_t size) {
    std::string text;
    // Stops at the first 0 or 0xFF byte, or after size bytes.
    for (size_t i = 0; i < size && bytes[i] != 0 && bytes[i] != 0xFF; ++i)
        text.push_back(static_cast<char>(bytes[i]));
    return text;
}

}  // namespace zrnsim
