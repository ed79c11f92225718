/*
 * Manages one input stream. The constructor sizes a StreamBucket from the scan rate and buffer
 * seconds, then builds a watchdog that fills it: command-response when streamMode is 0,
 * auto-response otherwise. Reads go through Access, which picks a bucket call by mode and turns
 * bucket and device errors into thrown codes, preferring the watchdog's stop reason. An optional
 * callback thread polls the bucket and calls the application's function once a read's worth of
 * values is readable or an error is pending. Start rebuilds the watchdog and empties the bucket
 * unless a stream is still running.
 */
#include "stream/StreamInNanny.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "CorvaneM.h"
#include "conversion/KSeriesCalibrator.h"
#include "pipeline/IntentTarget.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "stream/AutoResponseWatchdog.h"
#include "stream/CommandResponseWatchdog.h"
#include "stream/StreamBucket.h"
#include "stream/StreamCallbackContext.h"
#include "stream/StreamPacket.h"
#include "stream/StreamTiming.h"
#include "transports/AutoResponseConnection.h"

namespace {
// Values of the mode passed to Access. kWaitAll blocks for up to readTimeoutMs_, while the other
// two call the bucket's non-waiting variants. scansReturnMode_ comes from configuration and must
// be one of these, or reads throw ZRNE_INVALID_PARAMETER.
enum AccessMode { kWaitAll = 1, kAllOrNone = 2, kAvailable = 3 };
}

StreamInNanny::StreamInNanny(std::weak_ptr<IntentTarget> device, int handle, int deviceType,
                             std::unique_ptr<ChannelList> channels, const Settings& settings,
                             KSeriesCalibrator* calibrator, ConnectionFactory connectionFactory)
    : device_(std::move(device)),
      handle_(handle),
      deviceType_(deviceType),
      channels_(std::move(channels)),
      settings_(settings),
      calibrator_(calibrator),
      connectionFactory_(std::move(connectionFactory)),
      scansReturnMode_(static_cast<int>(
          LibraryConfigurations::GetInstanceReference().GetInt(ZRN_STREAM_SCANS_RETURN))) {
    // Room for two packets of data words, plus every channel's values for bufferMaxNumSeconds at
    // one scan above the rate, plus one. For example, 2 channels at 100 Hz for 20 s with 16 words
    // per packet gives floor(32 + 2*101*20) + 1 = 4073.
    const double capacity = std::floor(2.0 * settings.dataWordsPerPacket +
                                       channels_->numChannels * (settings.scanRate + 1) *
                                           settings.bufferMaxNumSeconds) +
                            1;
    bucket_ = std::make_unique<StreamBucket>(channels_->numChannels, settings.scanRate,
                                             static_cast<std::size_t>(capacity),
                                             settings.autoRecovery, handle);
    bucket_->SetAbandonCheck(settings.abandoned);
    // Runs after the bucket exists and before the watchdog. It also derives readTimeoutMs_ and
    // throws for counts not above zero, so a bad Settings.scansPerRead fails construction.
    SetScansPerRead(settings.scansPerRead);
    CreateWatchdog();
}

StreamInNanny::~StreamInNanny() {
    // The callback thread is stopped before the watchdog and bucket it reads are destroyed.
    StopCallbackThread();
    watchdog_.reset();
}

void StreamInNanny::CreateWatchdog() {
    // The watchdog gets raw pointers to bucket_, channels_ and calibrator_, so those must outlive
    // every watchdog built here.
    StreamParameters parameters;
    parameters.device = device_;
    parameters.handle = handle_;
    parameters.deviceType = deviceType_;
    parameters.bucket = bucket_.get();
    parameters.channels = channels_.get();
    parameters.calibrator = calibrator_;
    parameters.scanRate = settings_.scanRate;
    parameters.dataWordsPerPacket = settings_.dataWordsPerPacket;
    parameters.burstNumScans = settings_.burstNumScans;
    if (settings_.streamMode == 0) {
        watchdog_.reset();
        watchdog_ = std::make_unique<CommandResponseWatchdog>(parameters);
        return;
    }
    // A new connection is made first: if it fails, the old watchdog stays as it was.
    std::unique_ptr<AutoResponseConnection> connection = connectionFactory_();
    // The old watchdog is destroyed before the new one is built, so the two never exist side by
    // side over the same bucket.
    watchdog_.reset();
    watchdog_ = std::make_unique<AutoResponseWatchdog>(parameters, std::move(connection));
}

