#include "stream/StreamSleeper.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "CorvaneM.h"

StreamSleeper::StreamSleeper(std::string name, int readsPerSleep, int dataWordsPerPacket,
                             int wordsPerScan, double msPerPacket, double sleepFactor)
    : name_(std::move(name)),
      initialised_(true),
      wordsPerScan_(wordsPerScan),
      targetMs_(readsPerSleep * msPerPacket),
      samplesPerRead_(static_cast<long>(readsPerSleep) * dataWordsPerPacket),
      sleepFactor_(sleepFactor) {}

// The sleep is m microseconds, and the recorded wake time advances by the same m
// microseconds: the blocking receive and the producer's wake-up on new bytes do the real
// pacing, so this sleep only spreads the work of a fresh stream and never adds a packet
// period of latency.
void StreamSleeper::VariableSleep() {
    if (!initialised_) throw ZRNE_UNKNOWN_ERROR;
    Clock::time_point now = Clock::now();
    if (hasLastWake_) {
        const double elapsedUs = std::chrono::duration<double, std::micro>(now - lastWake_).count();
        if (backlogSamples_ < samplesPerRead_ && targetMs_ > elapsedUs / 1000) {
            const double diff =
                static_cast<double>(samplesPerRead_ - backlogSamples_ - wordsPerScan_);
            const double fill = diff < 1 ? 0 : diff / samplesPerRead_;
            const double remain = elapsedUs < 1000 ? 1 : (targetMs_ - elapsedUs / 1000) / targetMs_;
            const long m = static_cast<long>(sleepFactor_ * targetMs_ * std::min(fill, remain));
            if (m > 1) std::this_thread::sleep_for(std::chrono::microseconds(m));
            if (m >= 1) now += std::chrono::microseconds(m);
        }
    }
    lastWake_ = now;
    hasLastWake_ = true;
}

void StreamSleeper::IdleSleep() const {
    const long ms = std::max(1L, static_cast<long>(targetMs_ / 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void StreamSleeper::CallbackSleep() const {
    const double us = std::max(0.001, std::log10(targetMs_ + 0.984118)) * 1000;
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(us)));
}
