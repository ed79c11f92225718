// Configuration files: the start-up file read when the registry is first used, and
// ZRN_LoadConfigurationFile with its entry rules and the 1290 message.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfigurationHooksGuard.h"
#include "ConstantsTestSupport.h"
#include "CorvaneM.h"
#include "services/ConfigurationFileHooks.h"
#include "services/ConfigurationsLoader.h"
#include "services/IntervalManager.h"
#include "services/LibraryConfigurations.h"
#include "services/RegisteredErrorMessages.h"
#include "support/TestLibraryDir.h"

namespace {

// Reads a numeric key through the exported call. The -12345 preset makes a failed read visible in
// the comparison that follows, because the EXPECT only records the failure and the value is still
// returned.
double Read(const char* key) {
    double value = -12345.0;
    EXPECT_EQ(ZRN_ReadLibraryConfigS(key, &value), 0) << key;
    return value;
}

// The buffer starts zeroed, so the returned string ends at the first NUL the call leaves, and it
// is empty if nothing was written.
std::string ReadString(const char* key) {
    char buffer[ZRN_CONFIG_STRING_SIZE] = {};
    EXPECT_EQ(ZRN_ReadLibraryConfigStringS(key, buffer), 0) << key;
    return buffer;
}

// Wraps element text into the top-level object, e.g. R"({"ZRN_STREAM_PORT": 9})" becomes
// {"ZRN_CONFIG_VALUES": [{"ZRN_STREAM_PORT": 9}]}.
std::string ConfigFile(const std::string& entries) {
    return "{\"ZRN_CONFIG_VALUES\": [" + entries + "]}";
}

// Each call overwrites the same test_config.json in the library directory and loads it. The result
// is the load's return code.
int LoadText(const std::string& text) {
    return ZRN_LoadConfigurationFile(zrntest::WriteLibraryFile("test_config.json", text).c_str());
}

// Takes the message registered under ZRNE_CONFIG_PARSING_ERROR (1290 in the error table). A second
// take gives nullopt, as the rejected-entries case checks.
std::optional<std::string> Take1290() {
    return RegisteredErrorMessages::Take(ZRNE_CONFIG_PARSING_ERROR);
}

// Cases about the first use of the library need a process of their own: ctest runs every
// case alone; a run of the whole binary skips them.
#define REQUIRE_FRESH_PROCESS()                                       \
    if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1) \
    GTEST_SKIP() << "needs a fresh process (run it alone, as ctest does)"

// ---- The start-up file ----------------------------------------------------------------------

TEST(StartupFile, IsAppliedBeforeTheFirstReadWithItsCallbacks) {
    // The start-up file is read once, when the registry is first used, so every file this case
    // needs must be written before the first Read below.
    REQUIRE_FRESH_PROCESS();
    // Present and empty, so that reading them succeeds whichever parser is installed.
    zrntest::WriteLibraryFile("zrn_specific_ips.config", "");
    // Only these two address files are written; the auto-IPs path below is expected even though no
    // such file exists.
    zrntest::WriteLibraryFile("zrn_deep_search.config", "");
    // The "description" element is not a configuration key. It must produce no 1290 message, as
    // the last check shows, and the lower-case key with "FALSE" is still accepted.
    zrntest::WriteLibraryFile("zrn_startup_configs.json",
                              R"({"ZRN_CONFIG_VALUES": [
              {"description": "lab defaults"},
              {"ZRN_SEND_RECEIVE_TIMEOUT_MS": 5000},
              {"ZRN_DEBUG_LOG_LEVEL": "ZRN_TRACE"},
              {"zrn_listall_udp_wifi": "FALSE"},
              {"ZRN_DEBUG_LOG_FILE": "default"}]})");
    // This first Read creates the registry, which applies the file just written.
    EXPECT_EQ(Read(ZRN_SEND_RECEIVE_TIMEOUT_MS), 5000);
    // The key's callback sets the transports' time-outs, as a call would.
    EXPECT_EQ(Read(ZRN_USB_SEND_RECEIVE_TIMEOUT_MS), 5000);
    EXPECT_EQ(Read(ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS), 5000);
    // The string "ZRN_TRACE" is converted to the level value 2.
    EXPECT_EQ(Read(ZRN_DEBUG_LOG_LEVEL), 2);
    EXPECT_EQ(Read(ZRN_LISTALL_UDP_WIFI), 0);
    // A clean start-up file is followed by the default address files.
    const std::string dir = zrntest::LibraryDir();
    // Each default path is the library directory plus the default file name.
    EXPECT_EQ(ReadString(ZRN_SPECIFIC_IPS_FILE), dir + "zrn_specific_ips.config");
    EXPECT_EQ(ReadString(ZRN_DEEP_SEARCH_FILE), dir + "zrn_deep_search.config");
    EXPECT_EQ(ReadString(ZRN_AUTO_IPS_FILE), dir + "zrn_auto_ips.json");
    EXPECT_EQ(Take1290(), std::nullopt);
}

