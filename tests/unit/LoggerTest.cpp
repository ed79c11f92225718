// The log through its C interface and the configuration registry: modes, levels, the file,
// its size limit, the buffer and its overflow report, packet dumps, teardown.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "lifecycle/SingletonDestroyerManager.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "support/TestLibraryDir.h"

// Static forwarders the tests use to read the buffer capacity currently applied by the writer, and
// whether the writer thread is running.
struct LoggerAccess {
    static std::size_t Capacity(Logger* l) { return l->BufferCapacity(); }
    static bool Running(Logger* l) { return l->WriterRunning(); }
};

namespace {

using zrntest::LibraryDir;
using zrntest::ReadFile;

// Generous bound for anything the writer does (it normally takes a few tens of ms).
bool WaitFor(const std::function<bool()>& done,
             std::chrono::seconds bound = std::chrono::seconds(20)) {
    // The bound is measured on the steady clock, so changes to the wall clock cannot shorten or
    // stretch the wait.
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A line "[Mon dd hh:mm:ss yyyy] " + rest: local time, as strftime writes it in the C locale.
bool HasTimeStampedLine(const std::string& text, const std::string& rest) {
    // The shape holds one character per position of the 23-character stamp. 'A' needs an
    // upper-case letter, 'a' a lower-case letter, '0' a digit, and any other character must appear
    // as itself.
    const std::string shape = "[Aaa 00 00:00:00 0000] ";
    const std::size_t at = text.find("] " + rest + "\n");
    // Only the first "] rest\n" is checked. The stamp ends just after "] ", so at + 2 must be at
    // least 23 to leave room for it before the match.
    if (at == std::string::npos || at + 2 < shape.size()) return false;
    const std::size_t start = at + 2 - shape.size();
    // The stamp must open a line: it either starts the text or follows a newline.
    if (start != 0 && text[start - 1] != '\n') return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        // The character is cast to unsigned char, so isupper, islower and isdigit never receive a
        // negative value.
        const unsigned char c = text[start + k];
        const bool ok = shape[k] == 'A'   ? std::isupper(c)
                        : shape[k] == 'a' ? std::islower(c)
                        : shape[k] == '0' ? std::isdigit(c)
                                          : c == static_cast<unsigned char>(shape[k]);
        if (!ok) return false;
    }
    return true;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Taken while the mode is still NEVER, so that no writer starts here.
        logger_ = Logger::GetLoggerRaw();
    }

    // The update goes through the registry, which passes the setting on to the log. Because the
    // ASSERT sits in a void helper, a failed update ends only the helper, not the calling test.
    static void Set(const char* key, int64_t value) {
        ASSERT_TRUE(LibraryConfigurations::GetInstance()->Update(key, value)) << key;
    }
    static std::string DefaultLog() { return LibraryDir() + "zrn.log"; }
    static bool FileHas(const std::string& path, const std::string& text) {
        return Contains(ReadFile(path), text);
    }
    // Waits for the text to appear, and on timeout prints the whole file next to the missing text.
    static void ExpectEventually(const std::string& path, const std::string& text) {
        ASSERT_TRUE(WaitFor([&] { return FileHas(path, text); }))
            << "'" << text << "' never reached " << path << "; file:\n"
            << ReadFile(path);
    }
    // Lines of the file with the time stamp removed.
    static std::vector<std::string> Lines(const std::string& path) {
        // Splits on '\n'. A final newline adds no empty element, because start then equals
        // text.size(). A line that opens with '[' loses everything up to the first "] ", so a
        // stamped line becomes "INFO - x".
        std::vector<std::string> lines;
        std::string text = ReadFile(path);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line[0] == '[') line = line.substr(line.find("] ") + 2);
            lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }
    // True once the writer thread has stopped within 20 seconds. In these tests that happens after
    // it idles.
    bool WaitForRetired() {
        return WaitFor([&] { return !LoggerAccess::Running(logger_); });
    }

    // Filled by SetUp through GetLoggerRaw. LoggerAccess needs it to inspect the writer without
    // going through GetLogger.
    Logger* logger_ = nullptr;
};

