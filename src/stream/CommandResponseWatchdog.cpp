/*
 * Runs a polled stream on one worker thread. Each step works out how many samples to ask for,
 * reads them from the device in frames of at most 125 samples over the command connection,
 * converts them and hands them to the bucket. The device's backlog, skipped-scan count and last
 * non-zero status go along with them. Requests are made under stateMutex_ and only while the
 * stream is enabled and not stopping, so a stop never lands between the check and a register read.
 * During a burst, burstValuesLeft_ counts down the values still owed and the device's padding
 * after the end is dropped; once burstFinished_ is set, each step only idles.
 */
#include "stream/CommandResponseWatchdog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "CorvaneM.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "stream/StreamBucket.h"
#include "stream/StreamPacket.h"
#include "stream/StreamRegisterIO.h"
#include "stream/StreamTiming.h"

namespace {
constexpr int kStreamData = 4500;
constexpr int kFrameHeaderWords = 4;  // count, backlog in bytes, status, additional word
constexpr int kMaxFrameSamples = 125;
// Longest pause between polls of a device that had nothing more (ms); a stop cuts it short.
constexpr double kMaxPollPauseMs = 50;

int ChannelsOf(const StreamParameters& p) {
    return static_cast<int>(p.channels->numChannels);
}
}  // namespace

// msPerPacket_ is truncated to whole milliseconds. burstValuesLeft_ starts at burstNumScans x
// channels values, so it is 0 outside a burst. response_ holds one full frame (125 samples plus
// the 4 header words).
CommandResponseWatchdog::CommandResponseWatchdog(const StreamParameters& parameters)
    : StreamWatchdog(parameters),
      msPerPacket_(std::trunc(StreamTiming::CalculateMillisecondsPerRead(
          parameters.scanRate, ChannelsOf(parameters), parameters.dataWordsPerPacket))),
      burstValuesLeft_(static_cast<uint64_t>(parameters.burstNumScans) * ChannelsOf(parameters)),
      response_(kMaxFrameSamples + kFrameHeaderWords),
      samples_(static_cast<std::size_t>(std::max(1, parameters.dataWordsPerPacket))) {
    if (parameters.deviceType == ZRN_dtK8) {
        ZrnLog(ZRN_ERROR, "CommandResponse stream needs updated because of K8 stream changes\n",
               p_.handle);
        throw ZRNE_NOT_IMPLEMENTED;
    }
    const double sleepFactor =
        LibraryConfigurations::GetInstanceReference().GetFloat(ZRN_STREAM_SLEEP_FACTOR);
    ConfigureDeviceSleeper(StreamSleeper("device", 1, p_.dataWordsPerPacket, ChannelsOf(p_),
                                         msPerPacket_, sleepFactor));
    // The thread starts here, but each step only idles until enabled_ is set, so construction does
    // not yet read the device.
    StartThread(
        0, [this] { ReadFromDeviceProduceSamples(); }, 0);
    std::ostringstream line;
    // The bucket's room is logged in whole scans: writable values divided by the channel count,
    // which is guarded against zero.
    line << "CommandResponse streaming initialized. ZRN buffer size: "
         << p_.bucket->GetNumWritable() / std::max(1, ChannelsOf(p_)) << " scans"
         << ", deviceScanRate: " << p_.scanRate << ", msPerPacket: " << msPerPacket_;
    ZrnLog(ZRN_TRACE, line.str(), p_.handle);
}

CommandResponseWatchdog::~CommandResponseWatchdog() {
    TearDown();
}

// Whole scans: during a burst what the burst still lacks (at least one scan, so that the
// device can answer with the burst's end), otherwise a packet's worth.
int CommandResponseWatchdog::CalculateNextNumSamples() const {
    const int channels = ChannelsOf(p_);
    int n = p_.dataWordsPerPacket;
    if (p_.burstNumScans)
        n = static_cast<int>(std::min<uint64_t>(burstValuesLeft_, static_cast<uint64_t>(n)));
    // Rounded down to whole scans. With 3 channels and 100 words per packet, 100 becomes 99. In a
    // burst with 4 values left it becomes 3, and with none left the max below still yields one
    // scan (3).
    n -= n % channels;
    return std::max(n, p_.burstNumScans ? channels : 0);
}

