// Raw packets on an open device: a caller-built Feedback command through the pipeline, and
// bytes written to or read from the device's link as they are.
#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "api/ExportFrame.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/ModbusOperation.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/Connection.h"

namespace {

// A transfer of fewer than one byte is refused before the device is touched (a negative
// count would reach the transport as a huge size).
int RefuseByteCount(int handle) {
    ZrnLog(ZRN_ERROR, "NumBytes must be greater than 0", handle);
    return ZRNE_INVALID_PARAMETER;
}

// Runs one raw transfer on the device's connection under its check-out lock.
template <class Transfer>
int RawTransfer(int handle, Transfer transfer) {
    std::shared_ptr<ZRNDev> device = zrn::GetValidDevice(handle);
    std::shared_ptr<Connection> connection = device->GetConnection();
    const int timeoutMs =
        static_cast<int>(LibraryConfigurations::GetInstance()->GetSendReceiveTimeout(
            static_cast<int>(connection->GetConnectionType())));
    connection->CheckOut();
    try {
        transfer(*connection, timeoutMs);
    } catch (...) {
        connection->CheckIn();
        throw;
    }
    connection->CheckIn();
    return 0;
}

}  // namespace

extern "C" {

ZRN_API int ZRN_MBFBComm(int Handle, int UnitID, unsigned char* aMBFB, int* ErrorAddress) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (aMBFB == nullptr || ErrorAddress == nullptr) return ZRNE_NULL_POINTER;
        UserIntent intent;
        IntentFactory::GenerateIntent(aMBFB, &intent);
        std::shared_ptr<ZRNDev> device = zrn::GetValidDevice(Handle);
        intent.SetDevice(device);
        OperationalConstraints feedbackOnly;
        feedbackOnly.SetAllowsFeedback(true);
        intent.SetOperationalConstraints(feedbackOnly);
        intent.SetUnitID(UnitID);
        intent.SetDoCompressToArrays(false);
        ZRPipeline::PrepareIntent(&intent, device->GetDeviceFacts().userMaxNumBytes);
        ZRPipeline::ExecuteIntent(&intent, ErrorAddress);
        intent.GetOperation()->GetResponseBytes(aMBFB);
        return 0;
    });
}

ZRN_API int ZRN_WriteRaw(int Handle, unsigned char* Data, int NumBytes) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (NumBytes < 1) return RefuseByteCount(Handle);
        // A null buffer would be read by the transport; refuse it.
        if (Data == nullptr) return ZRNE_NULL_POINTER;
        return RawTransfer(Handle, [&](Connection& connection, int timeoutMs) {
            connection.WriteBytes(Data, NumBytes, timeoutMs);
        });
    });
}

ZRN_API int ZRN_ReadRaw(int Handle, unsigned char* Data, int NumBytes) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (NumBytes < 1) return RefuseByteCount(Handle);
        if (Data == nullptr) return ZRNE_NULL_POINTER;
        return RawTransfer(Handle, [&](Connection& connection, int timeoutMs) {
            // The bytes as they arrive, up to the count: no framing, no checks.
            int received = 0;
            connection.ReadRawBytes(Data, NumBytes, &received, timeoutMs);
        });
    });
}

}  // extern "C"
