// Loading and unloading the shared library at run time: the teardown at unload stops the
// library's threads, and nothing else may crash or hang the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TestLibraryDir.h"

TEST(LibraryUnload, RepeatedLoadUseAndUnloadLeavesTheProcessHealthy) {
    // The log and configuration singletons keep their memory until the process ends (threads
    // still inside a call at exit may use them), so each unload leaves them behind by design;
    // leak detection would report exactly that. What this test guards is a clean unload.
    std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 timeout 60 ") +
                          ZRN_UNLOAD_PROBE + " " + ZRN_SHARED_LIBRARY;
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
