// Where the packets of an auto-response stream go: the stream port's TCP connection or the USB
// stream endpoint. The engine's pump offers whole packets only when they fit (Room), so that a
// client never receives part of a packet; a sink is safe to use from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zrnsim {

class StreamSink {
  public:
    virtual ~StreamSink() = default;

    // Bytes the sink takes now without blocking; 0 while no client can receive.
    virtual size_t Room() = 0;
    // Queues bytes that fit in Room() and sends what it can without blocking.
    virtual void Put(const uint8_t* data, size_t size) = 0;
    // Sends what it can of its queue without blocking.
    virtual void Flush() {}
    // A descriptor that turns writable when room may appear, or -1 (the sink then calls the
    // room callback instead).
    virtual int WaitFd() { return -1; }
    // Cuts the link to the client (a fault); returns the connections closed.
    virtual int Drop() { return 0; }
    virtual int Connections() { return 0; }

    // Called, without the sink's locks held, whenever room may have appeared.
    void SetRoomCallback(std::function<void()> callback) {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        onRoom_ = std::move(callback);
    }

  protected:
    void NotifyRoom() {
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> lock(callbackMutex_);
            callback = onRoom_;
        }
        if (callback) callback();
    }

  private:
    std::mutex callbackMutex_;
    std::function<void()> onRoom_;
};

}  // namespace zrnsim