// No start-up file was written, so the time-out keeps 4000. The address-file step does not run,
// which leaves the path strings empty.
TEST(StartupFile, MissingFileLeavesDefaultsAndSkipsTheAddressFiles) {
    REQUIRE_FRESH_PROCESS();
    EXPECT_EQ(Read(ZRN_SEND_RECEIVE_TIMEOUT_MS), 4000);
    EXPECT_EQ(ReadString(ZRN_SPECIFIC_IPS_FILE), "");
    EXPECT_EQ(ReadString(ZRN_AUTO_IPS_FILE), "");
}

// The rejected first entry does not stop the second: port 703 is applied. The message shows the
// value as JSON text, followed by two spaces, "Error:" and the code (1305, ZRNE_INVALID_VALUE in
// the error table).
TEST(StartupFile, RejectedEntriesAreReportedAndTheOthersApplied) {
    REQUIRE_FRESH_PROCESS();
    zrntest::WriteLibraryFile("zrn_startup_configs.json",
                              ConfigFile(R"({"ZRN_STREAM_TRANSFERS_PER_SECOND": 0},
                                            {"ZRN_STREAM_PORT": 703})"));
    EXPECT_EQ(Read(ZRN_STREAM_PORT), 703);
    EXPECT_EQ(Read(ZRN_STREAM_TRANSFERS_PER_SECOND), 25);  // the validator refused 0
    EXPECT_EQ(Take1290(), std::optional<std::string>(
                              "Errors loading config file: \n  - problem parsing key: "
                              "'ZRN_STREAM_TRANSFERS_PER_SECOND' with value: '0'.  Error: 1305"));
    EXPECT_EQ(ReadString(ZRN_AUTO_IPS_FILE), "");  // the address files were skipped
}

TEST(StartupFile, InvalidJsonKeepsTheDefaults) {
    REQUIRE_FRESH_PROCESS();
    zrntest::WriteLibraryFile("zrn_startup_configs.json", "{\"ZRN_CONFIG_VALUES\": [");
    EXPECT_EQ(Read(ZRN_STREAM_PORT), 702);
    auto message = Take1290();
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("Line 1"), std::string::npos) << *message;
}

