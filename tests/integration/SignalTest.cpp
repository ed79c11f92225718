// The signal handlers the library installs: a caught SIGTERM closes the open devices, logs
// the FATAL line and ends the process by that signal; a signal the application already
// handles keeps its handler. Each case runs in a forked child that has not used the library.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "TcpTestSupport.h"

namespace zrntest {
namespace {

// Waits (bounded) for the child and returns its wait status, or -1 after killing it.
int WaitForChild(pid_t child, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

TEST(Signals, TermClosesDevicesLogsAndEndsTheProcessBySignal) {
    SimulatorProcess sim({"--type", "K7"});
    const std::string id = Identifier(sim.First());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int handle = 0;
        ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
        ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
        if (ZRN_Open(ZRN_dtK7, ZRN_ctTCP, id.c_str(), &handle) != 0) ::_exit(3);
        ::raise(SIGTERM);
        // The signal thread closes the devices and ends this process meanwhile.
        ::sleep(15);
        ::_exit(4);
    }
    const int status = WaitForChild(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(WaitForFileText(LogPath(), "Enabled handler for signal: 15 (SIGTERM)"));
    EXPECT_TRUE(WaitForFileText(LogPath(), "Caught signal: 15, all devices have been closed"));
    EXPECT_TRUE(WaitForSimText(sim, "stats", "connections 0"));
}

TEST(Signals, HandlersTheApplicationSetAreKept) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
        ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
        ZRN_CloseAll();  // creates the device factory, which installs the handlers
        ::raise(SIGPIPE);
        struct sigaction current {};
        ::sigaction(SIGPIPE, nullptr, &current);
        // The log is written by a thread of its own: let it write before leaving.
        WaitForFileText(LogPath(), "Detected signal was already being handled");
        // exit, not _exit: the library's teardown joins its threads.
        std::exit(current.sa_handler == SIG_IGN ? 0 : 5);
    }
    const int status = WaitForChild(child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(WaitForFileText(LogPath(), "While setting handler for signal: 13 (SIGPIPE)"));
    EXPECT_TRUE(WaitForFileText(LogPath(), "Detected signal was already being handled"));
}

}  // namespace
}  // namespace zrntest
