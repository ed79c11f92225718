#pragma once
// Bounded lock waits.
#include <chrono>
#include <thread>

// Takes `lock`'s mutex if it becomes free within `timeout`. Polls try_lock instead of the
// standard timed wait: the standard library's timed wait locks through a call that the thread
// sanitizer of the concurrency tests does not follow, so it would then report every unlock as
// an unlock of a free mutex. Uncontended, the first try succeeds at once.
template <class Lock, class Rep, class Period>
bool TryLockFor(Lock& lock, std::chrono::duration<Rep, Period> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}
