#include "api/RegisterAccess.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "constants/ModbusInterpreter.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/TypeConverter.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "services/Logger.h"

namespace zrn {

namespace {

constexpr int kLastAddress = 0xFFFF;
// Byte arrays are converted and sent a slice at a time, so that a large count never needs
// one large buffer (an even number: slices start on a register).
constexpr int kByteSlice = 8192;

int RefuseCount(int handle, const char* what) {
    ZrnLog(ZRN_ERROR, std::string(what) + " must be greater than 0", handle);
    return ZRNE_INVALID_PARAMETER;
}

// Values that would run past the last register cannot be read or written; a buffer register
// takes any number of values at its one address.
void ThrowIfPastLastRegister(int address, long long count, int bytesPerValue) {
    const long long registers = (count * bytesPerValue + 1) / 2;
    if (!IsBufferRegister(address) && address + registers - 1 > kLastAddress)
        throw ZRNE_INVALID_NUM_VALUES;
}

bool IsNoFeedbackDevice(int deviceType) {
    return deviceType == ZRN_dtTALLY || deviceType == ZRN_dtQRB;
}

// Binds, prepares, executes and decodes one intent.
void Run(UserIntent& intent, const std::shared_ptr<ZRNDev>& device, int* errorAddress) {
    intent.SetDevice(device);
    ZRPipeline::PrepareIntent(&intent, device->GetDeviceFacts().userMaxNumBytes);
    ZRPipeline::ExecuteIntent(&intent, errorAddress);
    ZRPipeline::ParseResponse(&intent);
}

}  // namespace

int ReadWriteValues(int handle, int address, int type, int count, double* values, int direction) {
    if (count < 1) {
        ZrnLog(ZRN_ERROR, "NumValues must be greater than 0", handle);
        return ZRNE_INVALID_PARAMETER;
    }
    if (type == ZRN_STRING || type == ZRN_BYTE) return ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE;
    // UINT64 has no single-value form.
    if (type < ZRN_UINT16 || type > ZRN_FLOAT32) return ZRNE_UNKNOWN_VALUE_TYPE;
    if (values == nullptr) return ZRNE_NULL_POINTER;
    std::shared_ptr<ZRNDev> device = GetDevice(handle);

    UserIntent intent;
    ZRPipeline::SetDefaultConstraints(&intent);
    IntentFactory::GenerateIntent(1, &address, &type, &direction, &count, values, &intent);
    int discardedErrorAddress = 0;
    Run(intent, device, &discardedErrorAddress);
    return 0;
}

int Addresses(int handle, int numFrames, const int* addresses, const int* types,
              const int* directions, const int* counts, double* values, int* errorAddress) {
    std::shared_ptr<ZRNDev> device = GetValidDevice(handle);
    if (!addresses || !types || !directions || !counts || !values || !errorAddress)
        return ZRNE_NULL_POINTER;
    if (numFrames < 1) {
        ZrnLog(ZRN_ERROR, "NumFrames must be greater than 0", handle);
        return ZRNE_INVALID_PARAMETER;
    }
    // The intent borrows these copies: they are declared before it and outlive it.
    std::vector<int> ownTypes(types, types + numFrames);
    std::vector<int> ownCounts(counts, counts + numFrames);
    UserIntent intent;
    IntentFactory::GenerateIntent(numFrames, addresses, ownTypes.data(), directions,
                                  ownCounts.data(), values, &intent);
    OperationalConstraints constraints;
    constraints.SetAllowsChunkedFeedbacks(true);
    constraints.SetAllowsSingleDirection(IsNoFeedbackDevice(device->GetDeviceFacts().deviceType));
    intent.SetOperationalConstraints(constraints);
    if (intent.IsIgnoredIntent()) return 0;
    Run(intent, device, errorAddress);
    return 0;
}

int AddressArray(int handle, int address, int type, int count, double* values, int* errorAddress,
                 int direction) {
    std::shared_ptr<ZRNDev> device = GetValidDevice(handle);
    if (count < 1) return RefuseCount(handle, "NumValues");
    // The chunks would refuse null pointers one by one; refuse them before anything else.
    if (values == nullptr || errorAddress == nullptr) return ZRNE_NULL_POINTER;
    const int userMax = device->GetDeviceFacts().userMaxNumBytes;
    const int bytesPerValue = TypeConverter::TypeToNumBytes(type);
    const bool buffer = IsBufferRegister(address);
    ThrowIfPastLastRegister(address, count, bytesPerValue);

    // Room for data in one packet: the request header and frame header (reads) or the
    // request header, frame header and write data (writes), capped at 510 bytes.
    int dataBytes;
    if (direction == ZRN_READ)
        dataBytes = userMax < 518 ? userMax - 8 : 510;
    else
        dataBytes = userMax < 523 ? userMax - 13 : 510;
    dataBytes -= dataBytes % 2;
    // A device too small for one value still gets one value per chunk (it then refuses the
    // packet with its own code) rather than a division by zero.
    const long long perChunk = std::max(1, dataBytes / bytesPerValue);
    // 64-bit: a count near INT_MAX must not wrap.
    for (long long done = 0; done < count; done += perChunk) {
        int chunkCount = static_cast<int>(std::min<long long>(perChunk, count - done));
        int chunkAddress = buffer ? address : static_cast<int>(address + done * bytesPerValue / 2);
        int code = Addresses(handle, 1, &chunkAddress, &type, &direction, &chunkCount,
                             values + done, errorAddress);
        if (code != 0) return code;
    }
    return 0;
}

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
    if (count < 1) return RefuseCount(handle, "NumBytes");
    if (bytes == nullptr || errorAddress == nullptr) return ZRNE_NULL_POINTER;
    ThrowIfPastLastRegister(address, count, 1);
    const bool buffer = IsBufferRegister(address);
    std::vector<double> values(static_cast<std::size_t>(std::min(count, kByteSlice)));
    for (long long done = 0; done < count; done += kByteSlice) {
        const int n = static_cast<int>(std::min<long long>(kByteSlice, count - done));
        const int at = buffer ? address : static_cast<int>(address + done / 2);
        int code =
            zrn::AddressArray(handle, at, ZRN_BYTE, n, values.data(), errorAddress, ZRN_READ);
        // Copied back whatever the outcome; after a failure the content means nothing.
        TypeConverter::TranslateReadAPIBytesToBytes(values.data(), 0, n, bytes + done);
        if (code != 0) return code;
    }
    return 0;
}

int WriteByteArray(int handle, int address, int count, const char* bytes, int* errorAddress) {
    if (count < 1) return RefuseCount(handle, "NumBytes");
    if (bytes == nullptr || errorAddress == nullptr) return ZRNE_NULL_POINTER;
    ThrowIfPastLastRegister(address, count, 1);
    const bool buffer = IsBufferRegister(address);
    std::vector<double> values(static_cast<std::size_t>(std::min(count, kByteSlice)));
    for (long long done = 0; done < count; done += kByteSlice) {
        const int n = static_cast<int>(std::min<long long>(kByteSlice, count - done));
        const int at = buffer ? address : static_cast<int>(address + done / 2);
        TypeConverter::TranslateWriteBytesToAPIBytes(bytes + done, 0, n, values.data());
        int code =
            zrn::AddressArray(handle, at, ZRN_BYTE, n, values.data(), errorAddress, ZRN_WRITE);
        if (code != 0) return code;
    }
    return 0;
}

bool IsBufferRegister(int address) {
    return ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE)
        ->GetIsBuffer(address);
}

}  // namespace zrn
