#pragma once
// Paces one stream thread from the device's backlog: a fresh stream sleeps a fraction of the
// packet period before each step, a device that reports a read's worth of backlog gets no
// sleep at all. Copyable (the callback thread paces itself with a copy).
#include <chrono>
#include <string>

class StreamSleeper {
  public:
    using Clock = std::chrono::steady_clock;
    StreamSleeper() = default;  // not initialised: VariableSleep throws 1221
    StreamSleeper(std::string name, int readsPerSleep, int dataWordsPerPacket, int wordsPerScan,
                  double msPerPacket, double sleepFactor);

    void VariableSleep();
    void IdleSleep() const;
    void CallbackSleep() const;
    void UpdateScansBacklog(int scans) {
        backlogSamples_ = static_cast<long>(wordsPerScan_) * scans;
    }
    void MarkStartTime() {
        lastWake_ = Clock::now();
        hasLastWake_ = true;
    }
    void Clear() { hasLastWake_ = false; }
    double TargetMilliseconds() const { return targetMs_; }

  private:
    std::string name_;
    bool initialised_ = false;
    bool hasLastWake_ = false;
    Clock::time_point lastWake_;
    long backlogSamples_ = 0;
    int wordsPerScan_ = 1;
    double targetMs_ = 0;
    long samplesPerRead_ = 0;
    double sleepFactor_ = 1.0;
};
