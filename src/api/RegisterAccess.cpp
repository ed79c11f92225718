#include "api/RegisterAccess.h"

#include <algorithm>
#include <vector>

#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/TypeConverter.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "services/Logger.h"

namespace zrn {

namespace {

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
    const int userMax = device->GetDeviceFacts().userMaxNumBytes;
    const int bytesPerValue = TypeConverter::TypeToNumBytes(type);
    const bool buffer = IsBufferRegister(address);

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
    const int perChunk = std::max(1, dataBytes / bytesPerValue);
    if (count < 1) return 0;
    const int chunks = (count + perChunk - 1) / perChunk;

    for (int k = 0; k < chunks; ++k) {
        int chunkCount = (k == chunks - 1) ? count - k * perChunk : perChunk;
        int chunkAddress = buffer ? address : address + k * perChunk * bytesPerValue / 2;
        int code = Addresses(handle, 1, &chunkAddress, &type, &direction, &chunkCount,
                             values ? values + static_cast<long long>(k) * perChunk : nullptr,
                             errorAddress);
        if (code != 0) return code;
    }
    return 0;
}

bool IsBufferRegister(int address) {
    (void)address;
    // The register constants answer this once they are part of the library; until then
    // every address counts as a buffer register, as an address the constants do not know.
    return true;
}

}  // namespace zrn
