/*
 * Drives Chronos through a subclass that overrides SleepSlice, so the slicing of a sleep, the
 * stop-flag check before each slice and the 64-bit microsecond total can be checked without
 * waiting. Two further tests use the real class: one ends a long sleep from another thread, the
 * other compares GetTime with the system clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "services/Chronos.h"

namespace {

// Records the slices instead of sleeping; optionally raises the stop flag after a number of
// slices, as another thread would.
class CountingChronos : public Chronos {
  public:
    std::vector<unsigned> slices;
    uint64_t total = 0;
    std::atomic<bool>* raiseAfter = nullptr;
    std::size_t raiseAt = 0;

  protected:
    void SleepSlice(unsigned microseconds) override {
        total += microseconds;
        // Only the first 16 slices are stored, so very long sleeps stay cheap while total still
        // counts every slice; raiseAt must therefore be at most 16 to ever match.
        if (slices.size() < 16) slices.push_back(microseconds);
        if (raiseAfter && slices.size() == raiseAt) raiseAfter->store(true);
    }
};

}  // namespace

TEST(Chronos, SleepsInSlicesOfTwoHundredMicroseconds) {
    CountingChronos c;
    c.Sleep(1000, nullptr);
    EXPECT_EQ(c.slices, (std::vector<unsigned>{200, 200, 200, 200, 200}));

    CountingChronos rest;
    // 450 µs gives two full 200 µs slices and a 50 µs remainder.
    rest.SleepForMicroseconds(450);
    EXPECT_EQ(rest.slices, (std::vector<unsigned>{200, 200, 50}));

    CountingChronos ms;
    ms.SleepMS(2, nullptr);
    EXPECT_EQ(ms.total, 2000u);
    EXPECT_EQ(ms.slices.size(), 10u);
}

TEST(Chronos, StopFlagEndsTheSleepBeforeTheNextSlice) {
    // The flag is already raised, so not even one slice is taken.
    std::atomic<bool> stop{true};
    CountingChronos already;
    already.Sleep(1000, &stop);
    EXPECT_TRUE(already.slices.empty());

    stop = false;
    CountingChronos later;
    later.raiseAfter = &stop;
    // The flag goes up during the third slice, so the loop stops before a fourth.
    later.raiseAt = 3;
    later.SleepMS(1000, &stop);
    EXPECT_EQ(later.slices.size(), 3u);
}

// Long millisecond sleeps are not cut short by a 32-bit overflow of the microsecond total.
TEST(Chronos, LongMillisecondSleepsKeepTheirLength) {
    CountingChronos c;
    // 5e9 / 200 gives 25,000,000 slices, of which only 16 are stored.
    c.SleepForMilliseconds(5000000);  // 5e9 µs, beyond 32 bits
    EXPECT_EQ(c.total, 5000000000ull);
}

TEST(Chronos, FlagSetByAnotherThreadEndsARealSleep) {
    Chronos chronos;
    std::atomic<bool> stop{false};
    const auto before = std::chrono::steady_clock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    chronos.SleepMS(60000, &stop);
    setter.join();
    // 60 s is requested and the flag rises after about 50 ms; the 10 s bound leaves slack for slow
    // machines.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

TEST(Chronos, GetTimeIsUtcWithMicroseconds) {
    Chronos chronos;
    const boost::posix_time::ptime now = chronos.GetTime();
    const auto system = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    // Microseconds since 1970 from the ptime, in the same units as the system_clock count.
    const long long fromChronos = (now - epoch).total_microseconds();
    EXPECT_LT(std::llabs(fromChronos - system.count()), 5000000);
    // One tick per microsecond, so the ptime above keeps microsecond precision.
    EXPECT_EQ(boost::posix_time::time_duration::ticks_per_second(), 1000000);
}