// These checks hold only while nothing has created the registry, since the registry installs the
// hooks. The file names a constants map and clock type 2, which must read back as
// ZRN_INTERVAL_CLOCK_TYPE_SYSTEM.
TEST(StartupFile, TheRegistryWiresTheConstantsAndTheClockBeforeReadingIt) {
    REQUIRE_FRESH_PROCESS();
    // No static object installs a hook: they arrive with the registry.
    EXPECT_FALSE(ConfigurationFileHooks::RegisterConstants().load);
    EXPECT_FALSE(ConfigurationFileHooks::ErrorConstants().load);
    EXPECT_FALSE(ConfigurationFileHooks::IntervalClockTypeSetter());
    const std::string map = zrntest::WriteLibraryFile(
        "map.json", constantstest::ConstantsJson(
                        R"({"address": 1234, "name": "FROM_STARTUP", "type": "FLOAT32"})"));
    zrntest::WriteLibraryFile("zrn_startup_configs.json",
                              ConfigFile(R"({"ZRN_MODBUS_MAP_CONSTANTS_FILE": ")" + map +
                                         R"("}, {"ZRN_INTERVAL_CLOCK_TYPE": 2})"));

    int address = 0, type = 0;
    // The lookup finds FROM_STARTUP only if the constants hook was installed before the start-up
    // file's map key was applied.
    ASSERT_EQ(ZRN_NameToAddress("FROM_STARTUP", &address, &type), 0);
    EXPECT_EQ(address, 1234);
    EXPECT_EQ(type, ZRN_FLOAT32);
    EXPECT_EQ(ReadString(ZRN_MODBUS_MAP_CONSTANTS_FILE), map);
    EXPECT_EQ(IntervalManager::GetIntervalClockType(), ZRN_INTERVAL_CLOCK_TYPE_SYSTEM);
    EXPECT_TRUE(ConfigurationFileHooks::ErrorConstants().load);
}

