/*
 * Splits every sleep into kSliceMicroseconds pieces, each made through the virtual SleepSlice,
 * checking the optional stop flag before each piece. GetTime reads Boost's UTC microsecond clock.
 */
#include "services/Chronos.h"

#include <chrono>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

boost::posix_time::ptime Chronos::GetTime() const {
    return boost::posix_time::microsec_clock::universal_time();
}

void Chronos::SleepForMicroseconds(unsigned microseconds) {
    SlicedSleep(microseconds, nullptr);
}

// Milliseconds are widened before the multiplication, so long sleeps do not wrap around.
void Chronos::SleepForMilliseconds(unsigned milliseconds) {
    SlicedSleep(uint64_t{milliseconds} * 1000u, nullptr);
}

void Chronos::Sleep(unsigned microseconds, const std::atomic<bool>* stop) {
    SlicedSleep(microseconds, stop);
}

void Chronos::SleepMS(unsigned milliseconds, const std::atomic<bool>* stop) {
    SlicedSleep(uint64_t{milliseconds} * 1000u, stop);
}

void Chronos::SleepSlice(unsigned microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void Chronos::SlicedSleep(uint64_t microseconds, const std::atomic<bool>* stop) {
    // Example: 1050 µs gives 5 slices of 200 and a rest of 50, slept last. The rest is always
    // below 200, so it fits in unsigned.
    const uint64_t slices = microseconds / kSliceMicroseconds;
    const unsigned rest = static_cast<unsigned>(microseconds % kSliceMicroseconds);
    // The acquire load sees writes made before a release store of the flag.
    auto stopped = [stop] { return stop && stop->load(std::memory_order_acquire); };
    for (uint64_t i = 0; i < slices; ++i) {
        if (stopped()) return;
        SleepSlice(kSliceMicroseconds);
    }
    // A zero rest makes no extra SleepSlice call; the flag is checked once more before a nonzero
    // rest.
    if (rest == 0 || stopped()) return;
    SleepSlice(rest);
}
