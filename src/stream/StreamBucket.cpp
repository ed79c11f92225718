/*
 * Holds one stream's converted values in a lock-free single-producer single-consumer ring and
 * hands them to reads in whole scans. The producer calls AddSamples, which records backlog and
 * status and, when asked to, expands a dummy scan into one dummy scan per skipped scan plus one.
 * It then wakes a read that waits. Reads either wait with a deadline, take all or nothing, or take
 * what is readable, and each ends in Finish, which reports backlogs and status and raises a stored
 * error. A waiting read posts how many values it needs in valuesWanted_, so the producer locks and
 * notifies only when that need can be met.
 */
#include "stream/StreamBucket.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>

#include "CorvaneM.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"

namespace {
constexpr double kDummy = ZRN_DUMMY_VALUE;
}

StreamBucket::StreamBucket(unsigned numChannels, double scanRate, std::size_t capacity,
                           bool expandAutoResponseData, int handle)
    : numChannels_(numChannels),
      scanRate_(scanRate),
      expand_(expandAutoResponseData),
      handle_(handle),
      minimalUsPerRead_(static_cast<int>(
          LibraryConfigurations::GetInstanceReference().GetInt(ZRN_STREAM_MINIMAL_US_PER_READ))),
      ring_(capacity) {
    // A configured 0 means a 400 microsecond default; this is the floor of AccessData's pacing
    // sleep.
    if (minimalUsPerRead_ == 0) minimalUsPerRead_ = 400;
    std::ostringstream line;
    line << "Buffer initialized. scanRate: " << scanRate << ", num channels: " << numChannels
         << ", expandAutoResponseData: " << expand_ << ", capacity: " << ring_.Capacity()
         << ", streamMinimalUsPerRead: " << minimalUsPerRead_;
    ZrnLog(ZRN_TRACE, line.str(), handle_);
}

// Truncation makes this a loose test: anything above -10000 up to -9999, or from 65535 up to below
// 65536, counts. It is used to check the values that follow a dummy value.
bool StreamBucket::IsPotentialDummySample(double value) {
    const double whole = std::trunc(value);
    return whole == -9999.0 || whole == 65535.0;
}

// Exact dummy test, used to find where a dummy scan starts and to drop burst padding.
bool StreamBucket::IsDummy(double value) {
    return std::fabs(value - kDummy) <= 0.01;
}

// The status is stored before the flag, so a read that sees error_ set throws this code.
void StreamBucket::AlertOfError(int code) {
    status_.store(code);
    error_.store(true);
    WakeReader();
}

void StreamBucket::Reset() {
    double discard[64];
    // Pops in chunks of 64 through a stack buffer until the ring reports nothing left.
    while (ring_.Pop(discard, 64) > 0) {
    }
    pendingDummy_ = false;
    pendingSeen_ = 0;
    pendingSkipped_ = 0;
    deviceBacklog_.store(0);
    error_.store(false);
    status_.store(0);
}

void StreamBucket::SetStreamStatus(int code) {
    if (code != 0) {
        status_.store(code);
        return;
    }
    int expected = 0;
    status_.compare_exchange_strong(expected, 0);
}

void StreamBucket::WriteOne(double value) {
    // The failing value is not stored. The status is set to buffer-full before the throw, so the
    // next Finish reports it.
    if (!ring_.Push(value)) {
        SetStreamStatus(ZRNE_STREAM_BUFFER_FULL);
        throw ZRNE_STREAM_BUFFER_FULL;
    }
}

void StreamBucket::WriteRun(const double* values, std::size_t count) {
    // Push stores as many values as fit before the count is compared, so on a full ring the
    // leading values that fit stay in it.
    if (ring_.Push(values, count) != count) {
        SetStreamStatus(ZRNE_STREAM_BUFFER_FULL);
        throw ZRNE_STREAM_BUFFER_FULL;
    }
}

void StreamBucket::WriteDummies(std::size_t count) {
    // Room is checked first, so an expansion is written whole or not at all.
    if (ring_.WriteAvailable() < count) {
        SetStreamStatus(ZRNE_STREAM_BUFFER_FULL);
        throw ZRNE_STREAM_BUFFER_FULL;
    }
    for (std::size_t i = 0; i < count; ++i) ring_.Push(kDummy);
}

