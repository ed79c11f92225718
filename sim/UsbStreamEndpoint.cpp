/*
 * A mutex-guarded byte deque: Put appends, wakes any waiting Read and then runs the readable
 * callback; Read copies bytes from the front and removes them.
 */
#include "UsbStreamEndpoint.h"

#include <algorithm>

namespace zrnsim {

size_t UsbStreamEndpoint::Room() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Put does not enforce the capacity, so the queue can grow past kCapacity; the min keeps the
    // subtraction from wrapping, and Room is then 0.
    return kCapacity - std::min(kCapacity, bytes_.size());
}

void UsbStreamEndpoint::Put(const uint8_t* data, size_t size) {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.insert(bytes_.end(), data, data + size);
        // The callback is copied under the lock but run after it is released, so a callback that
        // calls Read or Queued does not deadlock.
        callback = onReadable_;
    }
    readable_.notify_all();
    if (callback) callback();
}

size_t UsbStreamEndpoint::Read(uint8_t* out, size_t max) {
    return Read(out, max, std::chrono::milliseconds(0));
}

size_t UsbStreamEndpoint::Read(uint8_t* out, size_t max, std::chrono::milliseconds timeout) {
    size_t n = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // With a zero time-out the predicate is checked once and there is no wait.
        readable_.wait_for(lock, timeout, [this] { return !bytes_.empty(); });
        n = std::min(max, bytes_.size());
        std::copy_n(bytes_.begin(), n, out);
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<long>(n));
    }
    // NotifyRoom runs only when bytes were actually taken.
    if (n > 0) NotifyRoom();
    return n;
}

size_t UsbStreamEndpoint::Queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
}

void UsbStreamEndpoint::SetReadableCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    onReadable_ = std::move(callback);
}

}  // namespace zrnsim
