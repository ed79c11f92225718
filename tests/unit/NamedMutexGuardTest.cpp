// The interprocess named mutex: exclusion between processes, release on scope exit, and
// recovery from a holder that died without unlocking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "rpc/NamedMutexGuard.h"

namespace {

std::string UniqueName(const char* tag) {
    return std::string("zrn_test_") + tag + "_" + std::to_string(getpid());
}

// Reads one byte from a pipe; '\0' when nothing is there (the pipe is non-blocking then).
char ReadByte(int fd) {
    char c = '\0';
    return ::read(fd, &c, 1) == 1 ? c : '\0';
}

TEST(NamedMutexGuard, SerialisesTwoProcessesAndReleasesAtScopeExit) {
    const std::string name = UniqueName("serial");
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            NamedMutexGuard guard(name, 5000);
            (void)!::write(toParent[1], "L", 1);  // holding it
            ::usleep(300 * 1000);
            (void)!::write(toParent[1], "R", 1);  // about to release
        }
        ::_exit(0);
    }
    ASSERT_EQ(ReadByte(toParent[0]), 'L');
    {
        NamedMutexGuard guard(name, 10000);
        EXPECT_TRUE(guard.IsHeld());
        // Taken only after the child released it, not by breaking its lock.
        ::fcntl(toParent[0], F_SETFL, O_NONBLOCK);
        EXPECT_EQ(ReadByte(toParent[0]), 'R');
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(toParent[0]);
    ::close(toParent[1]);
}

TEST(NamedMutexGuard, AHolderThatDiedWithoutUnlockingIsOvercomeByTheRetry) {
    const std::string name = UniqueName("stale");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Locked and never released: _exit skips the guard's destructor.
        auto* leaked = new NamedMutexGuard(name, 1000);
        ::_exit(leaked->IsHeld() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    NamedMutexGuard guard(name, 100);
    EXPECT_TRUE(guard.IsHeld());
}

TEST(NamedMutexGuard, DeferredGuardLocksOnlyWhenAsked) {
    const std::string name = UniqueName("defer");
    NamedMutexGuard guard(name, 1000, NamedMutexGuard::kDeferLock);
    EXPECT_FALSE(guard.IsHeld());
    guard.TimedLockWithRetry();
    EXPECT_TRUE(guard.IsHeld());
    EXPECT_EQ(guard.GetName(), name);
}

}  // namespace
