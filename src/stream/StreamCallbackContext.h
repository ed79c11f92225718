#pragma once
// Lets a stream call made from inside a stream callback notice that the stream is stopping:
// the stopping thread holds the device's stream lock while it waits for the callback thread,
// so a callback waiting for that lock must give up instead (1303) or both would wait forever.
#include <atomic>

namespace StreamCallbackContext {

// Set on the callback thread to its stop flag; null on every other thread.
inline thread_local const std::atomic<bool>* callbackStop = nullptr;

}  // namespace StreamCallbackContext