void StreamBucket::AddSamples(int count, const double* samples, int deviceScanBacklog,
                              int skippedScans, int streamStatus) {
    deviceBacklog_.store(deviceScanBacklog, std::memory_order_relaxed);
    SetStreamStatus(streamStatus);
    // WakeReader runs on both paths; it notifies only when a waiting read can now leave.
    try {
        AddSamplesToRing(count, samples, skippedScans, streamStatus);
    } catch (...) {
        WakeReader();
        throw;
    }
    WakeReader();
}

void StreamBucket::AddSamplesToRing(int count, const double* samples, int skippedScans,
                                    int streamStatus) {
    // Expansion applies only to the first dummy scan found in the packet (expanding turns off
    // there), and never at a burst's end.
    bool expanding = skippedScans != 0 && expand_ && streamStatus != ZRNE_STREAM_BURST_COMPLETE;
    const bool expansionAsked = expanding;
    bool found = false;
    int i = 0;
    // A dummy scan the previous packet cut short is finished first. With 3 channels and 1 dummy
    // value at that packet's end, the first 2 values here must look like dummies, then 3 x (1 +
    // pendingSkipped_) dummies are written. A packet too short to finish it returns with
    // pendingSeen_ advanced.
    if (pendingDummy_) {
        for (; i < count && pendingSeen_ < numChannels_; ++i, ++pendingSeen_) {
            if (!IsPotentialDummySample(samples[i])) {
                ZrnLog(ZRN_ERROR,
                       "remainder dummy samples[" + std::to_string(i) +
                           "] EXPECTED ZRN_DUMMY_VALUE, but was : " + std::to_string(samples[i]),
                       handle_);
                throw ZRNE_UNKNOWN_ERROR;
            }
        }
        if (pendingSeen_ < numChannels_) return;
        WriteDummies(static_cast<std::size_t>(numChannels_) * (1 + pendingSkipped_));
        pendingDummy_ = false;
    }
    for (; i < count; ++i) {
        if (!expanding) {
            // Nothing left to expand: the rest goes in at once.
            WriteRun(samples + i, static_cast<std::size_t>(count - i));
            break;
        }
        // Values of the dummy scan that do not look like dummies are only logged, not rejected. A
        // scan cut off by the packet's end is left pending with this packet's skipped count.
        if (IsDummy(samples[i])) {
            found = true;
            expanding = false;
            const int left = count - i;
            const int inPacket = std::min<int>(left, static_cast<int>(numChannels_));
            const char* prefix = inPacket < static_cast<int>(numChannels_)
                                     ? "partial dummy samples["
                                     : "dummy samples[";
            for (int k = 0; k < inPacket; ++k) {
                if (!IsPotentialDummySample(samples[i + k]))
                    ZrnLog(ZRN_WARNING,
                           prefix + std::to_string(k) + "] EXPECTED ZRN_DUMMY_VALUE, but was : " +
                               std::to_string(samples[i + k]),
                           handle_);
            }
            if (inPacket < static_cast<int>(numChannels_)) {
                pendingDummy_ = true;
                pendingSeen_ = static_cast<unsigned>(inPacket);
                pendingSkipped_ = skippedScans;
                return;
            }
            // A whole dummy scan becomes skipped + 1 dummy scans: 2 channels and 5 skipped write
            // 12 dummies. i then steps past the scan's own values, and the rest go in as one run.
            WriteDummies(static_cast<std::size_t>(numChannels_) * (skippedScans + 1));
            i += inPacket - 1;
            continue;
        }
        WriteOne(samples[i]);
    }
    if (expansionAsked && !found)
        ZrnLog(ZRN_WARNING,
               "StreamBucket::AddScans - " + std::to_string(skippedScans) +
                   " skipped scans indicated but no dummy scans found.",
               handle_);
}

// Returns values, not scans, and may take fewer than asked when the ring holds less.
int StreamBucket::TakeScans(int numScans, double* data) {
    const std::size_t want = static_cast<std::size_t>(numScans) * numChannels_;
    return static_cast<int>(ring_.Pop(data, want));
}

// libraryBacklog is the whole scans still in the ring. A stored error is raised even after values
// were taken. A status other than burst complete is cleared once reported, by compare-and-swap, so
// a status the producer sets meanwhile survives. Burst complete stays, so every later read sees
// it.
int StreamBucket::Finish(int taken, int* deviceBacklog, int* status, int* libraryBacklog) {
    *deviceBacklog = deviceBacklog_.load(std::memory_order_relaxed);
    *status = status_.load();
    *libraryBacklog = numChannels_ ? static_cast<int>(ring_.ReadAvailable() / numChannels_) : 0;
    if (error_.load()) throw status_.load();
    if (*status != ZRNE_STREAM_BURST_COMPLETE) {
        int seen = *status;
        status_.compare_exchange_strong(seen, 0);
    }
    return taken;
}

