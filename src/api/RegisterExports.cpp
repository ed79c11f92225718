// Register family, by address: single values, several frames in one request, arrays split
// into packet-sized chunks, byte arrays and strings.
#include <cstring>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "api/RegisterAccess.h"
#include "pipeline/TypeConverter.h"
#include "services/Logger.h"

namespace {

constexpr int kStringChars = ZRN_STRING_MAX_SIZE - 1;  // characters of a string register

int ReadString(int handle, int address, char* string) {
    if (string == nullptr) return ZRNE_NULL_POINTER;
    const int type = ZRN_STRING, direction = ZRN_READ, count = kStringChars;
    double values[kStringChars] = {};
    int errorAddress = 0;
    int code =
        zrn::Addresses(handle, 1, &address, &type, &direction, &count, values, &errorAddress);
    if (code != 0) return code;
    for (int i = 0; i < kStringChars; ++i) string[i] = static_cast<char>(values[i]);
    string[kStringChars] = '\0';
    return 0;
}

int WriteString(int handle, int address, const char* string) {
    if (string == nullptr) return ZRNE_NULL_POINTER;
    const std::size_t length = std::strlen(string);
    if (length > static_cast<std::size_t>(kStringChars)) {
        ZrnLog(ZRN_ERROR,
               "ZRN_eWriteAddressString or ZRN_eWriteNameString - ZRNE_INVALID_LENGTH due to "
               "string '" +
                   std::string(string) + "' of length " + std::to_string(length) +
                   " exceeding the max length of ZRN_STRING_MAX_SIZE (" +
                   std::to_string(kStringChars) + ")",
               handle);
        return ZRNE_INVALID_LENGTH;
    }
    // The characters, a terminating zero when there is room, then 0xFF up to 49 values.
    double values[kStringChars];
    for (int i = 0; i < kStringChars; ++i) {
        std::size_t at = static_cast<std::size_t>(i);
        values[i] = at < length ? static_cast<unsigned char>(string[i]) : (at == length ? 0 : 255);
    }
    const int type = ZRN_STRING, direction = ZRN_WRITE, count = kStringChars;
    int errorAddress = 0;
    return zrn::Addresses(handle, 1, &address, &type, &direction, &count, values, &errorAddress);
}

int ReadByteArray(int handle, int address, int count, char* bytes, int* errorAddress) {
    if (bytes == nullptr && count > 0) return ZRNE_NULL_POINTER;
    std::vector<double> values(count > 0 ? static_cast<std::size_t>(count) : 0);
    int code =
        zrn::AddressArray(handle, address, ZRN_BYTE, count, values.data(), errorAddress, ZRN_READ);
    // Copied back whatever the outcome; after a failure the content means nothing.
    if (count > 0) TypeConverter::TranslateReadAPIBytesToBytes(values.data(), 0, count, bytes);
    return code;
}

int WriteByteArray(int handle, int address, int count, const char* bytes, int* errorAddress) {
    if (bytes == nullptr || errorAddress == nullptr) return ZRNE_NULL_POINTER;
    std::vector<double> values(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0) TypeConverter::TranslateWriteBytesToAPIBytes(bytes, 0, count, values.data());
    return zrn::AddressArray(handle, address, ZRN_BYTE, count, values.data(), errorAddress,
                             ZRN_WRITE);
}

}  // namespace

extern "C" {

ZRN_API int ZRN_eReadAddress(int Handle, int Address, int Type, double* Value) {
    return zrn::RunExport(
        ZRN_SITE, [&] { return zrn::ReadWriteValues(Handle, Address, Type, 1, Value, ZRN_READ); });
}

ZRN_API int ZRN_eWriteAddress(int Handle, int Address, int Type, double Value) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::ReadWriteValues(Handle, Address, Type, 1, &Value, ZRN_WRITE);
    });
}

ZRN_API int ZRN_ReadValues(int Handle, int Address, int Type, int NumValues, double* aValues) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::ReadWriteValues(Handle, Address, Type, NumValues, aValues, ZRN_READ);
    });
}

ZRN_API int ZRN_WriteValues(int Handle, int Address, int Type, int NumValues, double* aValues) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::ReadWriteValues(Handle, Address, Type, NumValues, aValues, ZRN_WRITE);
    });
}

ZRN_API int ZRN_eAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                           const int* aWrites, int* aNumValues, double* aValues,
                           int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::Addresses(Handle, NumFrames, aAddresses, aTypes, aWrites, aNumValues, aValues,
                              ErrorAddress);
    });
}

ZRN_API int ZRN_eReadAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                               double* aValues, int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // At least one entry, so that a frame count below 1 is reported as such.
        std::size_t n = NumFrames > 0 ? static_cast<std::size_t>(NumFrames) : 1;
        std::vector<int> directions(n, ZRN_READ);
        std::vector<int> counts(n, 1);
        return zrn::Addresses(Handle, NumFrames, aAddresses, aTypes, directions.data(),
                              counts.data(), aValues, ErrorAddress);
    });
}

ZRN_API int ZRN_eWriteAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                                const double* aValues, int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        std::size_t n = NumFrames > 0 ? static_cast<std::size_t>(NumFrames) : 1;
        std::vector<int> directions(n, ZRN_WRITE);
        std::vector<int> counts(n, 1);
        // Copied so that the caller's values are never written.
        std::vector<double> values(n, 0.0);
        if (aValues && NumFrames > 0) values.assign(aValues, aValues + NumFrames);
        return zrn::Addresses(Handle, NumFrames, aAddresses, aTypes, directions.data(),
                              counts.data(), aValues ? values.data() : nullptr, ErrorAddress);
    });
}

ZRN_API int ZRN_eReadAddressArray(int Handle, int Address, int Type, int NumValues, double* aValues,
                                  int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        return zrn::AddressArray(Handle, Address, Type, NumValues, aValues, ErrorAddress, ZRN_READ);
    });
}

ZRN_API int ZRN_eWriteAddressArray(int Handle, int Address, int Type, int NumValues,
                                   const double* aValues, int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // The pipeline never writes into a write frame's values; the cast only meets the
        // shared signature.
        return zrn::AddressArray(Handle, Address, Type, NumValues, const_cast<double*>(aValues),
                                 ErrorAddress, ZRN_WRITE);
    });
}

ZRN_API int ZRN_eReadAddressByteArray(int Handle, int Address, int NumBytes, char* aBytes,
                                      int* ErrorAddress) {
    return zrn::RunExport(
        ZRN_SITE, [&] { return ReadByteArray(Handle, Address, NumBytes, aBytes, ErrorAddress); });
}

ZRN_API int ZRN_eWriteAddressByteArray(int Handle, int Address, int NumBytes, const char* aBytes,
                                       int* ErrorAddress) {
    return zrn::RunExport(
        ZRN_SITE, [&] { return WriteByteArray(Handle, Address, NumBytes, aBytes, ErrorAddress); });
}

ZRN_API int ZRN_eReadAddressString(int Handle, int Address, char* String) {
    return zrn::RunExport(ZRN_SITE, [&] { return ReadString(Handle, Address, String); });
}

ZRN_API int ZRN_eWriteAddressString(int Handle, int Address, const char* String) {
    return zrn::RunExport(ZRN_SITE, [&] { return WriteString(Handle, Address, String); });
}

}  // extern "C"
