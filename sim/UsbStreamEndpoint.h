// The USB stream endpoint of a device: a bounded byte queue that the stream engine fills with
// whole stream packets and that a USB front end drains, one bulk IN transfer at a time. Bytes
// already queued stay queued when the stream stops (they were sent); a host flushes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "StreamSink.h"

namespace zrnsim {

class UsbStreamEndpoint : public StreamSink {
  public:
    static constexpr size_t kCapacity = 16384;  // bytes the endpoint holds for the host

    size_t Room() override;
    void Put(const uint8_t* data, size_t size) override;

    // Front-end side. Takes up to max bytes without waiting; returns the count (0: none).
    size_t Read(uint8_t* out, size_t max);
    // Waits up to the time-out for the first byte, then takes what is there (at most max).
    size_t Read(uint8_t* out, size_t max, std::chrono::milliseconds timeout);
    size_t Queued();
    // Called, without the endpoint's lock held, whenever bytes arrive (for a front end that
    // parks transfers until data exists).
    void SetReadableCallback(std::function<void()> callback);

  private:
    std::mutex mutex_;
    std::condition_variable readable_;
    std::deque<uint8_t> bytes_;
    std::function<void()> onReadable_;
};

}  // namespace zrnsim