// With the mode still at NEVER, even error and fatal entries return ZRNE_DEBUG_LOG_FILE_NOT_OPEN,
// no writer starts and no file is created. A null message is refused with ZRNE_NULL_POINTER before
// any of that.
TEST_F(LoggerTest, DefaultModeWritesNothingAndCreatesNoFile) {
    EXPECT_EQ(ZRN_Log(ZRN_ERROR, "text"), ZRNE_DEBUG_LOG_FILE_NOT_OPEN);
    EXPECT_EQ(ZRN_Log(ZRN_FATAL, "text"), ZRNE_DEBUG_LOG_FILE_NOT_OPEN);
    EXPECT_FALSE(LoggerAccess::Running(logger_));
    EXPECT_FALSE(std::filesystem::exists(DefaultLog()));
    EXPECT_EQ(ZRN_ResetLog(), ZRNE_DEBUG_LOG_FILE_NOT_OPEN);
    EXPECT_EQ(ZRN_Log(ZRN_ERROR, nullptr), ZRNE_NULL_POINTER);
}

// At TRACE level, STREAM_PACKET entries are still left out. Compare LineShowsLevelNameAndHandle,
// where level 0 writes them.
TEST_F(LoggerTest, ContinuousWritesTraceButNeverStreamPacketEntries) {
    Set(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    ZRN_Log(ZRN_STREAM_PACKET, "stream entry");
    ZRN_Log(ZRN_TRACE, "trace entry");
    ExpectEventually(DefaultLog(), "trace entry");
    EXPECT_FALSE(FileHas(DefaultLog(), "stream entry"));
    // Once the file is open and being written, ZRN_Log returns ZRNE_NOERROR instead of the
    // not-open status.
    EXPECT_EQ(ZRN_Log(ZRN_TRACE, "more"), ZRNE_NOERROR);
    EXPECT_TRUE(HasTimeStampedLine(ReadFile(DefaultLog()), "TRACE - trace entry"))
        << ReadFile(DefaultLog());
}

// Level 0 lets every level through, STREAM_PACKET included. A handle of 0 leaves out the handle
// part. Handle 1 is written as "handle   1:" and handle 1234 as "handle  1234:". Level 11 has no
// name and prints UNKNOWN LEVEL.
TEST_F(LoggerTest, LineShowsLevelNameAndHandle) {
    Set(ZRN_DEBUG_LOG_LEVEL, 0);
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    const struct {
        int level;
        int handle;
        const char* expected;
    } cases[] = {
        {ZRN_STREAM_PACKET, 0, "STREAM_PACKET - m1"},
        {ZRN_TRACE, 0, "TRACE - m2"},
        {ZRN_DEBUG, 0, "DEBUG - m3"},
        {ZRN_INFO, 0, "INFO - m4"},
        {ZRN_PACKET, 0, "PACKET - m5"},
        {ZRN_WARNING, 0, "WARNING - m6"},
        {ZRN_USER, 0, "USER - m7"},
        {ZRN_ERROR, 1, "ERROR - handle   1: m8"},
        {ZRN_FATAL, 1234, "FATAL - handle  1234: m9"},
        {11, 0, "UNKNOWN LEVEL - m10"},
    };
    int n = 0;
    // Messages are numbered m1 to m10 in the order of cases, so the i-th file line must equal
    // cases[i].expected.
    for (const auto& c : cases)
        Logger::GetLogger()->Log(c.level, "m" + std::to_string(++n), c.handle);
    ExpectEventually(DefaultLog(), "m10");
    std::vector<std::string> lines = Lines(DefaultLog());
    // The line count must equal the case count, which shows no entry was dropped, merged or split.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected);
}

TEST_F(LoggerTest, LogfCutsAt1039Characters) {
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    const std::string longText(3000, 'x');
    // Both Logf and ZrnLogf keep only the first 1039 characters of the formatted text. In the
    // ZrnLogf call the digit 7 from %d lies past the cut, so both lines end in x.
    Logger::GetLogger()->Logf(ZRN_ERROR, "%s", longText.c_str());
    ZrnLogf(ZRN_ERROR, 2, "%s%d", longText.c_str(), 7);
    ExpectEventually(DefaultLog(), "handle   2: x");
    std::vector<std::string> lines = Lines(DefaultLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ERROR - " + std::string(1039, 'x'));
    EXPECT_EQ(lines[1], "ERROR - handle   2: " + std::string(1039, 'x'));
}

TEST_F(LoggerTest, OnErrorHoldsEntriesUntilAnError) {
    // In ON_ERROR mode, entries are held in the buffer and written only when an error-level entry
    // arrives.
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_ON_ERROR);
    ZRN_Log(ZRN_INFO, "info 1");
    ZRN_Log(ZRN_WARNING, "warning 2");
    // The writer gives up after idling; until then it had every chance to write.
    ASSERT_TRUE(WaitForRetired());
    // After the writer has idled out, the held info entry is still absent from the file.
    EXPECT_FALSE(FileHas(DefaultLog(), "info 1"));

    ZRN_Log(ZRN_ERROR, "error 3");
    ExpectEventually(DefaultLog(), "error 3");
    // The error entry brings the held entries out first, in the order they were logged.
    EXPECT_EQ(Lines(DefaultLog()), (std::vector<std::string>{"INFO - info 1", "WARNING - warning 2",
                                                             "ERROR - error 3"}));

    // After a write-out, holding starts again, and the fatal entry below releases "info 4" the
    // same way the error did.
    ZRN_Log(ZRN_INFO, "info 4");
    ASSERT_TRUE(WaitForRetired());
    EXPECT_FALSE(FileHas(DefaultLog(), "info 4"));
    ZRN_Log(ZRN_FATAL, "fatal 5");
    ExpectEventually(DefaultLog(), "fatal 5");
    EXPECT_EQ(Lines(DefaultLog()),
              (std::vector<std::string>{"INFO - info 1", "WARNING - warning 2", "ERROR - error 3",
                                        "INFO - info 4", "FATAL - fatal 5"}));
}

TEST_F(LoggerTest, RaisingTheLevelDropsBufferedEntriesBelowIt) {
    // The level is set before the mode, so the writer starts with TRACE already in force and holds
    // the trace entry.
    Set(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_ON_ERROR);
    ZRN_Log(ZRN_TRACE, "trace held");
    ZRN_Log(ZRN_WARNING, "warning held");
    // At write-out, the level in force then decides. Raising it to WARNING drops the held trace
    // entry, while the held warning survives.
    Set(ZRN_DEBUG_LOG_LEVEL, ZRN_WARNING);
    ZRN_Log(ZRN_ERROR, "error now");
    ExpectEventually(DefaultLog(), "error now");
    EXPECT_EQ(Lines(DefaultLog()),
              (std::vector<std::string>{"WARNING - warning held", "ERROR - error now"}));
}

TEST_F(LoggerTest, OverflowReportsTheRunningTotalBeforeTheNewestEntries) {
    // The buffer holds 10 entries, and 25 are logged within one pass, so 25 - 10 = 15 are
    // overwritten. The report of 15 comes before the 10 surviving entries, 16 to 25.
    Set(ZRN_DEBUG_LOG_BUFFER_MAX_SIZE, 10);
    // A long pass interval, so that all 25 entries land between two write-outs.
    Set(ZRN_DEBUG_LOG_SLEEP_TIME_MS, 1500);
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    ZRN_Log(ZRN_INFO, "start");
    // The writer applies the new capacity right after its write-out, then sleeps.
    ASSERT_TRUE(WaitFor([&] { return LoggerAccess::Capacity(logger_) == 10; }));
    ExpectEventually(DefaultLog(), "start");
    for (int i = 1; i <= 25; ++i) ZRN_Log(ZRN_INFO, ("entry " + std::to_string(i)).c_str());
    ExpectEventually(DefaultLog(), "entry 25");

    const std::string overflow =
        "ERROR - Logger buffer overflow. 15 log message(s) overwritten. Consider increasing "
        "ZRN_DEBUG_LOG_BUFFER_MAX_SIZE or decreasing ZRN_DEBUG_LOG_SLEEP_TIME_MS. (See "
        "ZRN_WriteLibraryConfigS in CorvaneM.h)";
    std::vector<std::string> expected{"INFO - start", overflow};
    for (int i = 16; i <= 25; ++i) expected.push_back("INFO - entry " + std::to_string(i));
    EXPECT_EQ(Lines(DefaultLog()), expected);

    ZRN_Log(ZRN_INFO, "later");
    ExpectEventually(DefaultLog(), "later");
    // Before "later" the overflow line appears again with the same 15. The count is a running
    // total and is not reset once it has been reported.
    expected.push_back(overflow);
    expected.push_back("INFO - later");
    EXPECT_EQ(Lines(DefaultLog()), expected);
}

TEST_F(LoggerTest, FileRestartsWithNoticePastItsMaximumSize) {
    // Each line here is roughly 90 characters with its stamp, so 40 lines pass the 1000-character
    // limit several times. Each time, the file restarts with the notice at its head.
    Set(ZRN_DEBUG_LOG_FILE_MAX_SIZE, 1000);
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    const std::string filler(60, 'f');
    for (int i = 0; i < 40; ++i) ZRN_Log(ZRN_INFO, (filler + std::to_string(i)).c_str());
    ZRN_Log(ZRN_INFO, "last entry");
    ExpectEventually(DefaultLog(), "last entry");
    const std::string text = ReadFile(DefaultLog());
    const std::string notice =
        "***Log file truncated after exceeding log file max size of approximately 1000 "
        "characters, see the driver configurations section of CorvaneM.h for more info.***\n";
    // rfind with position 0 tests whether the text begins with the notice.
    EXPECT_EQ(text.rfind(notice, 0), 0u) << text;
    // The file may pass the limit by at most one write-out's worth of lines. The 200 characters of
    // slack cover that.
    EXPECT_LT(text.size(), 1000u + notice.size() + 200u);
    // The earliest filler entry must be gone, which shows the restart actually emptied the file.
    EXPECT_FALSE(Contains(text, filler + "0\n"));
}

TEST_F(LoggerTest, PathChangesEmptyTheNewFileAndDefaultSelectsTheLibraryDirectory) {
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    ZRN_Log(ZRN_INFO, "first");
    ExpectEventually(DefaultLog(), "first");
    auto logger = Logger::GetLogger();
    EXPECT_EQ(logger->GetFileName(), DefaultLog());

    const std::string other = zrntest::WriteLibraryFile("other.log", "stale content\n");
    // Switching to another path empties the new file, so its stale content disappears, and later
    // entries go only there.
    logger->SetFileOut(other);
    ZRN_Log(ZRN_INFO, "second");
    ExpectEventually(other, "second");
    EXPECT_FALSE(FileHas(other, "stale content"));
    EXPECT_FALSE(FileHas(DefaultLog(), "second"));
    EXPECT_EQ(logger->GetFileName(), other);

    // The word default in any mix of cases selects zrn.log in the library directory. That file is
    // emptied again, so "first" is gone.
    logger->SetFileOut("DeFaUlT");
    ZRN_Log(ZRN_INFO, "third");
    ExpectEventually(DefaultLog(), "third");
    EXPECT_FALSE(FileHas(DefaultLog(), "first"));
    EXPECT_EQ(logger->GetFileName(), DefaultLog());
}

TEST_F(LoggerTest, UnopenableFileKeepsEntriesBufferedAndReportsStatus) {
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    ZRN_Log(ZRN_INFO, "opened");
    ExpectEventually(DefaultLog(), "opened");
    auto logger = Logger::GetLogger();
    // The directory does not exist, so the file cannot be opened. Entries stay in the buffer
    // instead of being dropped.
    logger->SetFileOut(LibraryDir() + "missing-dir/zrn.log");
    ZRN_Log(ZRN_INFO, "kept while unopenable");
    ASSERT_TRUE(WaitFor([&] { return logger->GetStatus() == ZRNE_DEBUG_LOG_FILE_NOT_OPEN; }));
    // While the file cannot be opened, ZRN_Log reports that status to its caller.
    EXPECT_EQ(ZRN_Log(ZRN_INFO, "also kept"), ZRNE_DEBUG_LOG_FILE_NOT_OPEN);
    logger->SetFileOut("default");
    // Switching back to a path that can be opened writes both held entries.
    ExpectEventually(DefaultLog(), "also kept");
    EXPECT_TRUE(FileHas(DefaultLog(), "kept while unopenable"));
    EXPECT_EQ(ZRN_Log(ZRN_INFO, "healthy"), ZRNE_NOERROR);
}

TEST_F(LoggerTest, EntriesTheFileCouldNotTakeAreKeptForTheNextWriteOut) {
    namespace fs = std::filesystem;
    const std::string dir = LibraryDir() + "logs/";
    fs::create_directory(dir);
    // A limit of 10 characters means every write-out passes it and reopens the file.
    Set(ZRN_DEBUG_LOG_FILE_MAX_SIZE, 10);
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    auto logger = Logger::GetLogger();
    logger->SetFileOut(dir + "zrn.log");
    ZRN_Log(ZRN_INFO, "opened");
    ExpectEventually(dir + "zrn.log", "opened");
    // The size limit now reopens the file, which fails while its directory is gone.
    fs::remove_all(dir);
    for (int i = 1; i <= 5; ++i) ZRN_Log(ZRN_INFO, ("kept " + std::to_string(i)).c_str());
    ASSERT_TRUE(WaitFor([&] { return logger->GetStatus() == ZRNE_DEBUG_LOG_FILE_NOT_OPEN; }));
    // The limit is raised before the directory is recreated, so the write-out that succeeds does
    // not restart the file and wipe the five held entries.
    Set(ZRN_DEBUG_LOG_FILE_MAX_SIZE, 1000000);
    fs::create_directory(dir);
    ExpectEventually(dir + "zrn.log", "kept 5");
    // All five entries arrive once, in order, and "opened" is gone because the last restart
    // emptied the file.
    EXPECT_EQ(Lines(dir + "zrn.log"),
              (std::vector<std::string>{"INFO - kept 1", "INFO - kept 2", "INFO - kept 3",
                                        "INFO - kept 4", "INFO - kept 5"}));
}

TEST_F(LoggerTest, ResetLogEmptiesTheOpenFile) {
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    ZRN_Log(ZRN_INFO, "before reset");
    ExpectEventually(DefaultLog(), "before reset");
    EXPECT_EQ(ZRN_ResetLog(), ZRNE_NOERROR);
    // The file is already empty when ZRN_ResetLog returns; no waiting is needed.
    EXPECT_EQ(ReadFile(DefaultLog()), "");
    ZRN_Log(ZRN_INFO, "after reset");
    ExpectEventually(DefaultLog(), "after reset");
    EXPECT_FALSE(FileHas(DefaultLog(), "before reset"));
}

TEST_F(LoggerTest, WriterRetiresWhenIdleAndRestartsOnTheNextEntry) {
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    ZRN_Log(ZRN_INFO, "one");
    ExpectEventually(DefaultLog(), "one");
    // Once the writer has idled out, the next entry starts a new one, and "two" is still written.
    ASSERT_TRUE(WaitForRetired());
    ZRN_Log(ZRN_INFO, "two");
    ExpectEventually(DefaultLog(), "two");
    // Switching to NEVER stops further writer starts.
    ZRN_SetLogMode(ZRN_DEBUG_LOG_MODE_NEVER);
    // After NEVER, a fatal entry starts no writer either.
    ASSERT_TRUE(WaitForRetired());
    ZRN_Log(ZRN_FATAL, "three");
    EXPECT_FALSE(LoggerAccess::Running(logger_));
}

TEST_F(LoggerTest, SetLogLevelAndModeReachTheLogThroughTheRegistry) {
    ZRN_SetLogMode(ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    ZRN_SetLogLevel(ZRN_ERROR);
    // ZRN_SetLogLevel goes through the registry, so the level is readable there as well.
    EXPECT_EQ(LibraryConfigurations::GetInstance()->GetInt(ZRN_DEBUG_LOG_LEVEL), ZRN_ERROR);
    ZRN_Log(ZRN_WARNING, "dropped warning");
    ZRN_Log(ZRN_ERROR, "kept error");
    ExpectEventually(DefaultLog(), "kept error");
    EXPECT_FALSE(FileHas(DefaultLog(), "dropped warning"));
}

TEST_F(LoggerTest, ConcurrentLoggersLoseNothingAndKeepEachThreadsOrder) {
    // 4 × 3000 = 12000 entries fit well inside a buffer of 100000, and the file limit is too large
    // to be reached. Any loss would therefore come from the logging path itself.
    Set(ZRN_DEBUG_LOG_BUFFER_MAX_SIZE, 100000);
    Set(ZRN_DEBUG_LOG_FILE_MAX_SIZE, 100000000);
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    // Waits until the writer applies the larger capacity before the threads start. The earlier
    // capacity might overflow.
    ASSERT_TRUE(WaitFor([&] { return LoggerAccess::Capacity(logger_) == 100000; }));
    constexpr int kThreads = 4, kEach = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread logs under its own handle t + 1 (1 to 4) with counters from 0 to 2999.
            for (int i = 0; i < kEach; ++i) ZrnLogf(ZRN_INFO, t + 1, "n %d", i);
        });
    }
    for (auto& th : threads) th.join();
    ZRN_Log(ZRN_INFO, "done");
    ExpectEventually(DefaultLog(), "INFO - done");
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : Lines(DefaultLog())) {
        int handle, n;
        // Lines that do not match, such as "INFO - done", are skipped. The space before %d in the
        // format also accepts the padding after "handle".
        if (std::sscanf(line.c_str(), "INFO - handle %d: n %d", &handle, &n) != 2) continue;
        ASSERT_GE(handle, 1);
        ASSERT_LE(handle, kThreads);
        // Within each handle, the numbers must arrive as 0, 1, 2 and so on. Entries from different
        // threads may interleave.
        EXPECT_EQ(n, next[handle - 1]++) << "thread " << handle;
    }
    // Every thread's counter must reach 3000, so no entry went missing.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
    EXPECT_FALSE(FileHas(DefaultLog(), "overflow"));
}

