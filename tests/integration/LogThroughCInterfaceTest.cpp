// The log as an application drives it: only the C interface of the shared library.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "CorvaneM.h"
#include "support/TestLibraryDir.h"

namespace {

// Polls the whole file every 5 ms for up to 20 s and gives false on timeout. Entries can reach the
// file after the call that made them returns, so the checks wait instead of reading once.
bool WaitForText(const std::string& path, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (zrntest::ReadFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(LogThroughCInterface, ConfigurationKeysTurnTheLogOnAndMoveIt) {
    EXPECT_EQ(ZRN_Log(ZRN_ERROR, "while off"), ZRNE_DEBUG_LOG_FILE_NOT_OPEN);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS), 0);
    ZRN_SetLogLevel(ZRN_DEBUG);
    ZRN_Log(ZRN_DEBUG, "debug entry");
    const std::string defaultLog = zrntest::LibraryDir() + "zrn.log";
    // The default log is zrn.log in the library directory, and each entry carries its level name,
    // " - ", then the text.
    ASSERT_TRUE(WaitForText(defaultLog, "DEBUG - debug entry")) << zrntest::ReadFile(defaultLog);
    EXPECT_EQ(zrntest::ReadFile(defaultLog).find("while off"), std::string::npos);

    const std::string moved = zrntest::LibraryDir() + "moved.log";
    // Writing this key moves the log: later entries go to the new path, and reading the key
    // returns that same path.
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_DEBUG_LOG_FILE, moved.c_str()), 0);
    ZRN_Log(ZRN_USER, "user entry");
    ASSERT_TRUE(WaitForText(moved, "USER - user entry")) << zrntest::ReadFile(moved);
    char path[ZRN_CONFIG_STRING_SIZE] = {};
    ASSERT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_DEBUG_LOG_FILE, path), 0);
    EXPECT_EQ(std::string(path), moved);
    EXPECT_EQ(ZRN_Log(ZRN_USER, "healthy"), ZRNE_NOERROR);
    // Resetting empties the current file, which is now the moved one, so the check below expects
    // an empty string.
    EXPECT_EQ(ZRN_ResetLog(), ZRNE_NOERROR);
    EXPECT_EQ(zrntest::ReadFile(moved), "");
}

}  // namespace
