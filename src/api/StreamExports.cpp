// Stream-in calls. Each resolves the handle and holds the device's stream lock for the whole
// call; a start, stop or restart holds it in the starter.
#include <algorithm>
#include <chrono>
#include <vector>

#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "api/ExportFrame.h"
#include "base/TimedLock.h"
#include "core/StreamStarter.h"
#include "stream/StreamCallbackContext.h"
#include "stream/StreamInNanny.h"
#include "stream/StreamNanny.h"

namespace {

// The device's stream lock. Inside a stream callback the wait gives up (1303) once the
// stream stops, because the stopping thread holds the lock while it waits for the callback.
ZRNDev::StreamLock LockStream(ZRNDev& device) {
    // With no callback stop flag in this context the lock is taken with a plain blocking wait.
    const std::atomic<bool>* stop = StreamCallbackContext::callbackStop;
    if (!stop) return ZRNDev::StreamLock(device.GetStreamMutex());
    // Deferred so the lock can be tried in 10 ms steps, checking the stop flag between tries; the
    // held lock is then moved out to the caller.
    ZRNDev::StreamLock lock(device.GetStreamMutex(), std::defer_lock);
    while (!TryLockFor(lock, std::chrono::milliseconds(10)))
        if (stop->load()) throw ZRNE_STREAM_STOPPING;
    return lock;
}

// The lock argument ties the lookup to a caller holding the stream lock; a device without a nanny
// fails with ZRNE_NO_STREAM_MANAGER instead of yielding null.
StreamNanny& NannyOf(ZRNDev& device, const ZRNDev::StreamLock& lock) {
    StreamNanny* nanny = device.GetStreamNanny(lock);
    if (!nanny) throw ZRNE_NO_STREAM_MANAGER;
    return *nanny;
}

}  // namespace

extern "C" {

ZRN_API int ZRN_eStreamStart(int Handle, int ScansPerRead, int NumAddresses, const int* aScanList,
                             double* ScanRate) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // The argument after the scan list is the burst's scan count; a plain start passes 0
        // there.
        return StreamStarter::StreamStart(Handle, ScansPerRead, NumAddresses, aScanList, 0,
                                          ScanRate);
    });
}

ZRN_API int ZRN_eStreamRead(int Handle, double* aData, int* DeviceScanBacklog,
                            int* LibraryScanBacklog) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // Outputs are checked before the device lookup; the lock then stays held until the lambda
        // returns, across GetData.
        if (!aData || !DeviceScanBacklog || !LibraryScanBacklog) throw ZRNE_NULL_POINTER;
        std::shared_ptr<ZRNDev> device = zrn::GetDevice(Handle);
        ZRNDev::StreamLock lock = LockStream(*device);
        NannyOf(*device, lock).GetData(aData, DeviceScanBacklog, LibraryScanBacklog);
        return 0;
    });
}

ZRN_API int ZRN_eStreamReadNoWait(int Handle, int MaxNumSamples, double* aData, int* NumSamplesRead,
                                  int* DeviceScanBacklog, int* LibraryScanBacklog) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!aData || !NumSamplesRead || !DeviceScanBacklog || !LibraryScanBacklog)
            throw ZRNE_NULL_POINTER;
        *NumSamplesRead = 0;
        std::shared_ptr<ZRNDev> device = zrn::GetDevice(Handle);
        ZRNDev::StreamLock lock = LockStream(*device);
        StreamNanny& nanny = NannyOf(*device, lock);
        nanny.GetDataNoWait(MaxNumSamples, aData, DeviceScanBacklog, LibraryScanBacklog);
        if (auto* in = dynamic_cast<StreamInNanny*>(&nanny))
            *NumSamplesRead = in->GetNumSamplesRead();
        return 0;
    });
}

ZRN_API int ZRN_eStreamStop(int Handle) {
    return zrn::RunExport(ZRN_SITE, [&] {
        StreamStarter::StreamStop(Handle);
        return 0;
    });
}

