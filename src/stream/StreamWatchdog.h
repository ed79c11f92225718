#pragma once
// Drives a running stream-in: the threads that receive and produce, the enabling and
// disabling of the device stream, and how an error in a thread ends the stream and reaches
// the caller (the bucket is alerted; the next read raises the code).
//
// Lock order: the device's stream lock (held by every API call) -> watchdog mutex -> state
// mutex. A thread ending the stream for an error takes the watchdog mutex in 50 ms attempts,
// so that it notices a concurrent stop instead of blocking behind it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "conversion/ChannelList.h"
#include "stream/StreamSleeper.h"

class IntentTarget;
class KSeriesCalibrator;
class StreamBucket;

struct StreamParameters {
    std::weak_ptr<IntentTarget> device;
    int handle = 0;
    int deviceType = 0;
    StreamBucket* bucket = nullptr;
    const ChannelList* channels = nullptr;
    KSeriesCalibrator* calibrator = nullptr;
    double scanRate = 0;
    int dataWordsPerPacket = 0;
    uint32_t burstNumScans = 0;
};

class StreamWatchdog {
  public:
    explicit StreamWatchdog(const StreamParameters& parameters);
    virtual ~StreamWatchdog();
    StreamWatchdog(const StreamWatchdog&) = delete;
    StreamWatchdog& operator=(const StreamWatchdog&) = delete;

    // Enables the device stream (nothing when it already is); throws the write's code.
    void Start();
    // Tells the device to stop (once); 0 and 2620 count as success, other codes are thrown.
    void StopDeviceStream();
    // Ends the stream from the caller's side: device told, threads joined, connection ended.
    virtual void Shutdown();
    bool IsRunning() const { return running_.load(); }
    // True once a stop, an abort or a thread's error has begun to end the stream: it does not
    // deliver again.
    bool HasEnded() const { return stopping_.load(); }
    bool IsDeviceStreamStopped() const;
    int GetStreamStopReason();
    StreamSleeper GetStreamSleeperCopy();
    virtual void GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) {
        *size = 0;
        *backlog = 0;
    }
    int WordsPerScan() const { return wordsPerScan_; }

  protected:
    // Starts a thread running step until stopping.
    void StartThread(int slot, std::function<void()> step, int priority);
    // Sets the device thread's sleeper; called before that thread starts.
    void ConfigureDeviceSleeper(const StreamSleeper& sleeper);
    void Join();
    // Wakes anything blocked on the device side (a receive) so that a stop never waits for
    // a receive time-out.
    virtual void InterruptReceive() {}
    virtual void EndConnection() {}
    void EndConnectionOnce();
    // Sends the stream-enable register; returns the code (0 success).
    int WriteEnable(int value);
    // Tells the device to stop, once: the code of the write (2620, already stopped, is as
    // good as 0), logged when it is an error.
    int DisableDevice();
    // The final status of a stream stopped from the API: the burst's end after a burst that
    // ended by itself, else 1303. Under the watchdog mutex.
    int StopReasonForShutdown();
    void Abort(const std::unique_lock<std::mutex>& stateLock);
    void HandleThreadError(int code);
    // The destructors of the watchdogs: stop, join under the watchdog mutex, log what fails.
    void TearDown();
    // Hands converted values to the bucket, logging a full ring or another failure.
    void AddToBucket(int count, const double* samples, int deviceBacklog, int skippedScans,
                     int status);
    void CatchingRun(const std::function<void()>& step);
    // Converts one data word of the current channel and advances the channel index.
    double ConvertWord(uint16_t word);

    StreamParameters p_;
    int wordsPerScan_;
    unsigned channelIndex_ = 0;
    StreamSleeper deviceSleeper_;
    // The device sleeper as configured, never touched by the running threads: what the
    // callback thread paces itself with (deviceSleeper_ itself changes on the device thread).
    StreamSleeper configuredSleeper_;
    std::mutex stateMutex_;
    // Set by Start() under stateMutex_: what a reader kept of a packet from before is stale.
    bool freshStart_ = false;
    std::timed_mutex watchdogMutex_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> burstFinished_{false};
    std::atomic<bool> disableSent_{false};
    std::atomic<int> deviceStopResult_{1304};  // until the first stop
    int stopReason_ = 1303;                    // under the watchdog mutex
    std::atomic<int> deviceScanBacklog_{0};
    std::mutex threadMutex_;
    std::thread threads_[2];
    std::once_flag endOnce_;
};
