/*
 * Runs a device stream's worker threads and coordinates its start, stop and error shutdown. Start
 * writes 1 to the enable register and clears the per-run stop flags. StopDeviceStream, Shutdown
 * and HandleThreadError all reach Abort, which writes 0 at most once per successful Start because
 * of disableSent_. Threads from StartThread repeat their step in CatchingRun until stopping_ is
 * set, turning any exception into an int code that HandleThreadError stores as stopReason_ and
 * passes to the bucket. Join sets stopping_, wakes receives, joins every thread and ends the
 * connection once; wherever both are held, the watchdog mutex is taken before the state mutex.
 */
#include "stream/StreamWatchdog.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "CorvaneM.h"
#include "base/TimedLock.h"
#include "conversion/KSeriesCalibrator.h"
#include "pipeline/IntentTarget.h"
#include "platform/Platform.h"
#include "platform/PlatformFactory.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "stream/StreamBucket.h"
#include "stream/StreamPacketDecoder.h"
#include "stream/StreamRegisterIO.h"

// wordsPerScan_ is fixed here from the device type and channel list, so parameters.channels must
// be non-null when the object is built.
StreamWatchdog::StreamWatchdog(const StreamParameters& parameters)
    : p_(parameters),
      wordsPerScan_(
          StreamPacketDecoder::CountWordsPerScan(parameters.deviceType, *parameters.channels)) {}

StreamWatchdog::~StreamWatchdog() {
    // Derived watchdogs join in their own destructors; this catches a base-only one.
    stopping_.store(true);
    // Join throws when it runs on one of the watchdog's own threads; a destructor must not let
    // that escape, so every exception is swallowed.
    try {
        Join();
    } catch (...) {
    }
}

void StreamWatchdog::StartThread(int slot, std::function<void()> step, int priority) {
    // Holding threadMutex_ keeps Join from walking threads_ while a slot is assigned; the slot
    // must be empty or already joined, since assigning to a joinable std::thread calls
    // std::terminate.
    std::lock_guard<std::mutex> lock(threadMutex_);
    running_.store(true);
    // The step is moved into the lambda and repeated by CatchingRun until stopping_ is set.
    threads_[slot] = std::thread([this, step = std::move(step)] { CatchingRun(step); });
    // Priority is applied only when the library's priority mode setting is 1; otherwise it is left
    // untouched.
    if (LibraryConfigurations::GetInstanceReference().GetInt(ZRN_STREAM_THREADS_PRIORITY_MODE) ==
        1) {
        // The native handle is copied into a local so its address can be passed to the platform
        // call.
        auto handle = threads_[slot].native_handle();
        PlatformFactory::GetPlatform()->SetZRNThreadPriority(&handle, priority);
    }
}

void StreamWatchdog::Join() {
    // stopping_ is set first so each CatchingRun loop exits after its current step, and
    // InterruptReceive wakes a step blocked in a receive; without both, the joins below could wait
    // out a receive time-out.
    stopping_.store(true);
    InterruptReceive();
    std::lock_guard<std::mutex> lock(threadMutex_);
    for (std::thread& t : threads_) {
        if (!t.joinable()) continue;
        // A thread joining itself would deadlock, so this case throws instead.
        if (t.get_id() == std::this_thread::get_id()) throw ZRNE_UNKNOWN_ERROR;
        t.join();
    }
    // running_ turns false only after every joinable thread has been joined.
    running_.store(false);
    EndConnectionOnce();
}

void StreamWatchdog::EndConnectionOnce() {
    // call_once keeps EndConnection to one run, even though Join is reached from Shutdown,
    // TearDown and the destructor.
    std::call_once(endOnce_, [this] { EndConnection(); });
}

int StreamWatchdog::WriteEnable(int value) {
    // The device is held weakly; once it is gone nothing is written and ZRNE_INVALID_HANDLE is
    // returned.
    std::shared_ptr<IntentTarget> device = p_.device.lock();
    if (!device) return ZRNE_INVALID_HANDLE;
    try {
        StreamRegisterIO::Write(device, 4990, ZRN_UINT32, value);
        return 0;
    } catch (int code) {
        return code;
    }
}

