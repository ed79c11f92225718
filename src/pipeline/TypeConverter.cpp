/*
 * Implements TypeConverter's static helpers. Value widths come from zrn::ValueWidth, and frame
 * sizes are derived from them in 64-bit arithmetic. Single values are truncated with saturation,
 * then encoded and decoded through the big-endian Put and Get helpers. The remaining functions
 * stand alone: parsing decimal and IPv4 text, formatting firmware versions and system errors,
 * transposing bits, computing read timing, and sorting error codes.
 */
#include "pipeline/TypeConverter.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CorvaneM.h"
#include "base/ValueWidths.h"
#include "pipeline/BigEndian.h"

namespace {

// Truncation toward zero that never leaves the target range (NaN gives 0), so that no
// out-of-range floating conversion can happen.
int32_t TruncateToInt32(double v) {
    if (std::isnan(v)) return 0;
    // The >= bound makes 2147483647.5 saturate as well. Values between the bounds truncate toward
    // zero, so -3.9 gives -3.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t TruncateToUInt32(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

uint64_t TruncateToUInt64(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    // The bound is exactly 2^64, because 2^64 - 1 has no double representation. Every double below
    // that bound fits in uint64_t.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

float BitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer).
[[maybe_unused]] const char* ErrorText(char* result, const char*) {
    return result;
}
[[maybe_unused]] const char* ErrorText(int, const char* buffer) {
    return buffer;
}

}  // namespace

bool TypeConverter::IsKnownType(ZRN_DataType type) {
    return zrn::ValueWidth(type) != 0;
}

int TypeConverter::TypeToNumRegs(ZRN_DataType type) {
    // IsNumericType rules out STRING and BYTE, whose one-byte width would give 0 registers here.
    if (!zrn::IsNumericType(type)) throw ZRNE_UNKNOWN_VALUE_TYPE;
    return zrn::ValueWidth(type) / 2;
}

int TypeConverter::TypeToNumBytes(ZRN_DataType type) {
    const int width = zrn::ValueWidth(type);
    if (width == 0) throw ZRNE_UNKNOWN_VALUE_TYPE;
    return width;
}

void TypeConverter::ThrowIfUnknownType(ZRN_DataType type) {
    if (!IsKnownType(type)) throw ZRNE_UNKNOWN_VALUE_TYPE;
}

void TypeConverter::ThrowIfNotString(ZRN_DataType type) {
    ThrowIfUnknownType(type);
    if (type != ZRN_STRING) throw ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE;
}

int TypeConverter::StuffToNumBytes(ZRN_Direction direction, ZRN_DataType type, int count) {
    if (count < 0) throw ZRNE_INVALID_NUM_VALUES;
    const int64_t n = count;
    int64_t bytes;
    if (type == ZRN_STRING && direction == ZRN_WRITE) {
        // Odd n rounds up to n + 1, even n gains a whole register. So 5 characters take 6 bytes
        // and 6 characters take 8, and a terminator byte always fits.
        bytes = n + 2 - (n % 2);  // at least one byte beyond the characters
    } else if (type == ZRN_STRING || type == ZRN_BYTE) {
        // Reads of STRING, and BYTE in either direction, just round up to even: 5 gives 6 and 6
        // gives 6.
        bytes = n + (n % 2);
    } else {
        // In 64 bits this product cannot overflow: count is at most INT_MAX and the width comes
        // from the type table.
        bytes = n * TypeToNumBytes(type);
    }
    // Byte areas and packet fields are int-sized; a larger frame can never be exchanged.
    if (bytes > INT_MAX - 1 || bytes % 2 != 0) throw ZRNE_INVALID_NUM_VALUES;
    return static_cast<int>(bytes);
}

int TypeConverter::StuffToNumRegs(ZRN_Direction direction, ZRN_DataType type, int count) {
    return StuffToNumBytes(direction, type, count) / 2;
}

void TypeConverter::ThrowIfNotEvenNumValues(int numValues) {
    if (numValues % 2 != 0) throw ZRNE_INVALID_NUM_VALUES;
}

void TypeConverter::APIDataValueToBytes(double value, ZRN_DataType type, unsigned char* out) {
    switch (type) {
        case ZRN_UINT16:
            // Truncates as signed 32-bit and keeps the low 16 bits, so nothing saturates at 16
            // bits. -1.0 encodes as 0xFFFF and 70000.0 as 0x1170.
            zrn::PutU16(out, static_cast<uint32_t>(TruncateToInt32(value)) & 0xFFFF);
            return;
        case ZRN_UINT32:
            zrn::PutU32(out, TruncateToUInt32(value));
            return;
        case ZRN_INT32:
            // Stores the two's-complement bits of the saturated value, so -1.0 becomes FF FF FF
            // FF.
            zrn::PutU32(out, static_cast<uint32_t>(TruncateToInt32(value)));
            return;
        case ZRN_FLOAT32:
            // Narrowing to float rounds to the nearest float, and those bits are then written
            // big-endian.
            zrn::PutU32(out, FloatBits(static_cast<float>(value)));
            return;
        case ZRN_UINT64:
            zrn::PutU64(out, TruncateToUInt64(value));
            return;
        case ZRN_STRING:
        case ZRN_BYTE:
            // Writes a single byte holding the low 8 bits of the truncated value, so 300.0 gives
            // 0x2C.
            out[0] = static_cast<unsigned char>(static_cast<uint32_t>(TruncateToInt32(value)));
            return;
        default:
            throw ZRNE_NOT_IMPLEMENTED;
    }
}

double TypeConverter::BytesToAPIDataValue(const unsigned char* in, ZRN_DataType type) {
    switch (type) {
        case ZRN_UINT16:
            return zrn::GetU16(in);
        case ZRN_UINT32:
            return zrn::GetU32(in);
        case ZRN_INT32:
            // Read back as signed, so bytes FF FF FF FE decode to -2.
            return static_cast<int32_t>(zrn::GetU32(in));
        case ZRN_FLOAT32:
            return BitsToFloat(zrn::GetU32(in));
        case ZRN_UINT64:
            // Values above 2^53 come back as the nearest double.
            return static_cast<double>(zrn::GetU64(in));
        case ZRN_STRING:
        case ZRN_BYTE:
            return in[0];
        default:
            throw ZRNE_UNKNOWN_VALUE_TYPE;
    }
}

void TypeConverter::TranslateReadAPIBytesToBytes(const double* values, int offset, int count,
                                                 char* bytes) {
    for (int i = 0; i < count; ++i) {
        // Follows the same low-8-bit rule: 255.7 truncates to 255 and gives 0xFF, and -1.0 also
        // gives 0xFF.
        bytes[offset + i] =
            static_cast<char>(static_cast<uint32_t>(TruncateToInt32(values[i])) & 0xFF);
    }
}

void TypeConverter::TranslateWriteBytesToAPIBytes(const char* bytes, int offset, int count,
                                                  double* values) {
    // Bytes 0x80 to 0xFF come back as -128 to -1, so 0xFF gives -1.0, not 255.
    for (int i = 0; i < count; ++i) values[i] = static_cast<signed char>(bytes[offset + i]);
}

bool TypeConverter::StringToInt(const std::string& text, int* out) {
    std::string stripped = text;
    // Strips leading zeros so the round-trip check accepts "007". An all-zero string becomes "0",
    // and an empty string stays empty and fails the check.
    const size_t firstOther = stripped.find_first_not_of('0');
    if (firstOther != std::string::npos) {
        stripped.erase(0, firstOther);
    } else if (stripped.size() > 1) {
        stripped = "0";
    }
    // atoi with its overflow made defined: parse as long long, out of int range fails below.
    const long long parsed = std::strtoll(stripped.c_str(), nullptr, 10);
    if (parsed < INT_MIN || parsed > INT_MAX) return false;
    const int number = static_cast<int>(parsed);
    // Comparing the text with to_string(number) rejects whatever strtoll skipped or ignored: a
    // '+', spaces, trailing characters, or "-012", which parses to -12 with different text.
    if (std::to_string(number) != stripped) return false;
    *out = number;
    return true;
}

bool TypeConverter::CloseEnough(double a, double b, double tolerance) {
    // Strict on both sides, so a difference exactly equal to tolerance is not close enough, and
    // with tolerance 0 nothing is.
    return a - b < tolerance && b - a < tolerance;
}

std::string TypeConverter::MakeFirmwareString(float version) {
    // A version read from a device may be any float (even NaN); conversions saturate.
    const float whole = std::floor(version);
    // For 1.0225: whole is 1 and fraction about 2.25. hundredths is then 2 and tenThousandths is
    // floor(about 25 + 0.5), which is 25, giving "1.0225".
    const float fraction = (version - whole) * 100.0f;
    const float hundredths = std::floor(fraction);
    const double tenThousandths = std::floor((fraction - hundredths) * 100.0f + 0.5);
    int i = TruncateToInt32(whole);
    int j = TruncateToInt32(hundredths);
    int k = TruncateToInt32(tenThousandths);
    // Rounding can reach 100 (1.31f is 1.3099999...): carry, so that 1.31 reads "1.3100"
    // rather than "1.30100".
    if (k >= 100) {
        k -= 100;
        ++j;
    }
    if (j >= 100) {
        j -= 100;
        ++i;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d.%02d%02d", i, j, k);
    return text;
}

std::string TypeConverter::GetSystemErrorString(int errorNumber) {
    char buffer[256] = {0};
    // The buffer starts zero-filled, so it holds an empty string if strerror_r writes nothing into
    // it.
    return ErrorText(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
}

bool TypeConverter::ConvertStringIPToNumber(const char* text, unsigned int* out) {
    if (text == nullptr) return false;
    unsigned char parts[4] = {0, 0, 0, 0};
    int numParts = 0;
    bool inPart = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            // A digit after a part still worth 0 is a leading zero, so "01" and "00" fail while a
            // lone "0" is accepted.
            if (inPart && parts[numParts - 1] == 0) return false;  // leading zero
            if (!inPart) {
                // A fifth part fails before any index past parts[3] is used.
                if (++numParts > 4) return false;
                inPart = true;
            }
            const unsigned next = parts[numParts - 1] * 10u + static_cast<unsigned>(*p - '0');
            // Checked before storing, so "256" fails on its last digit.
            if (next > 255) return false;
            parts[numParts - 1] = static_cast<unsigned char>(next);
        } else if (*p == '.' && inPart && numParts < 4) {
            inPart = false;
        } else {
            return false;
        }
    }
    // Three or fewer parts fail here, for example "10.0.1".
    if (numParts != 4 || !inPart) return false;
    std::memcpy(out, parts, sizeof parts);
    return true;
}

void TypeConverter::BitwiseTransposition_8x8(const unsigned char src[8], unsigned char dst[8]) {
    for (int k = 0; k < 8; ++k) {
        unsigned char collected = 0;
        // src[7] feeds bit 0 and src[0] feeds bit 7 of each output. If only src[0] is 0x01, dst[0]
        // is 0x80 and the other outputs are 0.
        for (int m = 0; m < 8; ++m) collected |= ((src[7 - m] >> k) & 1u) << m;
        dst[k] = collected;
    }
}

double TypeConverter::CalculateMillisecondsPerRead(double scanRate, int wordsPerScan,
                                                   int wordsPerRead) {
    // At 100 scans per second with 4 words per scan, 200 words per read take 1000 * 200 / 400 =
    // 500 ms.
    return 1000.0 * wordsPerRead / (scanRate * wordsPerScan);
}

double TypeConverter::CalculateTimeout(double ms) {
    // Below 1000 ms the result is 100 times ms plus 1000, so 500 gives 51000. From 1000 on it is
    // 25 times ms plus 1000, so 1000 gives 26000.
    return ms < 1000 ? ms * 100 + 1000 : ms * 25 + 1000;
}

bool TypeConverter::IsCommunicationError(int code) {
    switch (code) {
        case ZRNE_SOCKET_ERROR:
        case ZRNE_NO_COMMAND_BYTES_SENT:
        case ZRNE_INCORRECT_NUM_COMMAND_BYTES_SENT:
        case ZRNE_NO_RESPONSE_BYTES_RECEIVED:
        case ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED:
            return true;
        default:
            return false;
    }
}

bool TypeConverter::IsAPIStreamError(int code) {
    return code != 0 && code != 2940 && code != 2941 && code != 2944;
}
