// Intervals through the C interface; timing checks are lower bounds plus generous upper
// bounds, never speeds.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "CorvaneM.h"
#include "services/IntervalManager.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int kHandle = 7;
constexpr int kUntouched = -99;
constexpr long long kGenerous = 5000;  // ms

// Milliseconds elapsed since t.
long long Since(Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

class IntervalTest : public ::testing::Test {
  protected:
    void TearDown() override {
        ZRN_CleanInterval(kHandle);
        ZRN_WriteLibraryConfigS(ZRN_INTERVAL_CLOCK_TYPE, ZRN_INTERVAL_CLOCK_TYPE_STEADY);
    }
};

}  // namespace

TEST_F(IntervalTest, FirstWaitEndsOneLengthAfterTheStart) {
    const auto before = Clock::now();
    ASSERT_EQ(ZRN_StartInterval(kHandle, 100000), 0);
    int skipped = kUntouched;
    ASSERT_EQ(ZRN_WaitForNextInterval(kHandle, &skipped), 0);
    EXPECT_EQ(skipped, 0);
    EXPECT_GE(Since(before), 100);
    EXPECT_LT(Since(before), kGenerous);
}

// 350 ms of work at 100 ms: the deadlines at 100, 200 and 300 ms have passed; the wait ends
// on the 400 ms boundary, not 100 ms after the call.
TEST_F(IntervalTest, LateLoopSkipsPassedDeadlinesAndResumesOnTheBoundary) {
    const auto before = Clock::now();
    ASSERT_EQ(ZRN_StartInterval(kHandle, 100000), 0);
    std::this_thread::sleep_for(milliseconds(350));
    const long long atCall = Since(before);
    int skipped = kUntouched;
    ASSERT_EQ(ZRN_WaitForNextInterval(kHandle, &skipped), 0);
    const long long atEnd = Since(before);
    // On a badly overloaded machine the work can overrun the 400 ms boundary; the count is
    // then higher, and the wait still ends on the boundary after the last one counted.
    if (atCall < 380) {
        EXPECT_EQ(skipped, 3);
    }
    EXPECT_GE(skipped, 3);
    EXPECT_GE(atEnd, 100LL * (skipped + 1));
    EXPECT_LT(atEnd, 100LL * (skipped + 1) + kGenerous);

    // The next pass continues from that boundary, one length later.
    int next = kUntouched;
    ASSERT_EQ(ZRN_WaitForNextInterval(kHandle, &next), 0);
    EXPECT_GE(Since(before), 100LL * (skipped + next + 2));
}

TEST(IntervalSkipCount, CountsOnlyDeadlinesStrictlyBeforeNow) {
    const nanoseconds length = milliseconds(100);
    const nanoseconds now = std::chrono::seconds(1000);
    const struct {
        nanoseconds deadline;
        int64_t skipped;
        nanoseconds newDeadline;
    } cases[] = {
        {now, 0, now},  // equal to now: not passed
        {now + nanoseconds(1), 0, now + nanoseconds(1)},
        {now - nanoseconds(1), 1, now - nanoseconds(1) + length},
        {now - length, 1, now},  // lands exactly on now
        {now - length - nanoseconds(1), 2, now - nanoseconds(1) + length},
        {now - 350 * milliseconds(1), 4, now + milliseconds(50)},
        // Away for a long time with a tiny length: counted at once, not one step at a time.
        {nanoseconds(0), 1000000000000, now},
    };
    for (const auto& c : cases) {
        nanoseconds deadline = c.deadline;
        const nanoseconds step = c.deadline.count() == 0 ? nanoseconds(1) : length;
        EXPECT_EQ(IntervalManager::SkipPassedDeadlines(deadline, now, step), c.skipped)
            << c.deadline.count();
        EXPECT_EQ(deadline, c.newDeadline) << c.deadline.count();
    }
}

