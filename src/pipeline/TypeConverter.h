#pragma once
// Register value types: sizes, encoding a caller's double into register bytes and back, and
// small conversions shared across the library. All static.
//
// Type 4 (UINT64) is treated as a full 64-bit register value everywhere: 4 registers and
// 8 bytes per value, big-endian, encoded by truncating toward zero and saturating at 0 and
// 2^64 - 1, decoded to the nearest double. Sizes, encoding and decoding agree, so a frame
// of UINT64 values round-trips like the other numeric types.
#include <cstdint>
#include <string>

#include "pipeline/PipelineTypes.h"

class TypeConverter {
  public:
    // Registers and bytes per value: 0..4 by the type table; bytes are 1 for STRING and
    // BYTE. Unknown codes (and STRING/BYTE for registers) throw 1259.
    static int TypeToNumRegs(ZRN_DataType type);
    static int TypeToNumBytes(ZRN_DataType type);
    template <class T>
    static int TypeInsanceToNumRegs(T) {
        return sizeof(T) / 2;  // uint16: 1; int32, uint32, float: 2; uint64: 4
    }
    static bool IsKnownType(ZRN_DataType type);
    static void ThrowIfUnknownType(ZRN_DataType type);  // 1259
    static void ThrowIfNotString(ZRN_DataType type);    // 1312 for other known types, 1259
    // Bytes a frame of `count` values occupies (padded to whole registers; a written STRING
    // keeps room for its terminator). An odd result, or a count below 0 or too large for a
    // packet area, throws 1291.
    static int StuffToNumBytes(ZRN_Direction direction, ZRN_DataType type, int count);
    static int StuffToNumRegs(ZRN_Direction direction, ZRN_DataType type, int count);
    static void ThrowIfNotEvenNumValues(int numValues);  // 1291

    // Encodes one value big-endian at out (TypeToNumBytes bytes); unknown type: 1267.
    static void APIDataValueToBytes(double value, ZRN_DataType type, unsigned char* out);
    // Decodes one value from big-endian bytes; unknown type: 1259.
    static double BytesToAPIDataValue(const unsigned char* in, ZRN_DataType type);

    // bytes[offset + i] = low 8 bits of values[i] truncated toward zero.
    static void TranslateReadAPIBytesToBytes(const double* values, int offset, int count,
                                             char* bytes);
    // values[i] = bytes[offset + i] as a signed 8-bit number.
    static void TranslateWriteBytesToAPIBytes(const char* bytes, int offset, int count,
                                              double* values);

    // Strict decimal text to int: "007" gives 7, "-12" gives -12; "+1", " 1", "-012",
    // "1.0" and out-of-range numbers fail. *out is written only on success.
    static bool StringToInt(const std::string& text, int* out);
    static bool CloseEnough(double a, double b, double tolerance);
    // "%d.%02d%02d" of a firmware version: 1.0225 gives "1.0225".
    static std::string MakeFirmwareString(float version);
    static std::string GetSystemErrorString(int errorNumber);
    // Dotted-decimal IPv4 (exactly four parts 0..255, no leading zeros) to the four address
    // bytes in network order as they lie in memory. *out is written only on success.
    static bool ConvertStringIPToNumber(const char* text, unsigned int* out);
    // Bit m of dst[k] is bit k of src[7 - m].
    static void BitwiseTransposition_8x8(const unsigned char src[8], unsigned char dst[8]);
    static double CalculateMillisecondsPerRead(double scanRate, int wordsPerScan, int wordsPerRead);
    static double CalculateTimeout(double ms);
    // 1233, 1261, 1262, 1263, 1264: the link failed, so a reconnect may help.
    static bool IsCommunicationError(int code);
    // Any non-zero code except the stream statuses 2940, 2941 and 2944.
    static bool IsAPIStreamError(int code);
};
