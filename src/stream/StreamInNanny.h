#pragma once
// The stream manager of a scan list with stream-in channels: owns the channel list, the
// bucket, the watchdog that fills it and the optional callback thread; serves the reads.
// Every operation runs under the device's stream lock, held by the caller.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "conversion/ChannelList.h"
#include "stream/StreamNanny.h"
#include "stream/StreamWatchdog.h"

class AutoResponseConnection;
class IntentTarget;
class KSeriesCalibrator;
class StreamBucket;

class StreamInNanny : public StreamNanny {
  public:
    using ConnectionFactory = std::function<std::unique_ptr<AutoResponseConnection>()>;
    struct Settings {
        int streamMode = 1;  // 1 auto-response, 0 command-response
        uint32_t bufferMaxNumSeconds = 20;
        bool autoRecovery = true;
        double scanRate = 0;
        int scansPerRead = 1;
        int dataWordsPerPacket = 0;
        uint32_t burstNumScans = 0;
        // True once the device is being closed: a waiting read gives up (1303).
        std::function<bool()> abandoned;
    };

    // std::bad_alloc when the bucket or the byte queue cannot be allocated.
    StreamInNanny(std::weak_ptr<IntentTarget> device, int handle, int deviceType,
                  std::unique_ptr<ChannelList> channels, const Settings& settings,
                  KSeriesCalibrator* calibrator, ConnectionFactory connectionFactory);
    ~StreamInNanny() override;

    void SetScansPerRead(int scansPerRead) override;
    void Start() override;
    void Stop() override;
    void ForceAbort() override;
    bool IsUsingDefaultCalibration() override;
    int GetReasonUsingDefaultValues() override;
    void GetData(double* data, int* deviceScanBacklog, int* libraryScanBacklog) override;
    void GetData(int numScans, double* data, int* deviceScanBacklog,
                 int* libraryScanBacklog) override;
    void GetDataNoWait(int numScans, double* data, int* deviceScanBacklog,
                       int* libraryScanBacklog) override;
    // The values of the last GetDataNoWait.
    int GetNumSamplesRead() const { return lastNumValues_; }
    void SetCallback(void (*callback)(void*), void* argument) override;
    void GetHostReceiveBuffer(unsigned int* receiveBufferSize,
                              unsigned int* receiveBufferBacklog) override;

  private:
    void CreateWatchdog();
    int Access(int mode, int numValuesOrScans, double* data, int* deviceBacklog,
               int* libraryBacklog);
    void StopCallbackThread();
    void CallbackLoop();

    std::weak_ptr<IntentTarget> device_;
    const int handle_;
    const int deviceType_;
    std::unique_ptr<ChannelList> channels_;
    const Settings settings_;
    KSeriesCalibrator* calibrator_;
    ConnectionFactory connectionFactory_;
    std::unique_ptr<StreamBucket> bucket_;
    std::unique_ptr<StreamWatchdog> watchdog_;
    int scansPerRead_ = 1;
    int readTimeoutMs_ = 0;
    int scansReturnMode_;
    int lastNumValues_ = 0;
    // Callback thread; the mutex serialises the callback with SetCallback.
    std::mutex callbackMutex_;
    std::atomic<bool> callbackStop_{true};
    void (*callback_)(void*) = nullptr;
    void* callbackArgument_ = nullptr;
    std::size_t callbackThreshold_ = 0;
    StreamSleeper callbackSleeper_;
    std::thread callbackThread_;
};