TEST_F(LoggerTest, TeardownWritesPendingEntriesAndLaterLoggingIsHarmless) {
    // The writer sleeps 5 seconds between passes, so only teardown can write the second entry in
    // time.
    Set(ZRN_DEBUG_LOG_SLEEP_TIME_MS, 5000);
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    ZRN_Log(ZRN_INFO, "early");
    ExpectEventually(DefaultLog(), "early");
    // The writer now sleeps for seconds: this entry is still buffered at teardown.
    ZRN_Log(ZRN_INFO, "just before unload");
    SingletonDestroyerManager::Teardown();
    // Teardown writes the pending entries before it returns.
    EXPECT_TRUE(FileHas(DefaultLog(), "just before unload"));
    // After teardown, the C calls return ZRNE_UNKNOWN_ERROR, and the other logging functions write
    // nothing.
    EXPECT_EQ(ZRN_Log(ZRN_ERROR, "after unload"), ZRNE_UNKNOWN_ERROR);
    ZrnLog(ZRN_ERROR, "after unload");
    ZrnLogf(ZRN_ERROR, 1, "after %s", "unload");
    EXPECT_EQ(ZRN_ResetLog(), ZRNE_UNKNOWN_ERROR);
    EXPECT_FALSE(FileHas(DefaultLog(), "after unload"));
}

