// The log and the configuration registry created together: settings from the start-up file
// reach the log whichever of the two is created first, and threads that log while the
// registry is being created neither deadlock nor lose later entries.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "support/TestLibraryDir.h"

namespace {

using zrntest::LibraryDir;
using zrntest::ReadFile;

// Polls the file every 5 ms until it contains the text, and returns false after 20 seconds. The
// writer thread writes entries some time after ZRN_Log returns, so a single read right after
// logging could miss them.
bool WaitForText(const std::string& path, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string WriteStartupFile() {
    const std::string logPath = LibraryDir() + "from_startup.log";
    // The start-up file asks for continuous mode, trace level and a log path of its own in the
    // library directory. An entry that appears at that path therefore proves the file's settings
    // reached the log, not the defaults.
    zrntest::WriteLibraryFile("zrn_startup_configs.json",
                              R"({"ZRN_CONFIG_VALUES": [
                                   {"ZRN_DEBUG_LOG_MODE": "ZRN_DEBUG_LOG_MODE_CONTINUOUS"},
                                   {"ZRN_DEBUG_LOG_LEVEL": "ZRN_TRACE"},
                                   {"ZRN_DEBUG_LOG_FILE": ")" +
                                  logPath + R"("}]})");
    return logPath;
}

TEST(LoggerStartup, StartupFileTurnsTheLogOnWhenTheLogComesFirst) {
    const std::string logPath = WriteStartupFile();
    ZRN_Log(ZRN_TRACE, "first entry");
    ASSERT_TRUE(WaitForText(logPath, "TRACE - first entry")) << ReadFile(logPath);
    // The default zrn.log must not exist: the start-up path was in force from the log's first
    // write-out.
    EXPECT_FALSE(std::filesystem::exists(LibraryDir() + "zrn.log"));
    char path[ZRN_CONFIG_STRING_SIZE] = {};
    ASSERT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_DEBUG_LOG_FILE, path), 0);
    EXPECT_EQ(std::string(path), logPath);
}

TEST(LoggerStartup, StartupFileTurnsTheLogOnWhenTheRegistryComesFirst) {
    const std::string logPath = WriteStartupFile();
    double mode = 0;
    // Reading a key first creates the registry before anything touches the log, and the mode it
    // reports already comes from the start-up file.
    ASSERT_EQ(ZRN_ReadLibraryConfigS(ZRN_DEBUG_LOG_MODE, &mode), 0);
    EXPECT_EQ(mode, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    ZRN_Log(ZRN_TRACE, "first entry");
    ASSERT_TRUE(WaitForText(logPath, "TRACE - first entry")) << ReadFile(logPath);
}

TEST(LoggerStartup, ThreadsLoggingDuringCreationDoNotBlockEachOther) {
    const std::string logPath = WriteStartupFile();
    std::vector<std::thread> threads;
    // Six threads log 50 entries each. Threads 1, 3 and 5 also read the registry, so its creation
    // races with logging from the other threads.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            double value;
            for (int i = 0; i < 50; ++i) {
                if (t % 2) ZRN_ReadLibraryConfigS(ZRN_DEBUG_LOG_LEVEL, &value);
                ZRN_Log(ZRN_INFO, "racing");
            }
        });
    }
    for (auto& th : threads) th.join();
    // This entry is logged after every thread has joined. Its arrival shows the writer still runs
    // and no logging call was left blocked.
    ZRN_Log(ZRN_INFO, "after the race");
    EXPECT_TRUE(WaitForText(logPath, "INFO - after the race")) << ReadFile(logPath);
}

}  // namespace