int StreamBucket::AccessData(int timeoutMs, int numScans, double* data, int* deviceBacklog,
                             int* status, int* libraryBacklog) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::size_t want = static_cast<std::size_t>(numScans) * numChannels_;
    std::size_t taken = 0;
    while (taken < want) {
        const std::size_t readable = ring_.ReadAvailable();
        const bool burstDone = status_.load() == ZRNE_STREAM_BURST_COMPLETE;
        // Values are taken only when the whole remainder is readable or, after the burst's end,
        // whatever is readable.
        if (readable >= want - taken || (burstDone && readable > 0)) {
            taken += ring_.Pop(data + taken, want - taken);
            continue;
        }
        if (error_.load()) throw status_.load();
        if (burstDone) {
            // The burst has ended: what is missing is padded.
            std::fill(data + taken, data + want, kDummy);
            taken = want;
            break;
        }
        if (abandoned_ && abandoned_()) throw ZRNE_STREAM_STOPPING;
        if (Clock::now() >= deadline) throw ZRNE_SYNCHRONIZATION_TIMEOUT;
        // The pacing sleep covers the missing scans, between minimalUsPerRead_ and 100000
        // microseconds. At 1000 Hz, 2.5 missing scans round up to 3 and give 3000 microseconds. At
        // 10 Hz, 5 missing scans give 500000, cut to 100000.
        const double missingScans = static_cast<double>(want - taken - readable) / numChannels_;
        double us = 1000000.0 / scanRate_ * std::ceil(missingScans);
        us = std::min(100000.0, std::max<double>(minimalUsPerRead_, us));
        WaitForValues(want - taken, us);
    }
    return Finish(static_cast<int>(taken), deviceBacklog, status, libraryBacklog);
}

void StreamBucket::WaitForValues(std::size_t values, double us) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    // Sequentially consistent, as are the ring's index stores: either the producer sees this
    // wish after adding, or this read sees what it added (no wake-up is lost).
    valuesWanted_.store(values);
    // The need is stored and the ring checked under waitMutex_, and WakeReader notifies under the
    // same mutex, so a notify cannot fall between this check and the wait. Any wake-up, timed out
    // or not, returns to AccessData's loop, which checks again.
    if (ring_.ReadAvailable() < values && !error_.load() &&
        status_.load() != ZRNE_STREAM_BURST_COMPLETE)
        valuesAdded_.wait_for(lock, std::chrono::microseconds(static_cast<long>(us)));
    // Clearing the need keeps the producer from locking and notifying when no read waits.
    valuesWanted_.store(0);
}

void StreamBucket::WakeReader() {
    // The fence pairs with the ring's sequentially consistent index stores and the store of
    // valuesWanted_.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const std::size_t wanted = valuesWanted_.load();
    if (wanted == 0) return;
    // It notifies only when the waiting read can leave: enough values, an error, or the burst's
    // end. Otherwise the read sleeps on for its pacing time.
    if (ring_.ReadAvailable() < wanted && !error_.load() &&
        status_.load() != ZRNE_STREAM_BURST_COMPLETE)
        return;
    std::lock_guard<std::mutex> lock(waitMutex_);
    valuesAdded_.notify_one();
}

int StreamBucket::AccessDataAllOrNone(int numScans, double* data, int* deviceBacklog, int* status,
                                      int* libraryBacklog) {
    // The error and the readable count are both checked before anything is popped, so a failure
    // takes nothing.
    if (error_.load()) throw status_.load();
    const std::size_t want = static_cast<std::size_t>(numScans) * numChannels_;
    if (ring_.ReadAvailable() < want) throw ZRNE_NO_SCANS_RETURNED;
    return Finish(TakeScans(numScans, data), deviceBacklog, status, libraryBacklog);
}

int StreamBucket::AccessDataAvailable(int maxValues, double* data, int* deviceBacklog, int* status,
                                      int* libraryBacklog) {
    int scans = 0;
    if (numChannels_ > 0) {
        // A negative maxValues counts as 0. With maxValues 10 and 3 channels, 3 scans fit; 7
        // readable values hold 2 whole scans, so 6 values are taken.
        const std::size_t fit = static_cast<std::size_t>(std::max(0, maxValues)) / numChannels_;
        scans = static_cast<int>(std::min(fit, ring_.ReadAvailable() / numChannels_));
    }
    return Finish(TakeScans(scans, data), deviceBacklog, status, libraryBacklog);
}
