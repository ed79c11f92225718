// Stream-out calls: a slot is configured (registers written, thread started) before the stream
// starts, under the device's stream lock; aperiodic writes only queue values and take no
// device lock.
#include <memory>

#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "api/ExportFrame.h"
#include "services/Logger.h"
#include "stream/StreamOut.h"

namespace {

bool BadIndex(int index) {
    return index < 0 || index >= ZRNDev::GetMaxNumStreamOuts();
}

// Creates, initializes and installs a stream-out in its slot (replacing what was there).
template <class Kind>
std::shared_ptr<StreamOut> Install(int handle, int index, int target, double scanRate,
                                   int loopSize) {
    std::shared_ptr<ZRNDev> device = zrn::GetValidDevice(handle);
    auto streamOut = std::make_shared<Kind>(device, handle);
    streamOut->SetLoopSize(loopSize);
    ZRNDev::StreamLock lock(device->GetStreamMutex());
    // The slot's previous stream-out ends before the device's slot is set up again: its
    // thread would otherwise go on writing its own queued values into the fresh slot, where
    // they would play ahead of the new ones.
    streamOut->InitializeStreamOut(index, target, scanRate,
                                   [&] { device->SetStreamOut(nullptr, index, lock); });
    device->SetStreamOut(streamOut, index, lock);
    return streamOut;
}

}  // namespace

extern "C" {

ZRN_API int ZRN_PeriodicStreamOut(int Handle, int StreamOutIndex, int TargetAddress,
                                  double ScanRate, int NumValues, const double* aWriteData) {
    return zrn::RunExport(ZRN_SITE, [&] {
        ZrnLogf(ZRN_TRACE, Handle,
                "ZRN_PeriodicStreamOut(Handle=%d, StreamOutIndex=%d, Target=%d, NumValues %d, "
                "...)",
                Handle, StreamOutIndex, TargetAddress, NumValues);
        if (BadIndex(StreamOutIndex)) {
            ZrnLog(ZRN_ERROR, "ZRN_PeriodicStreamOut Bad StreamOutIndex", Handle);
            return ZRNE_INVALID_STREAM_OUT_INDEX;
        }
        if (!aWriteData) return ZRNE_NULL_POINTER;
        // A loop of no values would leave the device nothing to repeat.
        if (NumValues < 1) return ZRNE_INVALID_PARAMETER;
        std::shared_ptr<StreamOut> streamOut =
            Install<StreamOut>(Handle, StreamOutIndex, TargetAddress, ScanRate, NumValues);
        streamOut->WriteBuffer(NumValues, aWriteData);
        // The waveform is on the device when this returns: a stream started right after plays
        // it from its first scan, and a device that refuses it is reported here.
        return streamOut->WaitUntilDelivered();
    });
}

ZRN_API int ZRN_InitializeAperiodicStreamOut(int Handle, int StreamOutIndex, int TargetAddress,
                                             double ScanRate) {
    return zrn::RunExport(ZRN_SITE, [&] {
        ZrnLogf(ZRN_TRACE, Handle,
                "ZRN_InitializeAperiodicStreamOut(Handle=%d, StreamOutIndex=%d, Target=%d, "
                "ScanRate %f)",
                Handle, StreamOutIndex, TargetAddress, ScanRate);
        Install<AperiodicStreamOut>(Handle, StreamOutIndex, TargetAddress, ScanRate, 0);
        return 0;
    });
}

ZRN_API int ZRN_WriteAperiodicStreamOut(int Handle, int StreamOutIndex, int NumValues,
                                        const double* aWriteData, int* BufferStatus) {
    return zrn::RunExport(ZRN_SITE, [&] {
        ZrnLogf(ZRN_TRACE, Handle,
                "ZRN_WriteAperiodicStreamOut(Handle=%d, StreamOutIndex=%d, NumValues=%d, ...)",
                Handle, StreamOutIndex, NumValues);
        if (BadIndex(StreamOutIndex)) {
            ZrnLog(ZRN_ERROR, "ZRN_WriteAperiodicStreamOut Bad StreamOutIndex", Handle);
            return ZRNE_INVALID_STREAM_OUT_INDEX;
        }
        if (!BufferStatus || (NumValues > 0 && !aWriteData)) return ZRNE_NULL_POINTER;
        if (NumValues < 0) return ZRNE_INVALID_PARAMETER;
        std::shared_ptr<ZRNDev> device = zrn::GetDevice(Handle);
        std::shared_ptr<StreamOut> streamOut = device->GetStreamOut(StreamOutIndex);
        if (!streamOut || streamOut->GetLoopSize() != 0) return ZRNE_STREAM_OUT_SLOT_NOT_APERIODIC;
        *BufferStatus = streamOut->WriteBuffer(NumValues, aWriteData);
        return 0;
    });
}

}  // extern "C"
