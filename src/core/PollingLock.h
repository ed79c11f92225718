#pragma once
// Bounded waits for a lock by polling try_lock: the timed lock calls of the standard library
// use a clock-selecting lock call that ThreadSanitizer does not follow, which then reports
// the matching unlock as an error; polling keeps the locking visible to it.
#include <chrono>
#include <thread>

template <class Lock>
bool TryLockFor(Lock& lock, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (lock.try_lock()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}
