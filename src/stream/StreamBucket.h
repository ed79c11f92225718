#pragma once
// The sample ring of one stream: the producer thread adds converted values (expanding
// skipped-scan markers into dummy scans), the caller's reads take whole scans. Lock-free:
// the producer is the only writer, the caller (under the device's stream lock) the only
// reader; status, backlog and error flag are atomics.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "stream/SpscRing.h"

class StreamBucket {
  public:
    // capacity in values (floor(2 * wordsPerPacket + channels * (rate + 1) * seconds) + 1);
    // std::bad_alloc when it cannot be allocated.
    StreamBucket(unsigned numChannels, double scanRate, std::size_t capacity,
                 bool expandAutoResponseData, int handle);

    // Producer side. Throws 1301 when the ring is full, 1221 when a dummy scan split across
    // packets does not complete with dummy values.
    void AddSamples(int count, const double* samples, int deviceScanBacklog, int skippedScans,
                    int streamStatus);

    // Consumer side; each returns the number of values taken.
    // Waits (up to timeoutMs) until numScans scans are readable; 1306 on time-out.
    int AccessData(int timeoutMs, int numScans, double* data, int* deviceBacklog, int* status,
                   int* libraryBacklog);
    // All numScans scans at once, or 1309 and nothing.
    int AccessDataAllOrNone(int numScans, double* data, int* deviceBacklog, int* status,
                            int* libraryBacklog);
    // The whole scans that are readable and fit in maxValues.
    int AccessDataAvailable(int maxValues, double* data, int* deviceBacklog, int* status,
                            int* libraryBacklog);

    // Checked while a read waits: true ends the wait with 1303 (the device is being closed by
    // a thread that waits for the read's lock).
    void SetAbandonCheck(std::function<bool()> check) { abandoned_ = std::move(check); }

    // Final status: every later read raises it.
    void AlertOfError(int code);
    // A non-zero code replaces the status; 0 replaces only 0.
    void SetStreamStatus(int code);
    void ClearStreamStatus() { status_.store(0); }
    // Empties the ring and forgets status, error and a pending dummy scan: for a restart,
    // while no producer runs.
    void Reset();
    int GetStreamStatus() const { return status_.load(); }
    bool HasError() const { return error_.load(); }
    std::size_t GetNumReadable() const { return ring_.ReadAvailable(); }
    std::size_t GetNumWritable() const { return ring_.WriteAvailable(); }
    std::size_t GetCapacity() const { return ring_.Capacity(); }

    static bool IsPotentialDummySample(double value);
    static bool IsDummy(double value);

  private:
    void WriteDummies(std::size_t count);
    void WriteOne(double value);
    void WriteRun(const double* values, std::size_t count);
    void AddSamplesToRing(int count, const double* samples, int skippedScans, int streamStatus);
    // A waiting read sleeps until the producer has added the values it lacks, or at most us
    // microseconds (its pacing sleep); the producer wakes it so a read returns as soon as its
    // scans are in rather than at the end of a sleep sized to the scan rate.
    void WaitForValues(std::size_t values, double us);
    void WakeReader();
    int Finish(int taken, int* deviceBacklog, int* status, int* libraryBacklog);
    int TakeScans(int numScans, double* data);

    const unsigned numChannels_;
    const double scanRate_;
    const bool expand_;
    const int handle_;
    int minimalUsPerRead_;
    SpscRing<double> ring_;
    std::function<bool()> abandoned_;
    std::atomic<int> deviceBacklog_{0};
    std::atomic<int> status_{0};
    std::atomic<bool> error_{false};
    std::mutex waitMutex_;
    std::condition_variable valuesAdded_;
    std::atomic<std::size_t> valuesWanted_{0};  // 0: no read waits
    // A dummy scan cut by the end of a packet (producer only).
    bool pendingDummy_ = false;
    unsigned pendingSeen_ = 0;
    int pendingSkipped_ = 0;
};
