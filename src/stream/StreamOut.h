#pragma once
// One stream-out slot of a device: the device keeps a buffer of values that it writes to a
// target register once per scan; a background thread moves the values the application queues
// on the host into that buffer. A periodic stream-out sends one waveform that the device then
// repeats (its loop size is the waveform's length); an aperiodic one (AperiodicStreamOut,
// loop size 0) is refilled by the application while the stream runs, half a device buffer at
// a time, paced by the free space the device reports.
//
// The thread holds a shared reference to its StreamOut, so the object outlives whichever of
// the slot and the thread lets go last; Stop() ends the thread and must be called by whoever
// takes the StreamOut out of its slot. After any error in the thread the stream-out stays
// stopped: later writes fail with 1303 and Failure() gives the code that stopped it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/SpscRing.h"

class IntentTarget;

class StreamOut : public std::enable_shared_from_this<StreamOut> {
  public:
    StreamOut(std::weak_ptr<IntentTarget> device, int handle);
    virtual ~StreamOut();
    StreamOut(const StreamOut&) = delete;
    StreamOut& operator=(const StreamOut&) = delete;

    // Writes the slot's registers, allocates the host queue and starts the thread. 1255 for a
    // scan rate above 100000 Hz (or not positive), 1232 for an index outside 0-3, 1312 for a
    // target that holds no number, 1250 for a target no register covers; device errors as
    // they come. `beforeDeviceWrites` runs once the arguments are checked, before the first
    // register is written (the caller ends the slot's previous stream-out there).
    void InitializeStreamOut(int index, int target, double scanRate,
                             const std::function<void()>& beforeDeviceWrites = {});
    // Queues values for the thread; returns the room left in the host queue, in values.
    // 1303 once stopped; 1258 for more values than the queue holds, or when a second's wait
    // leaves too little room.
    int WriteBuffer(int numValues, const double* values);
    // Waits until every queued value reached the device (the thread is idle with an empty
    // queue); returns 0, or the code that stopped the thread. Each of the thread's exchanges
    // is bounded by the connection's time-out, so the wait is too.
    int WaitUntilDelivered();
    // Waits until the device holds what it can take of the queued values: everything queued
    // was delivered, or the thread waits for the device to free room (before the stream
    // runs it frees none). A stream started earlier would play an empty buffer in its first
    // scans. Returns 0, the code that stopped the thread, or 1306 when `limit` passed first.
    int WaitUntilPrimed(std::chrono::milliseconds limit);
    // Ends the thread and waits for it (from any thread but its own).
    void Stop();
    bool IsStopped() const { return stopping_.load(); }
    int Failure() const { return failure_.load(); }

    void SetLoopSize(int loopSize) { loopSize_ = loopSize; }
    int GetLoopSize() const { return loopSize_; }
    void AlterSetLoop(int value);
    int GetScanRate() const { return static_cast<int>(scanRate_); }
    double GetConfiguredScanRate() const { return scanRate_; }
    int GetTargetAddress() const { return target_; }
    int GetMaxSamplesPerWrite() const { return samplesPerWrite_; }
    int GetIndex() const { return index_; }
    std::string GetStreamOutRegString() const;
    // Disables the slot on the device (its enable register written 0).
    void ClearStreamOutDeviceBuffer();

    // Values in one full buffer-data write for a device whose requests hold at most
    // userMaxBytes bytes: a request is 12 bytes of header and frame before the data; devices
    // with small packets keep one value spare.
    static int SamplesPerWrite(int userMaxBytes, int bytesPerValue);

  protected:
    // One pass of the thread: moves what is queued to the device.
    virtual void SamplesToDevice();

    // The three exchanges; each takes values from the host queue (1221 when it holds fewer).
    void WriteMaxSamplesPerPacket(int count);
    void WriteWithBufferStatus(int count);
    void WriteWithSetLoopAndBufferStatus(int count);
    // The device's free space alone (the pacing's fresh look before it writes).
    void ReadBufferStatus();

    // Waits (5 ms steps) until the host queue holds values; returns their number. 1303 once
    // stopping.
    int WaitForQueued();
    // Sleeps, cut short by Stop(); 1303 once stopping.
    void SleepFor(std::chrono::microseconds duration);
    // Marks the thread as waiting for room on the device (or no longer), for WaitUntilPrimed.
    void MarkWaitingForRoom(bool waiting);
    void ThrowIfStopping() const;

    std::weak_ptr<IntentTarget> device_;
    const int handle_;
    int index_ = -1;
    int target_ = 0;
    double scanRate_ = 0.0;
    int bytesPerValue_ = 4;
    int reserve_ = 1;  // sample slots one 32-bit register frame costs in a packet
    int samplesPerWrite_ = 0;
    int deviceBufferBytes_ = 0;
    int halfBuffer_ = 0;       // values
    int deviceFreeSpace_ = 0;  // values, as the device last reported
    int loopSize_ = 0;
    std::atomic<int> setLoopValue_{1};
    int writtenInChunk_ = 0;
    int queuedValues_ = 0;
    std::mutex writeMutex_;
    std::mutex setLoopMutex_;

  private:
    struct Registers {
        int target, allocate, enable, loopValues, setLoop, buffer, status;
        int bufferType;
    };
    enum class Exchange { kFull, kWithStatus, kWithSetLoop, kStatusOnly };

    void ResolveRegisters();
    void InitStreamRegister(int address, int type, double value);
    void Send(Exchange kind, int count);
    void CatchRunErrors();
    void StopAfterError();
    void NotifyProgress();

    Registers regs_{};
    std::unique_ptr<SpscRing<double>> queue_;
    std::vector<double> scratch_;  // the values of one exchange, then its status read
    std::timed_mutex configurationMutex_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> failure_{0};
    std::thread thread_;
    // Wakes the thread when values arrive or it must stop, and the delivery wait when a pass
    // ends.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool passInProgress_ = false;
    bool waitingForRoom_ = false;
    std::condition_variable progress_;
};

// Loop size 0: the application refills the queue while the stream runs.
class AperiodicStreamOut : public StreamOut {
  public:
    using StreamOut::StreamOut;

  protected:
    void SamplesToDevice() override;

  private:
    // Sleeps until the device reports room for count values (three quarters of the time the
    // device needs to free the missing room, then a fresh status read, until it has it).
    void WaitForDeviceRoom(int count);
    // The correction before the packets of one write cycle of amount values: the values
    // above what a closing set-loop exchange can carry go first in a write of their own.
    void SendCorrection(int amount, bool wholeHalf);
};