ZRN_API int ZRN_StreamRestart(int Handle) {
    return zrn::RunExport(ZRN_SITE, [&] {
        StreamStarter::StreamRestart(Handle);
        return 0;
    });
}

ZRN_API int ZRN_StreamBurst(int Handle, int NumAddresses, const int* aScanList, double* ScanRate,
                            unsigned int NumScans, double* aData) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (NumScans == 0) return ZRNE_INVALID_PARAMETER;
        if (!aScanList || !ScanRate || !aData) return ZRNE_NULL_POINTER;
        // One read takes at most a second of scans (and never more than the burst).
        unsigned perRead =
            std::min<unsigned>(NumScans, static_cast<unsigned>(std::max(0.0, *ScanRate)));
        // Example: NumScans 1000 and ScanRate 250.7 give min(1000, 250) = 250 scans per read; a
        // rate below 1, or a negative one clamped to 0, is raised to 1 so each read asks for at
        // least one scan.
        if (perRead < 1) perRead = 1;
        const int started = StreamStarter::StreamStart(Handle, static_cast<int>(perRead),
                                                       NumAddresses, aScanList, NumScans, ScanRate);
        // With 2 addresses and the 250-scan reads above, total is 2000 samples and buffer holds
        // 500, so four reads fill aData.
        const std::size_t total = static_cast<std::size_t>(NumScans) * NumAddresses;
        std::vector<double> buffer(static_cast<std::size_t>(perRead) * NumAddresses);
        std::size_t copied = 0;
        int result = 0;
        while (copied < total) {
            // Refilled before each read so any slot a read does not fill holds ZRN_DUMMY_VALUE
            // rather than the previous read's data.
            std::fill(buffer.begin(), buffer.end(), ZRN_DUMMY_VALUE);
            int deviceBacklog = 0, libraryBacklog = 0;
            // Goes through the public export, so each read takes and releases the stream lock on
            // its own, and a failing read's code ends the loop.
            const int code =
                ZRN_eStreamRead(Handle, buffer.data(), &deviceBacklog, &libraryBacklog);
            if (code != 0 && code != ZRNE_STREAM_DATA_CONTINUES &&
                code != ZRNE_STREAM_BURST_COMPLETE) {
                result = code;
                break;
            }
            const std::size_t n = std::min(buffer.size(), total - copied);
            std::copy(buffer.begin(), buffer.begin() + static_cast<long>(n), aData + copied);
            copied += n;
            // A burst-complete code ends the loop after its data is copied, even if fewer than
            // total samples arrived.
            if (code == ZRNE_STREAM_BURST_COMPLETE) break;
        }
        // The stream is stopped on every path out of the loop; a read error outranks a stop error,
        // which outranks the start's own return code.
        const int stopped = ZRN_eStreamStop(Handle);
        if (result != 0) return result;
        if (stopped != 0) return stopped;
        return started;
    });
}

ZRN_API int ZRN_SetStreamCallback(int Handle, void (*Callback)(void*), void* Arg) {
    return zrn::RunExport(ZRN_SITE, [&] {
        std::shared_ptr<ZRNDev> device = zrn::GetDevice(Handle);
        ZRNDev::StreamLock lock = LockStream(*device);
        NannyOf(*device, lock).SetCallback(Callback, Arg);
        return 0;
    });
}

ZRN_API int ZRN_GetStreamTCPReceiveBufferStatus(int Handle, unsigned int* ReceiveBufferSize,
                                                unsigned int* ReceiveBufferBacklog) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!ReceiveBufferSize || !ReceiveBufferBacklog) throw ZRNE_NULL_POINTER;
        std::shared_ptr<ZRNDev> device = zrn::GetDevice(Handle);
        ZRNDev::StreamLock lock = LockStream(*device);
        NannyOf(*device, lock).GetHostReceiveBuffer(ReceiveBufferSize, ReceiveBufferBacklog);
        return 0;
    });
}

}  // extern "C"