// Six threads race to first use: odd ones log first, every one reads the port the file sets, and
// all must return the same registry pointer. The unknown key makes creation log while others
// create the logger.
TEST(StartupFile, FirstUseFromManyThreadsSharesOneRegistryStress) {
    REQUIRE_FRESH_PROCESS();
    // A rejected entry makes the creation log, and a log-file key reaches the logger, while
    // other threads create the logger themselves.
    zrntest::WriteLibraryFile("zrn_startup_configs.json", ConfigFile(R"({"ZRN_NOT_A_KEY": 1},
                                            {"ZRN_DEBUG_LOG_FILE": "default"},
                                            {"ZRN_STREAM_PORT": 708})"));
    constexpr int kThreads = 6;
    std::vector<std::future<LibraryConfigurations*>> seen;
    for (int i = 0; i < kThreads; ++i)
        seen.push_back(std::async(std::launch::async, [i] {
            if (i % 2) ZRN_Log(ZRN_ERROR, "logging while the registry is created");
            double port = 0;
            EXPECT_EQ(ZRN_ReadLibraryConfigS(ZRN_STREAM_PORT, &port), 0);
            EXPECT_EQ(port, 708);
            return LibraryConfigurations::GetInstance().get();
        }));
    LibraryConfigurations* first = nullptr;
    for (auto& f : seen) {
        // The 60-second bound turns a deadlock during creation into a failure instead of a hang.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        LibraryConfigurations* p = f.get();
        if (!first) first = p;
        EXPECT_EQ(p, first);
    }
}

// ---- ZRN_LoadConfigurationFile --------------------------------------------------------------

struct EntryCase {
    // One JSON element as written in the file, the key constant read back after loading, and the
    // number the read must give.
    const char* entry;
    const char* key;
    double expected;
};

TEST(ConfigurationFile, EntriesAreConvertedByTheKeysType) {
    // Shown conversions: "007" gives 7, 2.5 is cut to 2, true 1, null 0, and 5e9 survives because
    // reads return double. For switch keys, 0.5 counts as true and "UDP" as 0.
    const EntryCase cases[] = {
        {R"({"ZRN_DEBUG_LOG_LEVEL": "ZRN_TRACE"})", ZRN_DEBUG_LOG_LEVEL, 2},
        {R"({"ZRN_DEBUG_LOG_LEVEL": "TRACE"})", ZRN_DEBUG_LOG_LEVEL, 2},
        {R"({"ZRN_DEBUG_LOG_LEVEL": "2"})", ZRN_DEBUG_LOG_LEVEL, 2},
        {R"({"ZRN_DEBUG_LOG_LEVEL": "007"})", ZRN_DEBUG_LOG_LEVEL, 7},
        {R"({"ZRN_DEBUG_LOG_LEVEL": 2.5})", ZRN_DEBUG_LOG_LEVEL, 2},
        {R"({"ZRN_DEBUG_LOG_LEVEL": true})", ZRN_DEBUG_LOG_LEVEL, 1},
        {R"({"ZRN_DEBUG_LOG_LEVEL": null})", ZRN_DEBUG_LOG_LEVEL, 0},
        {R"({"ZRN_DEBUG_LOG_LEVEL": "default"})", ZRN_DEBUG_LOG_LEVEL, 6},
        {R"({"ZRN_LIMIT_NUM_BYTES_PER_PACKET": 5000000000})", ZRN_LIMIT_NUM_BYTES_PER_PACKET, 5e9},
        {R"({"ZRN_LISTALL_UDP_WIFI": "FALSE"})", ZRN_LISTALL_UDP_WIFI, 0},
        {R"({"ZRN_LISTALL_UDP_WIFI": 0})", ZRN_LISTALL_UDP_WIFI, 0},
        {R"({"ZRN_LISTALL_UDP_WIFI": 0.5})", ZRN_LISTALL_UDP_WIFI, 1},  // JSON: non-zero is true
        {R"({"ZRN_LISTALL_UDP_WIFI": "0"})", ZRN_LISTALL_UDP_WIFI, 0},
        {R"({"ZRN_LISTALL_UDP_WIFI": null})", ZRN_LISTALL_UDP_WIFI, 0},
        {R"({"ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP": "UDP"})", ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP, 0},
        {R"({"zrn_stream_sleep_factor": 2})", ZRN_STREAM_SLEEP_FACTOR, 2},
        {R"({"ZRN_STREAM_SLEEP_FACTOR": false})", ZRN_STREAM_SLEEP_FACTOR, 0},
        // Only the first member of an element counts.
        {R"({"ZRN_STREAM_PORT": 9, "ZRN_STREAM_SLEEP_FACTOR": 3})", ZRN_STREAM_PORT, 9},
    };
    for (const EntryCase& c : cases) {
        // Presetting 99 makes an entry that was silently ignored show as 99, not the expected
        // value.
        ASSERT_EQ(ZRN_WriteLibraryConfigS(c.key, 99), 0);
        EXPECT_EQ(LoadText(ConfigFile(c.entry)), 0) << c.entry;
        EXPECT_EQ(Read(c.key), c.expected) << c.entry;
    }
}

TEST(ConfigurationFile, RejectedEntriesAreListedInOneMessageInFileOrder) {
    // Drops messages left by earlier cases so the take below sees only this load's list.
    RegisteredErrorMessages::DiscardAll();
    // 1000 before and 1500 after shows that entries after the rejected ones are still applied.
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_RPC_TIMEOUT_MS, 1000), 0);
    EXPECT_EQ(LoadText(ConfigFile(R"({"ZRN_STREAM_PORT": 704},
                                     {"ZRN_NOT_A_KEY": 1},
                                     {"ZRN_DEBUG_LOG_LEVEL": "LOUD"},
                                     {"zrn_debug_log_level": "default"},
                                     {"ZRN_RPC_TIMEOUT_MS": 1500})")),
              ZRNE_CONFIG_PARSING_ERROR);
    EXPECT_EQ(Read(ZRN_STREAM_PORT), 704);
    EXPECT_EQ(Read(ZRN_RPC_TIMEOUT_MS), 1500);
    // Entries are listed in file order, titled once. The lower-case key with "default" adds two
    // lines, one for the missing default and one for the failed update.
    EXPECT_EQ(Take1290(),
              std::optional<std::string>(
                  "Errors loading config file: "
                  "\n  - problem parsing key: 'ZRN_NOT_A_KEY' with value: '1'. Unrecognized key."
                  "\n  - problem parsing key: 'ZRN_DEBUG_LOG_LEVEL' with value: '\"LOUD\"'. "
                  "Could not update key."
                  "\n  - problem parsing key: 'zrn_debug_log_level' with value: '\"default\"'. "
                  "Key does not have default."
                  "\n  - problem parsing key: 'zrn_debug_log_level' with value: '\"default\"'. "
                  "Could not update key."));
    EXPECT_EQ(Take1290(), std::nullopt);  // taken once
}

