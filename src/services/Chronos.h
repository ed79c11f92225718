#pragma once
// Wall-clock time with microsecond resolution and sleeps in short slices that a stop flag
// can cut short. Holds no state of its own; each user keeps an instance.
#include <atomic>
#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

class Chronos {
  public:
    static constexpr unsigned kSliceMicroseconds = 200;

    virtual ~Chronos() = default;

    // Current UTC date and time, microsecond resolution.
    boost::posix_time::ptime GetTime() const;

    void SleepForMicroseconds(unsigned microseconds);
    void SleepForMilliseconds(unsigned milliseconds);
    // End early once *stop is true, checked before every slice, so a flag set by another
    // thread ends the sleep within one slice. A null flag never stops the sleep.
    void Sleep(unsigned microseconds, const std::atomic<bool>* stop);
    void SleepMS(unsigned milliseconds, const std::atomic<bool>* stop);

  protected:
    // The one real sleep, one slice long.
    virtual void SleepSlice(unsigned microseconds);

  private:
    void SlicedSleep(uint64_t microseconds, const std::atomic<bool>* stop);
};
