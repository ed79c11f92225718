// Loading and unloading the shared library at run time: the teardown at unload stops the
// library's threads, and nothing else may crash or hang the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TestLibraryDir.h"

TEST(LibraryUnload, RepeatedLoadUseAndUnloadLeavesTheProcessHealthy) {
    zrntest::InstallShippedConstants();  // the probe reads a register by name
    // With leak detection on (in sanitizer builds): what the library keeps for the life of the
    // process is marked as kept where it is allocated, so anything else an unload leaves
    // behind is reported and fails the probe.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited && *inherited ? std::string(inherited) + ":" : "";
    std::string command = "ASAN_OPTIONS='" + options + "detect_leaks=1' timeout 60 " +
                          ZRN_UNLOAD_PROBE + " " + ZRN_SHARED_LIBRARY;
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