TEST(ConfigurationFile, BrokenFilesFailWith1290) {
    const char* texts[] = {
        "{\"ZRN_CONFIG_VALUES\": [",                              // not JSON
        "",                                                       // empty
        "[1, 2]",                                                 // not an object
        "{\"OTHER\": []}",                                        // no ZRN_CONFIG_VALUES
        "{\"ZRN_CONFIG_VALUES\": 5}",                             // not an array
        "{\"ZRN_CONFIG_VALUES\": [5]}",                           // element not an object
        "{\"ZRN_CONFIG_VALUES\": [{}]}",                          // element without a key
        "{\"ZRN_CONFIG_VALUES\": [{\"ZRN_AUTO_IPS_FILE\": 3}]}",  // path not a string
    };
    // Each text fails as a whole with 1290, whether the JSON, the top-level shape, an element or a
    // path value is wrong.
    for (const char* text : texts) EXPECT_EQ(LoadText(text), ZRNE_CONFIG_PARSING_ERROR) << text;
}

TEST(ConfigurationFile, WithoutTheValuesKeyNoMessageIsLeft) {
    RegisteredErrorMessages::DiscardAll();
    // Without the values key, the load fails but registers no message, unlike rejected entries.
    EXPECT_EQ(LoadText("{\"OTHER\": []}"), ZRNE_CONFIG_PARSING_ERROR);
    EXPECT_EQ(Take1290(), std::nullopt);
}

TEST(ConfigurationFile, ValidEntriesBesideBrokenOnesStayApplied) {
    // The bare 7 element fails the load, yet the entries before and after it are both applied.
    EXPECT_EQ(
        LoadText(ConfigFile(R"({"ZRN_STREAM_PORT": 705}, 7, {"ZRN_RPC_HEARTBEAT_PORT": 50052})")),
        ZRNE_CONFIG_PARSING_ERROR);
    EXPECT_EQ(Read(ZRN_STREAM_PORT), 705);
    EXPECT_EQ(Read(ZRN_RPC_HEARTBEAT_PORT), 50052);
}

TEST(ConfigurationFile, TheValuesKeyIsFoundIgnoringCaseButReadExactly) {
    // Presetting 702 shows that the lower-case values key is accepted with code 0 while its entry
    // is not applied.
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_STREAM_PORT, 702), 0);
    EXPECT_EQ(LoadText(R"({"zrn_config_values": [{"ZRN_STREAM_PORT": 1}]})"), 0);
    EXPECT_EQ(Read(ZRN_STREAM_PORT), 702);
}

TEST(ConfigurationFile, AMissingFileChangesNothing) {
    RegisteredErrorMessages::DiscardAll();
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_STREAM_PORT, 706), 0);
    // A missing file returns ZRNE_CONFIG_FILE_NOT_FOUND, keeps 706 and leaves no 1290 message.
    EXPECT_EQ(ZRN_LoadConfigurationFile((zrntest::LibraryDir() + "absent.json").c_str()),
              ZRNE_CONFIG_FILE_NOT_FOUND);
    EXPECT_EQ(Read(ZRN_STREAM_PORT), 706);
    EXPECT_EQ(Take1290(), std::nullopt);
}

TEST(ConfigurationFile, DefaultMeansTheStartupFile) {
    // Creating the registry first means the file written next is read only by the explicit
    // "DEFAULT" load.
    LibraryConfigurations::GetInstance();  // the start-up file was read (and missing) already
    zrntest::WriteLibraryFile("zrn_startup_configs.json",
                              ConfigFile(R"({"ZRN_STREAM_PORT": 707})"));
    EXPECT_EQ(ZRN_LoadConfigurationFile("DEFAULT"), 0);
    EXPECT_EQ(Read(ZRN_STREAM_PORT), 707);
}