TEST_F(LoggerTest, PacketsAreDumpedAtPacketLevelOnly) {
    // The lookup maps address 0 to AIN0 with type FLOAT32, and throws ZRNE_INVALID_ADDRESS as an
    // int for any other address.
    Logger::SetRegisterLookup([](int address) -> Logger::RegisterInfo {
        if (address == 0) return {"AIN0", ZRN_FLOAT32};
        throw ZRNE_INVALID_ADDRESS;
    });
    Set(ZRN_DEBUG_LOG_LEVEL, ZRN_PACKET);
    Set(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    auto logger = Logger::GetLogger();
    // A twelve-byte command and its twelve-byte response. The calls with second argument 1 produce
    // the "send" lines.
    const uint8_t command[] = {0x00, 0x07, 0, 0, 0, 6, 1, 76, 0, 0, 0, 2};
    const uint8_t response[] = {0x00, 0x07, 0, 0, 0, 6, 1, 76, 0x3F, 0xC0, 0x00, 0x00};
    // At PACKET level the stream packet is not written. The check for "stream" below confirms it.
    logger->LogStreamPacket(1, 0, response, sizeof response, "stream");
    logger->LogPacket(1, 1, command, sizeof command, nullptr);
    logger->LogPacket(1, 0, response, sizeof response, nullptr);
    ZRN_Log(ZRN_ERROR, "end of packets");
    ExpectEventually(DefaultLog(), "end of packets");
    const std::string text = ReadFile(DefaultLog());
    // The interpreted dump splits the bytes over several lines and adds the register name and
    // value found through the lookup.
    EXPECT_TRUE(Contains(text, "PACKET - handle   1:  12 byte send\t0x 00 07 00 00 00 06 01 4C\n"));
    EXPECT_TRUE(Contains(text, " 00 00 00 02\n"));
    EXPECT_TRUE(Contains(text, " (AIN0 - Reading 4 bytes)\n"));
    EXPECT_TRUE(Contains(text, " 3F C0 00 00\n"));
    EXPECT_TRUE(Contains(text, " (AIN0 - returned: 1.5)\n"));
    EXPECT_FALSE(Contains(text, "stream"));

    // With interpretation off, the whole packet is one line: the description "raw", the size and
    // the bytes, with no register notes.
    ASSERT_TRUE(LibraryConfigurations::GetInstance()->Update(ZRN_DEBUG_LOG_SHOULD_INTERPRET_PACKETS,
                                                             false));
    logger->LogPacket(2, 1, command, sizeof command, "raw");
    ExpectEventually(DefaultLog(),
                     "handle   2: raw -  12 byte send 0x 00 07 00 00 00 06 01 4C 00 00 00 02\n");
}

}  // namespace