TEST_F(IntervalTest, ZeroLengthWaitsReturnAtOnce) {
    ASSERT_EQ(ZRN_StartInterval(kHandle, 0), 0);
    const auto before = Clock::now();
    for (int i = 0; i < 3; ++i) {
        int skipped = kUntouched;
        ASSERT_EQ(ZRN_WaitForNextInterval(kHandle, &skipped), 0);
        EXPECT_EQ(skipped, 0);
    }
    EXPECT_LT(Since(before), kGenerous);
}

TEST_F(IntervalTest, UnknownHandlesAndBadArgumentsFailWithTheirCodes) {
    int skipped = kUntouched;
    EXPECT_EQ(ZRN_WaitForNextInterval(kHandle, &skipped), ZRNE_INVALID_INTERVAL_HANDLE);
    EXPECT_EQ(ZRN_CleanInterval(kHandle), ZRNE_INVALID_INTERVAL_HANDLE);
    EXPECT_EQ(skipped, kUntouched);

    // A negative length is refused and leaves the handle as it was: absent here, ...
    EXPECT_EQ(ZRN_StartInterval(kHandle, -1), ZRNE_INVALID_PARAMETER);
    EXPECT_EQ(ZRN_WaitForNextInterval(kHandle, &skipped), ZRNE_INVALID_INTERVAL_HANDLE);
    // ... running there.
    ASSERT_EQ(ZRN_StartInterval(kHandle, 0), 0);
    EXPECT_EQ(ZRN_StartInterval(kHandle, -100000), ZRNE_INVALID_PARAMETER);
    EXPECT_EQ(ZRN_WaitForNextInterval(kHandle, &skipped), 0);
    EXPECT_EQ(skipped, 0);

    EXPECT_EQ(ZRN_WaitForNextInterval(kHandle, nullptr), ZRNE_NULL_POINTER);

    ASSERT_EQ(ZRN_CleanInterval(kHandle), 0);
    skipped = kUntouched;
    EXPECT_EQ(ZRN_WaitForNextInterval(kHandle, &skipped), ZRNE_INVALID_INTERVAL_HANDLE);
    EXPECT_EQ(ZRN_CleanInterval(kHandle), ZRNE_INVALID_INTERVAL_HANDLE);
    EXPECT_EQ(skipped, kUntouched);
}

TEST_F(IntervalTest, RestartingAHandleInUseStartsAgainWithTheNewLength) {
    ASSERT_EQ(ZRN_StartInterval(kHandle, 60000000), 0);  // one minute
    std::this_thread::sleep_for(milliseconds(20));
    const auto restart = Clock::now();
    ASSERT_EQ(ZRN_StartInterval(kHandle, 100000), 0);
    int skipped = kUntouched;
    ASSERT_EQ(ZRN_WaitForNextInterval(kHandle, &skipped), 0);
    EXPECT_EQ(skipped, 0);
    EXPECT_GE(Since(restart), 100);
    EXPECT_LT(Since(restart), kGenerous);
}

// A wait in progress keeps its interval when another thread cleans or restarts the handle.
TEST_F(IntervalTest, CleaningOrRestartingDuringAWaitIsSafe) {
    for (bool restart : {false, true}) {
        ASSERT_EQ(ZRN_StartInterval(kHandle, 200000), 0);
        const auto before = Clock::now();
        int rc = kUntouched, skipped = kUntouched;
        std::thread waiter([&] { rc = ZRN_WaitForNextInterval(kHandle, &skipped); });
        std::this_thread::sleep_for(milliseconds(50));
        if (restart) {
            EXPECT_EQ(ZRN_StartInterval(kHandle, 0), 0);
        } else {
            EXPECT_EQ(ZRN_CleanInterval(kHandle), 0);
        }
        waiter.join();
        EXPECT_EQ(rc, 0) << restart;
        EXPECT_EQ(skipped, 0) << restart;
        EXPECT_GE(Since(before), 200) << restart;
        int again = kUntouched;
        EXPECT_EQ(ZRN_WaitForNextInterval(kHandle, &again),
                  restart ? 0 : ZRNE_INVALID_INTERVAL_HANDLE);
    }
}