void StreamWatchdog::Start() {
    std::lock_guard<std::timed_mutex> guard(watchdogMutex_);
    // Checked before the state mutex: the reader holds that across a blocking receive, so a
    // restart of a running stream would wait behind it for as long as packets keep coming.
    // The flag changes only here, under the watchdog mutex.
    if (enabled_.load()) return;
    std::lock_guard<std::mutex> state(stateMutex_);
    ZrnLog(ZRN_TRACE, "Enabling device stream", p_.handle);
    const int code = WriteEnable(1);
    // The start time is marked even when the write fails, so the sleeper counts from this attempt.
    deviceSleeper_.MarkStartTime();
    // On failure the stream is left stopping with the write's code as reason, and enabled_ stays
    // false so a later Start tries again.
    if (code != 0) {
        ZrnLogf(ZRN_ERROR, p_.handle, "Stream start error: %d", code);
        stopping_.store(true);
        stopReason_ = code;
        throw code;
    }
    // Success resets the per-run state: clearing disableSent_ lets the next stop write 0 again,
    // and freshStart_ tells a reader that data kept from before is stale.
    stopping_.store(false);
    disableSent_.store(false);
    stopReason_ = 0;
    freshStart_ = true;
    enabled_.store(true);
}

int StreamWatchdog::DisableDevice() {
    // exchange lets only the first caller since the last Start send the disable; later callers get
    // 0 without a write.
    if (disableSent_.exchange(true)) return 0;
    ZrnLog(ZRN_TRACE, "Disabling device stream", p_.handle);
    const int result = WriteEnable(0);
    deviceStopResult_.store(result);
    if (result != 0 && result != ZRNE_STREAM_NOT_RUNNING)
        ZrnLogf(ZRN_ERROR, p_.handle, "Error notifying device of stream stop: %d", result);
    return result;
}

// The lock argument is not read; StopDeviceStream passes its held state lock.
void StreamWatchdog::Abort(const std::unique_lock<std::mutex>&) {
    if (disableSent_.load()) return;
    stopping_.store(true);
    const int result = DisableDevice();
    // Any code other than 0 and ZRNE_STREAM_NOT_RUNNING reaches the caller as an exception.
    if (result != 0 && result != ZRNE_STREAM_NOT_RUNNING) throw result;
}

void StreamWatchdog::StopDeviceStream() {
    stopping_.store(true);
    // The receive is interrupted before the state mutex is taken, because a reader may hold that
    // mutex across a blocking receive.
    InterruptReceive();
    std::unique_lock<std::mutex> state(stateMutex_);
    Abort(state);
}

bool StreamWatchdog::IsDeviceStreamStopped() const {
    const int result = deviceStopResult_.load();
    return result == 0 || result == ZRNE_STREAM_NOT_RUNNING;
}

int StreamWatchdog::GetStreamStopReason() {
    // stopReason_ is written under the watchdog mutex by Start, Shutdown and HandleThreadError, so
    // it is read under it too.
    std::lock_guard<std::timed_mutex> guard(watchdogMutex_);
    return stopReason_;
}

StreamSleeper StreamWatchdog::GetStreamSleeperCopy() {
    std::lock_guard<std::timed_mutex> guard(watchdogMutex_);
    return configuredSleeper_;
}

void StreamWatchdog::ConfigureDeviceSleeper(const StreamSleeper& sleeper) {
    // Both copies start equal; only deviceSleeper_ changes afterwards (Start marks its start
    // time), so configuredSleeper_ keeps the settings as given.
    deviceSleeper_ = sleeper;
    configuredSleeper_ = sleeper;
}

void StreamWatchdog::Shutdown() {
    int held = 0;
    {
        std::lock_guard<std::timed_mutex> guard(watchdogMutex_);
        // The reason is taken before stopping so a burst that already completed is not reported as
        // an ordinary stop.
        const int reason = StopReasonForShutdown();
        try {
            StopDeviceStream();
        } catch (int code) {
            // A failure to tell the device is held until after Join, so the threads are still
            // joined and the connection ended before it is thrown.
            held = code;
        }
        stopReason_ = reason;
        // Alerting the bucket makes the next read raise the stop reason.
        p_.bucket->AlertOfError(reason);
    }
    // Join runs outside the watchdog mutex: a worker retrying that mutex in HandleThreadError sees
    // stopping_ and returns instead of blocking the join.
    Join();
    if (held != 0 && held != ZRNE_STREAM_NOT_RUNNING) throw held;
}

