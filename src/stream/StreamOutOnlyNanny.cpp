/*
 * Starts and stops a stream that only writes: Start writes 1 to register 4990 and Stop writes 0,
 * and enabled_ keeps either from repeating its write. Every read and the callback setter throw
 * ZRNE_CANNOT_READ_OUT_ONLY_STREAM.
 */
#include "stream/StreamOutOnlyNanny.h"

#include <string>

#include "CorvaneM.h"
#include "pipeline/IntentTarget.h"
#include "services/Logger.h"
#include "stream/StreamRegisterIO.h"

void StreamOutOnlyNanny::Start() {
    // A second Start returns without touching the device.
    if (enabled_) return;
    std::shared_ptr<IntentTarget> device = device_.lock();
    if (!device) throw ZRNE_INVALID_HANDLE;
    ZrnLog(ZRN_TRACE, "Enabling device out-only stream", handle_);
    try {
        StreamRegisterIO::Write(device, 4990, ZRN_UINT32, 1);
    } catch (int code) {
        ZrnLog(ZRN_ERROR, "Error in Stream Out-Only during Start: " + std::to_string(code),
               handle_);
        throw;
    }
    // Set only after the write succeeded, so a failed Start leaves the nanny disabled and can be
    // called again.
    enabled_ = true;
}

void StreamOutOnlyNanny::Stop() {
    if (!enabled_) {
        ZrnLog(ZRN_TRACE, "Attempted stream out-only Stop, but stream is already stopped", handle_);
        return;
    }
    // Cleared before the write, so a vanished device or a failing write still leaves the nanny
    // stopped, and a later Stop returns at once.
    enabled_ = false;
    std::shared_ptr<IntentTarget> device = device_.lock();
    if (!device) return;
    ZrnLog(ZRN_TRACE, "Disabling device out-only stream", handle_);
    try {
        StreamRegisterIO::Write(device, 4990, ZRN_UINT32, 0);
    } catch (int code) {
        // A device that reports its stream as not running is logged, and Stop returns normally.
        if (code == ZRNE_STREAM_NOT_RUNNING) {
            ZrnLog(ZRN_ERROR, "Ignoring STREAM_NOT_RUNNING error during stream stop", handle_);
            return;
        }
        ZrnLog(ZRN_ERROR, "Error in Stream Out-Only during Stop: " + std::to_string(code), handle_);
        throw;
    }
}

void StreamOutOnlyNanny::GetData(double*, int*, int*) {
    throw ZRNE_CANNOT_READ_OUT_ONLY_STREAM;
}
void StreamOutOnlyNanny::GetData(int, double*, int*, int*) {
    throw ZRNE_CANNOT_READ_OUT_ONLY_STREAM;
}
void StreamOutOnlyNanny::GetDataNoWait(int, double*, int*, int*) {
    throw ZRNE_CANNOT_READ_OUT_ONLY_STREAM;
}
void StreamOutOnlyNanny::SetCallback(void (*)(void*), void*) {
    throw ZRNE_CANNOT_READ_OUT_ONLY_STREAM;
}