int CommandResponseWatchdog::RequestPiece(int numSamples, int* count, int* status, int* skipped) {
    // The device is held by weak reference: a device already gone ends the step with an
    // invalid-handle error.
    const std::shared_ptr<IntentTarget> device = p_.device.lock();
    if (!device) throw ZRNE_INVALID_HANDLE;
    const int words = numSamples + kFrameHeaderWords;
    try {
        // The enable check and the read share stateMutex_, so a stop taking that lock cannot fall
        // between them. A stop seen here is rethrown without an error log.
        std::lock_guard<std::mutex> state(stateMutex_);
        if (!enabled_.load() || stopping_.load()) throw ZRNE_STREAM_STOPPING;
        StreamRegisterIO::ReadArray(device, kStreamData, ZRN_UINT16, words, response_.data());
    } catch (int code) {
        if (code == ZRNE_STREAM_STOPPING) throw;
        ZrnLog(ZRN_ERROR, "Stream sample request failure: " + std::to_string(code), p_.handle);
        throw;
    }
    const int returned = static_cast<int>(response_[0]);
    const int backlogBytes = static_cast<int>(response_[1]);
    const int frameStatus = static_cast<int>(response_[2]);
    if (returned > numSamples) {
        ZrnLog(ZRN_ERROR,
               "*numSamplesReturned > numSamples: " + std::to_string(returned) + " > " +
                   std::to_string(numSamples),
               p_.handle);
        throw ZRNE_UNKNOWN_ERROR;
    }
    // The backlog arrives in bytes of 16-bit values: 600 bytes with 3 channels is 600 / 6 = 100
    // scans. It is stored before the status is checked, so even a failing frame updates it.
    deviceScanBacklog_.store(backlogBytes / (2 * ChannelsOf(p_)), std::memory_order_relaxed);
    // A device stream error ends the step with that code. Any other non-zero status overwrites
    // *status, so the last one of the step is reported. At an auto-recovery end the extra header
    // word gives the skipped scans.
    if (StreamPacket::IsDeviceStreamError(frameStatus)) throw frameStatus;
    if (frameStatus == ZRNE_STREAM_BURST_COMPLETE) burstFinished_.store(true);
    if (frameStatus == ZRNE_STREAM_AUTO_RECOVERY_END) *skipped = static_cast<int>(response_[3]);
    if (frameStatus != 0) *status = frameStatus;
    // Samples go into samples_ from *count onward, so several pieces in one step fill one
    // contiguous array.
    for (int i = 0; i < returned; ++i)
        samples_[static_cast<std::size_t>((*count)++)] =
            ConvertWord(static_cast<uint16_t>(response_[kFrameHeaderWords + i]));
    return returned;
}

void CommandResponseWatchdog::WaitForData(int missingSamples) {
    // The device had less than asked: give it part of the time the rest takes to arrive,
    // instead of polling it again at once.
    const double ms = std::min(
        kMaxPollPauseMs, 1000.0 * missingSamples / (p_.scanRate * std::max(1, ChannelsOf(p_))));
    // The pause is half of ms (ms x 500 microseconds). For example, 50 missing samples at 1000 Hz
    // with 2 channels give 25 ms, under the 50 ms cap, so about 12.5 ms, checked every millisecond
    // for a stop.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long>(ms * 500));
    while (!stopping_.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CommandResponseWatchdog::ReadFromDeviceProduceSamples() {
    if (!enabled_.load() || stopping_.load() || burstFinished_.load()) {
        deviceSleeper_.IdleSleep();
        return;
    }
    const int channels = ChannelsOf(p_);
    const int numSamples = CalculateNextNumSamples();
    if (numSamples == 0) {
        std::fprintf(stderr, "numSamples == 0\n");
        throw ZRNE_UNKNOWN_ERROR;
    }
    if (numSamples % channels != 0) {
        std::fprintf(stderr, "numSamples (%d) %% channelList->numChannels (%d) != 0\n", numSamples,
                     channels);
        throw ZRNE_UNKNOWN_ERROR;
    }
    // Frames of whole scans where a scan fits in one frame.
    const int perFrame = channels <= kMaxFrameSamples
                             ? kMaxFrameSamples - kMaxFrameSamples % channels
                             : kMaxFrameSamples;
    // With 3 channels a frame carries 123 samples (125 less 125 % 3). With more than 125 channels
    // a scan cannot fit in one frame, so frames stay at 125.
    int count = 0, status = 0, skipped = 0;
    bool drained = false;
    // Pieces are requested until the step's count is reached, the device returns fewer than asked
    // or the burst ends. Before each piece the sleeper gets the latest device backlog to pace the
    // request.
    while (count < numSamples && !drained && !burstFinished_.load()) {
        deviceSleeper_.UpdateScansBacklog(deviceScanBacklog_.load(std::memory_order_relaxed));
        deviceSleeper_.VariableSleep();
        const int piece = std::min(perFrame, numSamples - count);
        drained = RequestPiece(piece, &count, &status, &skipped) < piece;
    }
    ZrnLogf(ZRN_TRACE, p_.handle,
            "End CommandResponse stream request iteration. numSamplesReturned: %d, "
            "streamStatus: %d, numSkippedScans: %d",
            count, status, skipped);
    if (p_.burstNumScans) {
        // What the device pads a burst's end with is no data.
        int kept = 0;
        // Once burstValuesLeft_ reaches 0, dummy values are dropped, while a non-dummy value is
        // still kept. The array is compacted in place; kept never passes i.
        for (int i = 0; i < count; ++i) {
            if (burstValuesLeft_ == 0 && StreamBucket::IsDummy(samples_[i])) continue;
            if (burstValuesLeft_ > 0) --burstValuesLeft_;
            samples_[static_cast<std::size_t>(kept++)] = samples_[i];
        }
        count = kept;
    }
    AddToBucket(count, samples_.data(), deviceScanBacklog_.load(std::memory_order_relaxed), skipped,
                status);
    // Only a short read pauses, sized by what the step still lacked. A step that got everything
    // goes straight on to the next one, paced by the sleeper.
    if (drained && !burstFinished_.load()) WaitForData(numSamples - count);
}