int StreamWatchdog::StopReasonForShutdown() {
    // A burst that ended by itself keeps saying so after the stop.
    const bool burstDone = stopReason_ == ZRNE_STREAM_BURST_COMPLETE ||
                           p_.bucket->GetStreamStatus() == ZRNE_STREAM_BURST_COMPLETE;
    // For example, a bucket status of ZRNE_STREAM_BURST_COMPLETE yields that code; any other
    // status with an ordinary stop reason yields ZRNE_STREAM_STOPPING.
    return burstDone ? ZRNE_STREAM_BURST_COMPLETE : ZRNE_STREAM_STOPPING;
}

void StreamWatchdog::HandleThreadError(int code) {
    std::unique_lock<std::timed_mutex> guard(watchdogMutex_, std::defer_lock);
    // The mutex is tried in 50 ms slices, giving up once stopping_ is set, so a worker never
    // blocks behind a Shutdown that is waiting to join it.
    while (!TryLockFor(guard, std::chrono::milliseconds(50)))
        if (stopping_.load()) return;
    // Checked again after locking: a stop may have begun during the last attempt, and its reason
    // must not be overwritten.
    if (stopping_.load()) return;
    stopReason_ = code;
    // The bucket is told before the device stop, so readers see the thread's code even if that
    // stop fails.
    p_.bucket->AlertOfError(code);
    try {
        StopDeviceStream();
    } catch (int) {
        // Logged by Abort; the stream's own error is what the caller must see.
    }
}

void StreamWatchdog::TearDown() {
    // stopping_ is set before taking the watchdog mutex so a worker retrying it in
    // HandleThreadError returns rather than waits.
    stopping_.store(true);
    std::lock_guard<std::timed_mutex> guard(watchdogMutex_);
    try {
        Join();
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, p_.handle, "Error in stream subclass destructor: %d", code);
    } catch (...) {
        ZrnLog(ZRN_ERROR, "Error in stream subclass destructor: unknown", p_.handle);
    }
}

void StreamWatchdog::AddToBucket(int count, const double* samples, int deviceBacklog,
                                 int skippedScans, int status) {
    try {
        p_.bucket->AddSamples(count, samples, deviceBacklog, skippedScans, status);
    } catch (int code) {
        // The code is only logged here and rethrown unchanged, so CatchingRun makes it the
        // thread's error.
        if (code == ZRNE_STREAM_BUFFER_FULL)
            ZrnLog(ZRN_ERROR, "ZRN buffer is full", p_.handle);
        else
            ZrnLogf(ZRN_ERROR, p_.handle, "Error writing scans to buffer: %d", code);
        throw;
    }
}

void StreamWatchdog::CatchingRun(const std::function<void()>& step) {
    // Each exception kind becomes an int code; 0 means the step returned normally and the loop
    // repeats, while any other code ends the loop and, unless a stop is already under way, the
    // stream.
    while (!stopping_.load()) {
        int code = 0;
        try {
            step();
        } catch (int thrown) {
            code = thrown;
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "Memory allocation error in StreamWatchdog\n");
            ZrnLog(ZRN_ERROR, "Memory allocation error in StreamWatchdog", p_.handle);
            code = ZRNE_MEMORY_ALLOCATION_FAILURE;
        } catch (const std::length_error& e) {
            std::fprintf(stderr, "Fatal length error in StreamWatchdog: %s\n", e.what());
            ZrnLog(ZRN_FATAL, std::string("Fatal length error in StreamWatchdog: ") + e.what(),
                   p_.handle);
            code = ZRNE_INVALID_LENGTH;
        } catch (...) {
            std::fprintf(stderr, "Unknown error in StreamWatchdog\n");
            ZrnLog(ZRN_ERROR, "Unknown error in StreamWatchdog", p_.handle);
            code = ZRNE_UNKNOWN_ERROR;
        }
        if (code == 0) continue;
        if (!stopping_.load()) HandleThreadError(code);
        break;
    }
}

double StreamWatchdog::ConvertWord(uint16_t word) {
    // The word's two bytes are passed in host memory order. channelIndex_ is kept between calls
    // and wraps at the channel count, so with 3 channels the indices run 0, 1, 2, 0; calls must
    // follow the scan's channel order.
    const double value = p_.calibrator->CalibrateSample(
        reinterpret_cast<const unsigned char*>(&word), 2, p_.channels, channelIndex_);
    if (++channelIndex_ >= p_.channels->numChannels) channelIndex_ = 0;
    return value;
}
