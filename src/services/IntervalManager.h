#pragma once
// Application-paced loops: an interval runs every N microseconds from its start; each wait
// sleeps until the next deadline and reports the deadlines it missed, so loops never drift.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_timer.hpp>

class IntervalManager {
  public:
    struct IntervalInfo {
        IntervalInfo(boost::asio::io_context& io, std::chrono::microseconds length, int clock);

        const std::chrono::microseconds interval;
        const int clockType;  // ZRN_INTERVAL_CLOCK_TYPE_STEADY or _SYSTEM, fixed at start
        // Serialises waits on this interval: the references and timers belong to one waiter
        // at a time.
        std::mutex waitMutex;
        std::chrono::steady_clock::time_point steadyReference;  // last deadline (or start)
        std::chrono::system_clock::time_point systemReference;
        boost::asio::steady_timer steadyTimer;
        boost::asio::system_timer systemTimer;
    };

    // Starts or restarts `handle`; 1255 for a negative length, which leaves the handle as it
    // was.
    static void StartInterval(int handle, int microseconds);
    // Sleeps to the next deadline and returns the number of deadlines already passed; 1318
    // for an unknown handle, 1221 when the timer fails.
    static int64_t WaitForNextInterval(int handle);
    static void CleanInterval(int handle);  // 1318 for an unknown handle

    // Clock type of intervals started from now on: 1 or 2, else 1255 and no change.
    static void SetIntervalClockType(int64_t type);
    // Gives the configuration registry the clock-type setter; called once by the registry
    // when it is created, so a clock type written or read from the start-up file before
    // the first interval reaches every interval started afterwards.
    static void InstallConfigurationHooks();
    static int GetIntervalClockType();

    // Monotonic microseconds: the nanosecond reading of the steady clock divided by 1000.
    static uint64_t GetTick();
    static void SplitTick(uint64_t tick, unsigned* upper, unsigned* lower);

    // Moves `deadline` forward by whole `length`s until it is not earlier than `now` and
    // returns how many lengths were added (a deadline equal to now counts as not passed).
    static int64_t SkipPassedDeadlines(std::chrono::nanoseconds& deadline,
                                       std::chrono::nanoseconds now,
                                       std::chrono::nanoseconds length);

  private:
    static std::shared_ptr<IntervalInfo> Find(int handle);
};
