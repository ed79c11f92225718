// The platform's thread-priority operations: applied where the process may, logged always,
// never raised.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "CorvaneM.h"
#include "platform/PlatformFactory.h"
#include "support/TestLibraryDir.h"

namespace {

// Polls every 5 ms until done returns true, and gives up with false after 20 seconds, so a check
// passes as soon as its condition holds.
bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ThreadPriorityTest : public ::testing::Test {
  protected:
    // Every test first sets the debug log level and continuous log mode, because the expectations
    // read the priority messages from zrn.log; a failed ASSERT here stops the test.
    void SetUp() override {
        ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_LEVEL, ZRN_DEBUG), 0);
        ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS), 0);
        platform_ = PlatformFactory::GetPlatform();
    }
    // Rereads zrn.log from the library directory on each poll and, on timeout, prints the whole
    // log next to the missing text.
    static void ExpectLogged(const std::string& text) {
        const std::string path = zrntest::LibraryDir() + "zrn.log";
        EXPECT_TRUE(WaitFor([&] {
            return zrntest::ReadFile(path).find(text) != std::string::npos;
        })) << "'"
            << text << "' not in the log:\n"
            << zrntest::ReadFile(path);
    }
    // Returns the thread's scheduling policy and, if asked, its priority; the return code of
    // pthread_getschedparam is ignored, so a failed query yields -1.
    static int PolicyOf(pthread_t thread, int* priority = nullptr) {
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(thread, &policy, &param);
        if (priority) *priority = param.sched_priority;
        return policy;
    }
    std::shared_ptr<Platform> platform_;
};

}  // namespace

// Level 7 is not a known level: the call still returns true, the thread stays on SCHED_OTHER, and
// the log shows priority 0.
TEST_F(ThreadPriorityTest, UnexpectedLevelIsLoggedAndTreatedAsNormal) {
    EXPECT_TRUE(platform_->SetThisThreadPriority(7));
    EXPECT_EQ(PolicyOf(pthread_self()), SCHED_OTHER);
    ExpectLogged("SetZRNThreadPriority: Unexpected priority: 7");
    ExpectLogged("Thread priority mode: 7, policy: " + std::to_string(SCHED_OTHER) +
                 ", max sched_priority: 0, desired param.sched_priority: 0");
}

// Real-time levels apply where the process may raise priorities; elsewhere the refusal is
// logged as a warning and the thread keeps running normally.
TEST_F(ThreadPriorityTest, RealTimeLevelsApplyOrLogTheRefusal) {
    // Level 0 asks for priority 90 capped by the SCHED_FIFO maximum, level 1 for 50 capped by the
    // SCHED_RR maximum; both are logged with the SCHED_FIFO policy.
    const struct {
        int level;
        int desired;
        int capPolicy;
    } levels[] = {{0, 90, SCHED_FIFO}, {1, 50, SCHED_RR}};
    for (const auto& l : levels) {
        bool applied = false;
        int policy = -1, priority = -1;
        // Runs on a fresh thread so a raised priority never sticks to the test's own thread.
        std::thread worker([&] {
            applied = platform_->SetThisThreadPriority(l.level);
            policy = PolicyOf(pthread_self(), &priority);
        });
        worker.join();
        // For example, with a maximum of 99, level 0 expects 90 and level 1 expects 50.
        const int expected = std::min(l.desired, sched_get_priority_max(l.capPolicy));
        ExpectLogged("Thread priority mode: " + std::to_string(l.level) +
                     ", policy: " + std::to_string(SCHED_FIFO) + ", max sched_priority: " +
                     std::to_string(sched_get_priority_max(l.capPolicy)) +
                     ", desired param.sched_priority: " + std::to_string(l.desired));
        // Whether the change took effect depends on the process's rights, so each outcome has its
        // own checks.
        if (applied) {
            EXPECT_EQ(policy, SCHED_FIFO) << l.level;
            EXPECT_EQ(priority, expected) << l.level;
        } else {
            EXPECT_EQ(policy, SCHED_OTHER) << l.level;
            ExpectLogged("pthread_setschedparam failed with return code: ");
        }
    }
}

TEST_F(ThreadPriorityTest, AppliesToAnotherThreadByItsHandle) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Level 2, set through another thread's handle, leaves that thread on SCHED_OTHER.
    pthread_t handle = worker.native_handle();
    EXPECT_TRUE(platform_->SetZRNThreadPriority(&handle, 2));
    EXPECT_EQ(PolicyOf(handle), SCHED_OTHER);
    // The worker loops until done is set, so it must be set before join or join never returns.
    done = true;
    worker.join();
}

// Increment and decrement with 0 only write the two log messages; no priority is checked.
TEST_F(ThreadPriorityTest, ProcessPriorityRequestsAreOnlyLogged) {
    platform_->IncrementProcessPriorityCount(0);
    platform_->DecrementProcessPriorityCount(0);
    const std::string text =
        "ZRN on Linux/macOS does not alter process priority during "
        "ZRN_STREAM_PROCESS_PRIORITY_ELEVATED. ";
    ExpectLogged(text + "(IncrementProcessPriority)");
    ExpectLogged(text + "(DecrementProcessPriority)");
}