void StreamInNanny::SetScansPerRead(int scansPerRead) {
    // Counts of zero or below are refused before any state changes.
    if (scansPerRead <= 0) {
        ZrnLog(ZRN_ERROR, "Invalid ScansPerRead. ScansPerRead <= 0", handle_);
        throw ZRNE_INVALID_PARAMETER;
    }
    scansPerRead_ = scansPerRead;
    int sendReceive = 0;
    // Without a live device, the send/receive timeout counts as 0 in the read timeout.
    if (auto device = device_.lock())
        sendReceive =
            static_cast<int>(LibraryConfigurations::GetInstanceReference().GetSendReceiveTimeout(
                device->GetDeviceFacts().connectionType));
    // Recomputed on every change of scansPerRead, since the waiting read mode uses it.
    readTimeoutMs_ =
        static_cast<int>(StreamTiming::ReadTimeout(scansPerRead, settings_.scanRate, sendReceive));
    ZrnLog(ZRN_TRACE,
           "StreamInNanny scansPerRead updated to " + std::to_string(scansPerRead) +
               " and timeoutMS of " + std::to_string(readTimeoutMs_),
           handle_);
}

void StreamInNanny::Start() {
    // While the watchdog runs and has not ended, nothing is rebuilt: the bucket keeps its scans.
    if (watchdog_->IsRunning() && !watchdog_->HasEnded()) {
        watchdog_->Start();  // nothing when the device stream is already enabled
        return;
    }
    // A stream that was stopped, or that ended with an error, starts afresh: new threads, a
    // new stream connection, and a bucket without the old stream's final status or scans
    // (the device begins a new scan sequence, so the old scans must not run into the new).
    CreateWatchdog();
    bucket_->Reset();
    watchdog_->Start();
    // A callback the application installed serves the restarted stream too.
    if (callback_ && !callbackThread_.joinable()) SetCallback(callback_, callbackArgument_);
}

void StreamInNanny::Stop() {
    // The callback thread stops first. A running watchdog shuts itself down; otherwise, a stop
    // request goes out only for a device stream not yet stopped.
    StopCallbackThread();
    if (watchdog_->IsRunning())
        watchdog_->Shutdown();
    else if (!watchdog_->IsDeviceStreamStopped())
        watchdog_->StopDeviceStream();
}

void StreamInNanny::ForceAbort() {
    // Sets the stop flag without joining the callback thread, unlike Stop. Only a running watchdog
    // is asked to stop the device stream.
    callbackStop_.store(true);
    if (watchdog_->IsRunning()) watchdog_->StopDeviceStream();
}

bool StreamInNanny::IsUsingDefaultCalibration() {
    return calibrator_->IsUsingDefaultValues();
}

int StreamInNanny::GetReasonUsingDefaultValues() {
    return calibrator_->GetReasonUsingDefaultValues();
}

// Returns the count the bucket call gave back. The bucket call writes the backlogs and status.
int StreamInNanny::Access(int mode, int amount, double* data, int* deviceBacklog,
                          int* libraryBacklog) {
    int status = 0;
    int taken = 0;
    try {
        switch (mode) {
            case kWaitAll:
                taken = bucket_->AccessData(readTimeoutMs_, amount, data, deviceBacklog, &status,
                                            libraryBacklog);
                break;
            case kAllOrNone:
                taken = bucket_->AccessDataAllOrNone(amount, data, deviceBacklog, &status,
                                                     libraryBacklog);
                break;
            case kAvailable:
                taken = bucket_->AccessDataAvailable(amount, data, deviceBacklog, &status,
                                                     libraryBacklog);
                break;
            default:
                ZrnLogf(ZRN_ERROR, handle_, "Stream received unrecognized wait mode: %d", mode);
                throw ZRNE_INVALID_PARAMETER;
        }
        // A device stream error carried in status is thrown as an int, so it gets the same
        // handling as a bucket throw.
        if (StreamPacket::IsDeviceStreamError(status)) throw status;
    } catch (int code) {
        // ZRNE_NO_SCANS_RETURNED passes through unchanged, without logging and without a stop
        // reason taking its place.
        if (code == ZRNE_NO_SCANS_RETURNED) throw;
        const int reason = watchdog_->GetStreamStopReason();
        ZrnLog(ZRN_ERROR,
               "Error accessing data from buffer: " + std::to_string(code) +
                   ", thread stop reason: " + std::to_string(reason),
               handle_);
        // A non-zero stop reason from the watchdog replaces the code. With reason 0, the original
        // code is thrown.
        throw reason != 0 ? reason : code;
    }
    // Burst end is reported only once the library backlog is drained. The read that empties it
    // shuts the watchdog down and throws, although its values are already in data.
    if (status == ZRNE_STREAM_BURST_COMPLETE && *libraryBacklog == 0) {
        watchdog_->Shutdown();
        throw ZRNE_STREAM_BURST_COMPLETE;
    }
    return taken;
}

