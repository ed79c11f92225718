// Loading and unloading the shared library at run time: the teardown at unload stops the
// library's threads, and nothing else may crash or hang the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TestLibraryDir.h"

TEST(LibraryUnload, RepeatedLoadUseAndUnloadLeavesTheProcessHealthy) {
    std::string command = std::string("timeout 60 ") + ZRN_UNLOAD_PROBE + " " +
                          ZRN_SHARED_LIBRARY;
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