// Two threads on one handle take turns: each gets its own next boundary.
TEST_F(IntervalTest, WaitersOnOneHandleTakeTurns) {
    ASSERT_EQ(ZRN_StartInterval(kHandle, 100000), 0);
    const auto before = Clock::now();
    int rc[2] = {kUntouched, kUntouched};
    int skipped[2] = {kUntouched, kUntouched};
    auto wait = [&](int i) { rc[i] = ZRN_WaitForNextInterval(kHandle, &skipped[i]); };
    std::thread a(wait, 0);
    std::thread b(wait, 1);
    a.join();
    b.join();
    EXPECT_EQ(rc[0], 0);
    EXPECT_EQ(rc[1], 0);
    EXPECT_EQ(skipped[0] + skipped[1], 0);
    EXPECT_GE(Since(before), 200);
}

namespace {
void IgnoreSignal(int) {}
}  // namespace

// A signal handled by the waiting thread does not end the wait early or fail it.
TEST_F(IntervalTest, ASignalDuringTheWaitDoesNotEndIt) {
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: the sleep is interrupted
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    ASSERT_EQ(ZRN_StartInterval(kHandle, 300000), 0);
    const auto before = Clock::now();
    std::atomic<bool> waiting{false};
    int rc = kUntouched, skipped = kUntouched;
    std::thread waiter([&] {
        waiting = true;
        rc = ZRN_WaitForNextInterval(kHandle, &skipped);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(50));
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(rc, 0);
    EXPECT_EQ(skipped, 0);
    EXPECT_GE(Since(before), 300);
}

TEST_F(IntervalTest, ClockTypeComesFromTheConfigurationKey) {
    // Written before any interval of this process: reaches the intervals all the same.
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_INTERVAL_CLOCK_TYPE, ZRN_INTERVAL_CLOCK_TYPE_SYSTEM), 0);
    EXPECT_EQ(IntervalManager::GetIntervalClockType(), ZRN_INTERVAL_CLOCK_TYPE_SYSTEM);

    EXPECT_EQ(ZRN_WriteLibraryConfigS(ZRN_INTERVAL_CLOCK_TYPE, 3), ZRNE_INVALID_PARAMETER);
    EXPECT_EQ(IntervalManager::GetIntervalClockType(), ZRN_INTERVAL_CLOCK_TYPE_SYSTEM);

    // An interval on the wall clock waits like one on the monotonic clock.
    const auto before = Clock::now();
    ASSERT_EQ(ZRN_StartInterval(kHandle, 50000), 0);
    int skipped = kUntouched;
    ASSERT_EQ(ZRN_WaitForNextInterval(kHandle, &skipped), 0);
    EXPECT_EQ(skipped, 0);
    EXPECT_GE(Since(before), 49);  // the wall clock may be coarser
    EXPECT_LT(Since(before), kGenerous);

    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_INTERVAL_CLOCK_TYPE, ZRN_INTERVAL_CLOCK_TYPE_STEADY), 0);
    EXPECT_EQ(IntervalManager::GetIntervalClockType(), ZRN_INTERVAL_CLOCK_TYPE_STEADY);
}

TEST(HostTick, CountsMicrosecondsMonotonically) {
    const unsigned long long first = ZRN_GetHostTick();
    std::this_thread::sleep_for(milliseconds(20));
    const unsigned long long second = ZRN_GetHostTick();
    EXPECT_GE(second - first, 20000u);
    EXPECT_LT(second - first, 20000000u);

    unsigned upper = 0, lower = 0;
    ZRN_GetHostTick32Bit(&upper, &lower);
    const unsigned long long joined = (static_cast<unsigned long long>(upper) << 32) | lower;
    EXPECT_GE(joined, second);
    EXPECT_LE(joined, ZRN_GetHostTick());
    ZRN_GetHostTick32Bit(nullptr, nullptr);  // nothing to write, no crash

    IntervalManager::SplitTick((1ull << 32) + 5, &upper, &lower);
    EXPECT_EQ(upper, 1u);
    EXPECT_EQ(lower, 5u);
}