// A file loaded at run time reaches the components that mirror a key, as a call does.
TEST(ConfigurationFile, FileValuesRunTheKeysCallbacks) {
    // Registered for the life of the process: the callback keeps its state alive.
    auto seen = std::make_shared<std::vector<int64_t>>();
    // The lambda owns a shared_ptr to the vector, so the vector outlives this case along with the
    // registration.
    LibraryConfigurations::GetInstance()->RegisterCallback(
        ZRN_AUTO_RECONNECT_WAIT_MS, [seen](int64_t v) { seen->push_back(v); });
    // Presetting 2600 shows that the file's send/receive key set the USB time-out through its
    // callback.
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_USB_SEND_RECEIVE_TIMEOUT_MS, 2600), 0);
    EXPECT_EQ(LoadText(ConfigFile(R"({"ZRN_AUTO_RECONNECT_WAIT_MS": 900},
                                     {"ZRN_SEND_RECEIVE_TIMEOUT_MS": 100})")),
              0);
    EXPECT_EQ(Read(ZRN_AUTO_RECONNECT_WAIT_MS), 900);
    // Exactly one 900: the callback ran once, for the file's entry.
    EXPECT_EQ(*seen, std::vector<int64_t>{900});
    EXPECT_EQ(Read(ZRN_USB_SEND_RECEIVE_TIMEOUT_MS), 100);
}

TEST(ConfigurationFile, FileKeysSetTheirPaths) {
    // Every hook is cleared, and only the specific-IPs parser is installed. The guard restores the
    // previous hooks when the case ends.
    ConfigurationHooksGuard noHooks(true);
    ConfigurationFileHooks::InstallSpecificIPsParser([](const std::string& path, std::string& used,
                                                        std::vector<std::string>& ips,
                                                        std::string&) {
        // The thrown code is what the message prints after "Error:".
        if (path == "/missing") throw ZRNE_CONFIG_FILE_NOT_FOUND;
        // The parser reports the path it used; that path is what ZRN_SPECIFIC_IPS_FILE reads back
        // as.
        used = path;
        ips = {"10.1.1.1"};
    });
    RegisteredErrorMessages::DiscardAll();
    EXPECT_EQ(LoadText(ConfigFile(R"({"ZRN_AUTO_IPS_FILE": "/a.json"},
                                     {"ZRN_SPECIAL_ADDRESSES_FILE": "/s.config"},
                                     {"ZRN_DEEP_SEARCH_FILE": "/d.config"},
                                     {"ZRN_SPECIFIC_IPS_FILE": "/missing"})")),
              ZRNE_CONFIG_PARSING_ERROR);
    // The special-addresses entry set ZRN_SPECIFIC_IPS_FILE to "/s.config". The later "/missing"
    // entry threw, so the path and IP list from the earlier call remain, and the deep-search path
    // is set even with no parser installed.
    EXPECT_EQ(ReadString(ZRN_AUTO_IPS_FILE), "/a.json");
    EXPECT_EQ(ReadString(ZRN_DEEP_SEARCH_FILE), "/d.config");
    EXPECT_EQ(ReadString(ZRN_SPECIFIC_IPS_FILE), "/s.config");
    EXPECT_EQ(LibraryConfigurations::GetInstance()->GetSpecificIPs(),
              std::vector<std::string>{"10.1.1.1"});
    EXPECT_EQ(Take1290(), std::optional<std::string>(
                              "Errors loading config file: \n  - problem parsing key: "
                              "'ZRN_SPECIFIC_IPS_FILE' with value: '\"/missing\"'.  Error: 1289"));
}

TEST(ConfigurationsLoader, MessageOfAnEmptyListIsTheTitle) {
    // With no entries, the message is the title alone, without a colon.
    EXPECT_EQ(ConfigurationsLoader::MakeMessage("Errors loading config file", {}),
              "Errors loading config file");
}

}  // namespace