void StreamInNanny::GetData(double* data, int* deviceScanBacklog, int* libraryScanBacklog) {
    GetData(scansPerRead_, data, deviceScanBacklog, libraryScanBacklog);
}

void StreamInNanny::GetData(int numScans, double* data, int* deviceScanBacklog,
                            int* libraryScanBacklog) {
    // The mode comes from configuration, not from the caller.
    Access(scansReturnMode_, numScans, data, deviceScanBacklog, libraryScanBacklog);
}

void StreamInNanny::GetDataNoWait(int maxValues, double* data, int* deviceScanBacklog,
                                  int* libraryScanBacklog) {
    // Cleared first, so a throwing Access leaves 0 rather than the previous read's count.
    lastNumValues_ = 0;
    lastNumValues_ = Access(kAvailable, maxValues, data, deviceScanBacklog, libraryScanBacklog);
}

void StreamInNanny::SetCallback(void (*callback)(void*), void* argument) {
    // Any running callback thread is stopped before the fields it reads change.
    StopCallbackThread();
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        // The threshold is a count of values. For example, scansPerRead 100 with 4 channels wakes
        // the callback at 400 readable values. It is fixed here, when the callback is set.
        callbackThreshold_ = static_cast<std::size_t>(scansPerRead_) * channels_->numChannels;
        callback_ = callback;
        callbackArgument_ = argument;
    }
    // A null callback leaves the thread stopped and clears callback_, so Start will not restart
    // one.
    if (!callback) return;
    callbackStop_.store(false);
    // The sleeper is copied from the current watchdog. Start calls SetCallback again only when no
    // callback thread is running.
    callbackSleeper_ = watchdog_->GetStreamSleeperCopy();
    callbackThread_ = std::thread([this] { CallbackLoop(); });
}

void StreamInNanny::StopCallbackThread() {
    callbackStop_.store(true);
    // Setting the flag first ends a loop that is sleeping or between callbacks.
    if (!callbackThread_.joinable()) return;
    // The callback itself may stop the stream: it cannot wait for its own thread.
    if (callbackThread_.get_id() == std::this_thread::get_id()) {
        callbackThread_.detach();
        return;
    }
    callbackThread_.join();
}

void StreamInNanny::CallbackLoop() {
    // The context is pointed at this stream's stop flag before the first callback runs.
    StreamCallbackContext::callbackStop = &callbackStop_;
    while (!callbackStop_.load()) {
        try {
            // Below the threshold and without an error, the thread sleeps and polls again. An
            // error wakes the callback even when fewer values are readable.
            if (bucket_->GetNumReadable() < callbackThreshold_ && !bucket_->HasError()) {
                callbackSleeper_.CallbackSleep();
                continue;
            }
            std::lock_guard<std::mutex> lock(callbackMutex_);
            // Checked again under the mutex, because SetCallback or a stop may have run during the
            // sleep.
            if (callbackStop_.load() || !callback_) break;
            const bool failed = bucket_->HasError();
            callback_(callbackArgument_);
            // After an error the application was told once; its read reports the code.
            if (failed) break;
        } catch (int code) {
            // Any exception ends the thread. The callback runs again only after SetCallback starts
            // a new thread.
            ZrnLogf(ZRN_ERROR, handle_, "Stream callback thread received int exception: %d", code);
            break;
        } catch (...) {
            break;
        }
    }
}

void StreamInNanny::GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) {
    watchdog_->GetHostReceiveBuffer(size, backlog);
}
