// The configuration registry through the C interface: keys, types, symbolic values,
// "default", validators, callbacks and the string-valued keys.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConfigurationHooksGuard.h"
#include "CorvaneM.h"
#include "services/ConfigurationFileHooks.h"
#include "services/LibraryConfigurations.h"
#include "support/TestLibraryDir.h"

namespace {

// Starts from -12345.0 so that a read which reports success but writes nothing still fails the
// value check in the caller; the key is streamed into the message so a failure in a table loop
// names the key.
double Read(const char* key) {
    double value = -12345.0;
    EXPECT_EQ(ZRN_ReadLibraryConfigS(key, &value), 0) << key;
    return value;
}

// The buffer is filled with 'x' first, so any text returned here comes from what the read wrote
// and not from leftover stack bytes.
std::string ReadString(const char* key) {
    char buffer[ZRN_CONFIG_STRING_SIZE];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ZRN_ReadLibraryConfigStringS(key, buffer), 0) << key;
    return buffer;
}

// Goes through unsigned char because std::toupper on a negative char is undefined; used to give
// "default" writes the exact upper-case key spelling they need.
std::string Upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// One row of the defaults table: a key and the number it must read right after a reset.
struct DefaultCase {
    const char* key;
    double value;
};

// Every number key listed here must read its documented default, and the library version is
// checked on its own.
TEST(LibraryConfigurations, EveryKeyReadsItsDefault) {
    const DefaultCase cases[] = {
        {ZRN_OPEN_TCP_DEVICE_TIMEOUT_MS, 1000},
        {ZRN_SEND_RECEIVE_TIMEOUT_MS, 4000},
        {ZRN_ALLOWS_AUTO_CONDENSE_ADDRESSES, 1},
        {ZRN_ALLOWS_AUTO_MULTIPLE_FEEDBACKS, 1},
        {ZRN_AUTO_IPS, 1},
        {ZRN_AUTO_RECONNECT_STICKY_CONNECTION, 1},
        {ZRN_AUTO_RECONNECT_STICKY_SERIAL, 1},
        {ZRN_AUTO_RECONNECT_WAIT_MS, 500},
        {ZRN_DEBUG_LOG_BUFFER_MAX_SIZE, 4000},
        {ZRN_DEBUG_LOG_FILE_MAX_SIZE, 50000},
        {ZRN_DEBUG_LOG_LEVEL, 6},
        {ZRN_DEBUG_LOG_MODE, 1},
        {ZRN_DEBUG_LOG_SHOULD_INTERPRET_PACKETS, 1},
        {ZRN_DEBUG_LOG_SLEEP_TIME_MS, 20},
        {ZRN_DEEP_SEARCH_ENABLED, 1},
        {ZRN_ETHERNET_OPEN_TIMEOUT_MS, 1000},
        {ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, 2600},
        {ZRN_INTERVAL_CLOCK_TYPE, 1},
        {ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET, 2},
        {ZRN_LISTALL_NUM_ATTEMPTS_WIFI, 2},
        {ZRN_LISTALL_THREADED_ETHERNET, 1},
        {ZRN_LISTALL_THREADED_USB, 1},
        {ZRN_LISTALL_THREADED_WIFI, 1},
        {ZRN_LISTALL_TIMEOUT_MS_ETHERNET, 900},
        {ZRN_LISTALL_TIMEOUT_MS_WIFI, 1000},
        {ZRN_LISTALL_UDP_ETHERNET, 1},
        {ZRN_LISTALL_UDP_WIFI, 1},
        {ZRN_LIMIT_NUM_BYTES_PER_PACKET, 2147483647},
        {ZRN_OLD_FIRMWARE_CHECK, 1},
        {ZRN_RETRY_ON_TRANSACTION_ID_MISMATCH, 1},
        {ZRN_RPC_HEARTBEAT_PORT, 50051},
        {ZRN_RPC_ENABLE, 1},
        {ZRN_RPC_TIMEOUT_MS, 1000},
        {ZRN_SCAN_INADDR_BROADCAST_ENABLED, 1},
        {ZRN_STREAM_AIN_BINARY, 0},
        {ZRN_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED, 0},
        {ZRN_STREAM_AUTO_RECOVERY, 1},
        {ZRN_STREAM_BUFFER_MAX_NUM_SECONDS, 20},
        {ZRN_STREAM_OUT_BUFFER_MAX_NUM_SECONDS, 20},
        {ZRN_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES, 16384},
        {ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 10},
        {ZRN_STREAM_CONVERT_AIN14, 0},
        {ZRN_STREAM_BYTES_WAIT_INCREMENT, 0},
        {ZRN_STREAM_MINIMAL_US_PER_READ, 0},
        {ZRN_STREAM_PORT, 702},
        {ZRN_STREAM_TCP_RECEIVE_BUFFER_SIZE, 0},
        {ZRN_STREAM_RECEIVE_TIMEOUT_MODE, 1},
        {ZRN_STREAM_RECEIVE_TIMEOUT_MS, 20000},
        {ZRN_STREAM_SCANS_RETURN, 1},
        {ZRN_STREAM_SLEEP_FACTOR, 1.0005},
        {ZRN_STREAM_TRANSFERS_PER_SECOND, 25},
        {ZRN_STREAM_THREADS_PRIORITY_MODE, 1},
        {ZRN_STREAM_PROCESS_PRIORITY_MODE, 1},
        {ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP, 1},
        {ZRN_USB_OPEN_TIMEOUT_MS, 1000},
        {ZRN_USB_SEND_RECEIVE_TIMEOUT_MS, 2600},
        {ZRN_WIFI_OPEN_TIMEOUT_MS, 1000},
        {ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS, 4000},
        {ZRN_ZERO_LENGTH_ARRAY_MODE, 1},
    };
    // Alone in its process (as under ctest) the registry is new; after other cases the
    // values are restored through "default" first.
    const bool fresh = ::testing::UnitTest::GetInstance()->test_to_run_count() == 1;
    // The reset and the read happen per key, so one key's failed reset stops the test at that key
    // and not before the others are checked.
    for (const DefaultCase& c : cases) {
        if (!fresh) {
            // A "default" write is needed only when earlier cases in the same process may have
            // changed the value; in a fresh registry the read alone proves the built-in default.
            ASSERT_EQ(ZRN_WriteLibraryConfigStringS(c.key, "default"), 0) << c.key;
        }
        EXPECT_EQ(Read(c.key), c.value) << c.key;
    }
    // The version key is not in the table and is not restored through "default"; it is only read.
    EXPECT_EQ(Read(ZRN_LIBRARY_VERSION), 1.2304);
}

// On the numeric write and read path, key names match without regard to case, unlike the text path
// tested later.
TEST(LibraryConfigurations, KeysMatchIgnoringCase) {
    ASSERT_EQ(ZRN_WriteLibraryConfigS("zrn_debug_log_level", 2), 0);
    EXPECT_EQ(Read(ZRN_DEBUG_LOG_LEVEL), 2);
    EXPECT_EQ(Read("Zrn_Debug_Log_Level"), 2);
    // The lower-case spelling of the version key reaches the same value as the constant.
    EXPECT_EQ(Read("zrn_library_version"), 1.2304);
}

// One numeric write: the return code it must give and the value read back after it.
struct NumberCase {
    const char* key;
    double written;
    int expectedCode;
    double expectedRead;  // read back after the write
};

// Each row starts from the key's default, so for a refused write the expected read is simply that
// default (702, 1 or 25).
TEST(LibraryConfigurations, NumbersAreAppliedByTheKeysType) {
    const NumberCase cases[] = {
        {ZRN_STREAM_PORT, 2.7, 0, 2},  // integers truncate toward zero
        {ZRN_STREAM_PORT, -2.7, 0, -2},
        {ZRN_LISTALL_UDP_WIFI, 0.5, 0, 0},  // booleans take the truncated value != 0
        {ZRN_LISTALL_UDP_WIFI, -1.0, 0, 1},
        {ZRN_LISTALL_UDP_WIFI, 1.5, 0, 1},
        {ZRN_STREAM_SLEEP_FACTOR, 2.5, 0, 2.5},             // reals keep the value
        {ZRN_STREAM_PORT, 1e300, ZRNE_INVALID_VALUE, 702},  // does not fit: nothing stored
        {ZRN_STREAM_PORT, NAN, ZRNE_INVALID_VALUE, 702},
        {ZRN_LISTALL_UDP_WIFI, NAN, ZRNE_INVALID_VALUE, 1},
        {ZRN_STREAM_TRANSFERS_PER_SECOND, 0, ZRNE_INVALID_VALUE, 25},  // validator
        {ZRN_STREAM_TRANSFERS_PER_SECOND, -3, ZRNE_INVALID_VALUE, 25},
        {ZRN_STREAM_TRANSFERS_PER_SECOND, 0.9, ZRNE_INVALID_VALUE, 25},  // truncates to 0
        {ZRN_STREAM_TRANSFERS_PER_SECOND, 10, 0, 10},
    };
    // For example, 0.9 for the transfer rate truncates to 0, the validator refuses it, and 25 is
    // read back.
    for (const NumberCase& c : cases) {
        ASSERT_EQ(ZRN_WriteLibraryConfigStringS(c.key, "default"), 0) << c.key;
        EXPECT_EQ(ZRN_WriteLibraryConfigS(c.key, c.written), c.expectedCode)
            << c.key << " = " << c.written;
        EXPECT_EQ(Read(c.key), c.expectedRead) << c.key << " = " << c.written;
    }
}

// Unknown keys are refused on every path, and string and number keys are kept apart, so a key of
// the wrong kind reads as unknown.
TEST(LibraryConfigurations, UnknownKeysAreRefusedAndCreateNothing) {
    double value = 0;
    // Neither a numeric nor a text write may create the key, so each later read of it is still
    // refused.
    EXPECT_EQ(ZRN_WriteLibraryConfigS("ZRN_NO_SUCH_KEY", 1), ZRNE_INVALID_CONFIG_NAME);
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS("ZRN_NO_SUCH_KEY", "5"), ZRNE_INVALID_CONFIG_NAME);
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS("ZRN_NO_SUCH_KEY", "words"), ZRNE_INVALID_CONFIG_NAME);
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS("ZRN_NO_SUCH_KEY", "default"),
              ZRNE_INVALID_CONFIG_NAME);
    EXPECT_EQ(ZRN_ReadLibraryConfigS("ZRN_NO_SUCH_KEY", &value), ZRNE_INVALID_CONFIG_NAME);
    // String-valued keys are not numbers, and number keys are not strings.
    EXPECT_EQ(ZRN_ReadLibraryConfigS(ZRN_DEBUG_LOG_FILE, &value), ZRNE_INVALID_CONFIG_NAME);
    // The buffer is only a target; on refusal nothing in it is checked.
    char text[ZRN_CONFIG_STRING_SIZE];
    EXPECT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_CONSTANTS_FILE, text), ZRNE_INVALID_CONFIG_NAME);
    EXPECT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_STREAM_PORT, text), ZRNE_INVALID_CONFIG_NAME);
    EXPECT_EQ(ZRN_ReadLibraryConfigStringS("ZRN_NO_SUCH_KEY", text), ZRNE_INVALID_CONFIG_NAME);
}

// One text write: the key, the text, the return code and the number read back afterwards.
struct TextCase {
    const char* key;
    const char* text;
    int expectedCode;
    double expectedRead;
};

// Text is tried as a symbolic name with or without the ZRN_ prefix, then "default" in any case,
// then a full decimal number; anything else stores nothing.
TEST(LibraryConfigurations, TextIsASymbolicValueDefaultOrNumber) {
    const TextCase cases[] = {
        {ZRN_DEBUG_LOG_LEVEL, "ZRN_TRACE", 0, 2},
        {ZRN_DEBUG_LOG_LEVEL, "TRACE", 0, 2},
        {ZRN_DEBUG_LOG_LEVEL, "FATAL", 0, 12},
        {ZRN_DEBUG_LOG_LEVEL, "2", 0, 2},
        {ZRN_DEBUG_LOG_LEVEL, "2.9", 0, 2},
        {ZRN_DEBUG_LOG_LEVEL, "1e1", 0, 10},
        {ZRN_DEBUG_LOG_MODE, "ZRN_DEBUG_LOG_MODE_ON_ERROR", 0, 3},
        {ZRN_DEBUG_LOG_MODE, "CONTINUOUS", 0, 2},
        {ZRN_INTERVAL_CLOCK_TYPE, "SYSTEM", 0, 2},
        {ZRN_STREAM_RECEIVE_TIMEOUT_MODE, "MANUAL", 0, 2},
        {ZRN_STREAM_SCANS_RETURN, "ALL_OR_NONE", 0, 2},
        {ZRN_STREAM_THREADS_PRIORITY_MODE, "STREAM_THREADS_PRIORITY_AUTO_ELEVATED", 0, 1},
        {ZRN_STREAM_PROCESS_PRIORITY_MODE, "ZRN_STREAM_PROCESS_PRIORITY_ELEVATED", 0, 1},
        {ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP, "UDP", 0, 0},
        {ZRN_ZERO_LENGTH_ARRAY_MODE, "ZRN_ZERO_LENGTH_ARRAY_IGNORE_OPERATION", 0, 2},
        {ZRN_STREAM_SLEEP_FACTOR, "1.25", 0, 1.25},
        {ZRN_STREAM_SLEEP_FACTOR, "-INF", 0, -INFINITY},
        {ZRN_LISTALL_UDP_WIFI, "0", 0, 0},
        // Symbolic values and key names are spelt exactly on this path; other text is the
        // unexpected-failure code and stores nothing.
        {"zrn_debug_log_level", "TRACE", ZRNE_UNKNOWN_ERROR, 6},
        {ZRN_DEBUG_LOG_LEVEL, "trace", ZRNE_UNKNOWN_ERROR, 6},
        {ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP, "tcp", ZRNE_UNKNOWN_ERROR, 1},
        {ZRN_DEBUG_LOG_LEVEL, "0x10", ZRNE_UNKNOWN_ERROR, 6},
        {ZRN_DEBUG_LOG_LEVEL, " 2", ZRNE_UNKNOWN_ERROR, 6},
        {ZRN_DEBUG_LOG_LEVEL, "2 ", ZRNE_UNKNOWN_ERROR, 6},
        {ZRN_DEBUG_LOG_LEVEL, "", ZRNE_UNKNOWN_ERROR, 6},
        {ZRN_LISTALL_UDP_WIFI, "false", ZRNE_UNKNOWN_ERROR, 1},
        {ZRN_STREAM_PORT, "inf", ZRNE_INVALID_VALUE, 702},
        // "default" is looked up with the exact spelling of the key.
        {"zrn_debug_log_level", "default", ZRNE_INVALID_CONFIG_NAME, 6},
        {ZRN_DEBUG_LOG_LEVEL, "DeFaUlT", 0, 6},
    };
    // The reset uses Upper(c.key) because "default" needs the exact key spelling; with the
    // lower-case keys in the table it would otherwise fail with ZRNE_INVALID_CONFIG_NAME.
    for (const TextCase& c : cases) {
        ASSERT_EQ(ZRN_WriteLibraryConfigStringS(Upper(c.key).c_str(), "default"), 0) << c.key;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ZRN_WriteLibraryConfigStringS(c.key, c.text), c.expectedCode)
            << c.key << " = '" << c.text << "'";
        // Refused text leaves no last-resort line on standard error.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.text;
        // The read matches keys without regard to case, so rows with lower-case keys still read
        // the value as left.
        EXPECT_EQ(Read(c.key), c.expectedRead) << c.key << " = '" << c.text << "'";
    }
}

// Text "nan" is accepted for a real key and read back as NaN, while the numeric NAN rows above are
// refused for integer and boolean keys.
TEST(LibraryConfigurations, NotANumberCanBeStoredInARealKey) {
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_STREAM_SLEEP_FACTOR, "nan"), 0);
    EXPECT_TRUE(std::isnan(Read(ZRN_STREAM_SLEEP_FACTOR)));
}

// The general send/receive timeout fans out to the three per-connection timeouts, and a "default"
// write runs the same fan-out, so all four return to 4000.
TEST(LibraryConfigurations, DefaultRestoresTheValueAndRunsTheCallbacks) {
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_SEND_RECEIVE_TIMEOUT_MS, 100), 0);
    for (const char* key : {ZRN_USB_SEND_RECEIVE_TIMEOUT_MS, ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS,
                            ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS})
        EXPECT_EQ(Read(key), 100) << key;
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_SEND_RECEIVE_TIMEOUT_MS, "default"), 0);
    EXPECT_EQ(Read(ZRN_SEND_RECEIVE_TIMEOUT_MS), 4000);
    for (const char* key : {ZRN_USB_SEND_RECEIVE_TIMEOUT_MS, ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS,
                            ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS})
        EXPECT_EQ(Read(key), 4000) << key;
}

// The TCP open timeout sets only the Ethernet and WiFi open timeouts; USB keeps its 1000.
TEST(LibraryConfigurations, BuiltInCallbacksSetTheDependentKeys) {
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_OPEN_TCP_DEVICE_TIMEOUT_MS, 1500), 0);
    EXPECT_EQ(Read(ZRN_ETHERNET_OPEN_TIMEOUT_MS), 1500);
    EXPECT_EQ(Read(ZRN_WIFI_OPEN_TIMEOUT_MS), 1500);
    EXPECT_EQ(Read(ZRN_USB_OPEN_TIMEOUT_MS), 1000);

    // The mode is put to CALCULATED first, so the later check shows the millisecond write
    // switching it back to MANUAL.
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_STREAM_RECEIVE_TIMEOUT_MODE, "CALCULATED"), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_STREAM_RECEIVE_TIMEOUT_MS, 5000), 0);
    EXPECT_EQ(Read(ZRN_STREAM_RECEIVE_TIMEOUT_MODE), ZRN_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL);
}

// An interval clock type the library cannot use is still stored, and the write reports the
// failure.
TEST(LibraryConfigurations, UnknownIntervalClockFailsButStaysStored) {
    ConfigurationHooksGuard noHooks(true);
    // With no setter installed, 3 gives ZRNE_INVALID_PARAMETER yet stays readable; 2 is accepted.
    EXPECT_EQ(ZRN_WriteLibraryConfigS(ZRN_INTERVAL_CLOCK_TYPE, 3), ZRNE_INVALID_PARAMETER);
    EXPECT_EQ(Read(ZRN_INTERVAL_CLOCK_TYPE), 3);
    EXPECT_EQ(ZRN_WriteLibraryConfigS(ZRN_INTERVAL_CLOCK_TYPE, 2), 0);

    std::vector<int64_t> applied;
    // The setter is installed after the write of 2, so `applied` records only later writes: 1,
    // then 2 from "SYSTEM". 7 throws and is missing.
    ConfigurationFileHooks::InstallIntervalClockTypeSetter([&](int64_t type) {
        if (type == 7) throw ZRNE_INVALID_PARAMETER;
        applied.push_back(type);
    });
    EXPECT_EQ(ZRN_WriteLibraryConfigS(ZRN_INTERVAL_CLOCK_TYPE, 1), 0);
    EXPECT_EQ(ZRN_WriteLibraryConfigS(ZRN_INTERVAL_CLOCK_TYPE, 7), ZRNE_INVALID_PARAMETER);
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_INTERVAL_CLOCK_TYPE, "SYSTEM"), 0);
    EXPECT_EQ(applied, (std::vector<int64_t>{1, 2}));
    // The last successful write ("SYSTEM", which is 2) is what remains.
    EXPECT_EQ(Read(ZRN_INTERVAL_CLOCK_TYPE), 2);
}

// Callbacks stay registered for the life of the process, so the ones below keep what they
// see in shared state and act only on the values these cases write.
template <class T>
std::shared_ptr<std::vector<T>> Seen() {
    // Each test gets its own vector behind a shared_ptr; the lambdas hold copies of that pointer,
    // so the vector outlives the test for callbacks that stay registered.
    return std::make_shared<std::vector<T>>();
}

// Symbolic values go through the callbacks too: a mirrored setting (the log level) must not
// stay behind while the call reports success.
TEST(LibraryConfigurations, RegisteredCallbacksFollowEveryWrite) {
    // Callbacks are registered per key with the parameter type the key is delivered as, and each
    // captures its own record.
    auto config = LibraryConfigurations::GetInstance();
    auto first = Seen<int64_t>(), second = Seen<int64_t>();
    auto flags = Seen<bool>();
    auto reals = Seen<double>();
    config->RegisterCallback(ZRN_DEBUG_LOG_LEVEL, [first](int64_t v) { first->push_back(v); });
    // Registered under the lower-case name and with an int parameter, yet it must see the same
    // sequence as `first`, so registration matches keys without regard to case.
    config->RegisterCallback("zrn_debug_log_level", [second](int v) { second->push_back(v); });
    config->RegisterCallback(ZRN_DEBUG_LOG_SHOULD_INTERPRET_PACKETS,
                             [flags](bool v) { flags->push_back(v); });
    config->RegisterCallback(ZRN_STREAM_SLEEP_FACTOR, [reals](double v) { reals->push_back(v); });

    // The symbolic "ZRN_TRACE" stores 2, so the callbacks see 2, then 4 from the text "4", then 8
    // from the numeric write.
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_DEBUG_LOG_LEVEL, "ZRN_TRACE"), 0);  // symbolic
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_DEBUG_LOG_LEVEL, "4"), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_LEVEL, 8), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_SHOULD_INTERPRET_PACKETS, 0), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_STREAM_SLEEP_FACTOR, 1.5), 0);
    EXPECT_EQ(*first, (std::vector<int64_t>{2, 4, 8}));
    EXPECT_EQ(*second, *first);
    // The boolean key delivers false for the written 0; the real key delivers 1.5 unchanged.
    EXPECT_EQ(*flags, std::vector<bool>{false});
    EXPECT_EQ(*reals, std::vector<double>{1.5});
}

// A callback that throws an int makes the write return that code, but the value is already stored.
TEST(LibraryConfigurations, AFailingCallbackIsReportedAndTheValueKept) {
    LibraryConfigurations::GetInstance()->RegisterCallback(ZRN_AUTO_RECONNECT_WAIT_MS,
                                                           [](int64_t v) {
                                                               // The callback acts only on 750, so it does nothing
                                                               // to other cases that write this key later in the
                                                               // same process.
                                                               if (v == 750)
                                                                   throw ZRNE_INVALID_VALUE;
                                                           });
    EXPECT_EQ(ZRN_WriteLibraryConfigS(ZRN_AUTO_RECONNECT_WAIT_MS, 750), ZRNE_INVALID_VALUE);
    EXPECT_EQ(Read(ZRN_AUTO_RECONNECT_WAIT_MS), 750);
}

// The callback reads the port and writes another key from inside a registry write.
TEST(LibraryConfigurations, CallbacksMayReadAndWriteTheRegistry) {
    // Callbacks run without the registry mutex: a callback that touches the registry must not
    // deadlock.
    auto config = LibraryConfigurations::GetInstance();
    // Acts only on 5, because the callback stays registered for every later write of this key.
    config->RegisterCallback(ZRN_LISTALL_NUM_ATTEMPTS_WIFI, [](int64_t v) {
        if (v != 5) return;
        auto registry = LibraryConfigurations::GetInstance();
        registry->Update(ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET, v + registry->GetInt(ZRN_STREAM_PORT));
    });
    // The port is written explicitly because earlier cases may have left another value; the
    // expected sum is then 5 + 702 = 707.
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_STREAM_PORT, 702), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_LISTALL_NUM_ATTEMPTS_WIFI, 5), 0);
    EXPECT_EQ(Read(ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET), 707);
}

// Library code calls Update directly; the overload that is chosen decides how the value is taken.
TEST(LibraryConfigurations, LibraryCodeUpdatesThroughTheTypedOverloads) {
    auto config = LibraryConfigurations::GetInstance();
    // A C string is text, not a boolean; an int is an integer.
    EXPECT_TRUE(config->Update(ZRN_DEBUG_LOG_LEVEL, "ZRN_WARNING"));
    EXPECT_EQ(config->GetInt(ZRN_DEBUG_LOG_LEVEL), 8);
    EXPECT_TRUE(config->Update(ZRN_DEBUG_LOG_LEVEL, 4));
    EXPECT_EQ(config->GetInt(ZRN_DEBUG_LOG_LEVEL), 4);
    EXPECT_TRUE(config->Update(ZRN_STREAM_AUTO_RECOVERY, false));
    EXPECT_FALSE(config->GetStreamAutoRecovery());
    // Update returns false and does not throw when a boolean is given for an integer key.
    EXPECT_FALSE(config->Update(ZRN_STREAM_PORT, true));  // a boolean fits boolean keys only
    // The overload with an explicit type and a Json::Value also returns true on success.
    EXPECT_TRUE(config->Update(ZRN_STREAM_AUTO_RECOVERY, ConfigTypeBool, Json::Value(true)));
    EXPECT_TRUE(config->GetStreamAutoRecovery());

    ::testing::internal::CaptureStdout();
    // A string-typed update throws the int ZRNE_NOT_IMPLEMENTED and prints one line to standard
    // output, so the output is captured to check that line.
    try {
        config->Update(ZRN_STREAM_PORT, ConfigTypeString, Json::Value("x"));
        ADD_FAILURE() << "string defaults are not implemented";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_NOT_IMPLEMENTED);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ConfigTypeString not implemented\n");
}

// Each pointer argument is checked, including on the version key and the string-key read.
TEST(LibraryConfigurations, NullPointersAreRefused) {
    double value = 0;
    char text[ZRN_CONFIG_STRING_SIZE];
    EXPECT_EQ(ZRN_WriteLibraryConfigS(nullptr, 1), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS(nullptr, "1"), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_STREAM_PORT, nullptr), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_ReadLibraryConfigS(nullptr, &value), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_ReadLibraryConfigS(ZRN_STREAM_PORT, nullptr), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_ReadLibraryConfigS(ZRN_LIBRARY_VERSION, nullptr), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_ReadLibraryConfigStringS(nullptr, text), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_AUTO_IPS_FILE, nullptr), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_LoadConfigurationFile(nullptr), ZRNE_NULL_POINTER);
}

// A 301-character path is stored and read back cut to its first 255 characters.
TEST(LibraryConfigurations, StringValuesAreCutTo255Characters) {
    const std::string longPath = "/" + std::string(300, 'p');
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_AUTO_IPS_FILE, longPath.c_str()), 0);
    // One byte past ZRN_CONFIG_STRING_SIZE holds a marker; if it is unchanged, the read wrote only
    // inside the documented size.
    char text[ZRN_CONFIG_STRING_SIZE + 1];
    text[ZRN_CONFIG_STRING_SIZE] = '#';  // the byte after the documented buffer
    ASSERT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_AUTO_IPS_FILE, text), 0);
    EXPECT_EQ(std::string(text), longPath.substr(0, 255));
    EXPECT_EQ(text[ZRN_CONFIG_STRING_SIZE], '#');
}

// A write under the lower-case key name reaches a string callback registered under the constant.
TEST(LibraryConfigurations, AutoIPsFileWritesReachItsStringCallbacks) {
    auto seen = Seen<std::string>();
    LibraryConfigurations::GetInstance()->RegisterCallback(
        ZRN_AUTO_IPS_FILE, [seen](const std::string& path) { seen->push_back(path); });
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS("zrn_auto_ips_file", "/tmp/a.json"), 0);
    EXPECT_EQ(ReadString(ZRN_AUTO_IPS_FILE), "/tmp/a.json");
    EXPECT_EQ(*seen, std::vector<std::string>{"/tmp/a.json"});
}

// With the hooks removed, the combined constants key stores its path in both halves, and writing
// the error half alone changes only that half.
TEST(LibraryConfigurations, ConstantsFileKeysKeepThePathUntilTheConstantsInstallHooks) {
    ConfigurationHooksGuard noHooks(true);
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_CONSTANTS_FILE, "/c/both.json"), 0);
    EXPECT_EQ(ReadString(ZRN_MODBUS_MAP_CONSTANTS_FILE), "/c/both.json");
    EXPECT_EQ(ReadString(ZRN_ERROR_CONSTANTS_FILE), "/c/both.json");
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_ERROR_CONSTANTS_FILE, "/c/errors.json"), 0);
    EXPECT_EQ(ReadString(ZRN_ERROR_CONSTANTS_FILE), "/c/errors.json");
    EXPECT_EQ(ReadString(ZRN_MODBUS_MAP_CONSTANTS_FILE), "/c/both.json");
}

// Both halves are loaded even when the first throws, and the write returns the first failure (the
// register half's).
TEST(LibraryConfigurations, ConstantsFileLoadsBothHalvesAndReturnsTheFirstFailure) {
    ConfigurationHooksGuard restore;
    std::vector<std::string> calls;
    ConfigurationFileHooks::ConstantsHalf registers, errors;
    registers.load = [&](const std::string& p) {
        calls.push_back("registers " + p);
        throw ZRNE_CONSTANTS_FILE_NOT_FOUND;
    };
    // Only the register half has a fileName hook, so the register-map file reads back as the
    // hook's text and not as the written path.
    registers.fileName = [] { return std::string("from the register half"); };
    errors.load = [&](const std::string& p) {
        calls.push_back("errors " + p);
        throw ZRNE_INVALID_CONSTANTS_FILE;
    };
    ConfigurationFileHooks::InstallRegisterConstants(registers);
    ConfigurationFileHooks::InstallErrorConstants(errors);
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_CONSTANTS_FILE, "/c/x.json"),
              ZRNE_CONSTANTS_FILE_NOT_FOUND);
    EXPECT_EQ(calls, (std::vector<std::string>{"registers /c/x.json", "errors /c/x.json"}));
    // Writing only the error half runs only its loader and returns that loader's code.
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_ERROR_CONSTANTS_FILE, "/c/y.json"),
              ZRNE_INVALID_CONSTANTS_FILE);
    EXPECT_EQ(ReadString(ZRN_MODBUS_MAP_CONSTANTS_FILE), "from the register half");
}

// Address-list files are given to the installed parser, and the parser's results become the stored
// path, status and IP list.
TEST(LibraryConfigurations, AddressFilesGoThroughTheInstalledParser) {
    ConfigurationHooksGuard noHooks(true);
    // Without a parser the path is kept, "default" meaning the library directory's file.
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_SPECIFIC_IPS_FILE, "default"), 0);
    // Read back as the library directory followed by the fixed file name, with no separator added
    // in between.
    EXPECT_EQ(ReadString(ZRN_SPECIFIC_IPS_FILE), zrntest::LibraryDir() + "zrn_specific_ips.config");

    auto config = LibraryConfigurations::GetInstance();
    ConfigurationFileHooks::InstallSpecificIPsParser([&](const std::string& path, std::string& used,
                                                         std::vector<std::string>& ips,
                                                         std::string& status) {
        // Parsed with the registry mutex held, so that a search never sees half a list.
        EXPECT_FALSE(config->GetMutex().try_lock());
        // Throwing here makes the write return this code.
        if (path == "/missing") throw ZRNE_CONFIG_FILE_NOT_FOUND;
        used = path;
        ips = {"10.0.0.1", "10.0.0.2"};
        status = "{\"errorCode\":0}";
    });
    // A write of the special-addresses file goes through the same parser and updates the
    // specific-IPs path, the status key and the IP list.
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_SPECIAL_ADDRESSES_FILE, "/lab.config"), 0);
    EXPECT_EQ(ReadString(ZRN_SPECIFIC_IPS_FILE), "/lab.config");
    EXPECT_EQ(ReadString(ZRN_SPECIAL_ADDRESSES_STATUS), "{\"errorCode\":0}");
    EXPECT_EQ(config->GetSpecificIPs(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_SPECIFIC_IPS_FILE, "/missing"),
              ZRNE_CONFIG_FILE_NOT_FOUND);
    // Removes the parser again so later writes keep the path as given.
    ConfigurationFileHooks::InstallSpecificIPsParser(nullptr);

    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_DEEP_SEARCH_FILE, "/deep.config"), 0);
    EXPECT_EQ(ReadString(ZRN_DEEP_SEARCH_FILE), "/deep.config");
}

struct TimeoutCase {
    int connectionType;
    const char* sendReceiveKey;
    const char* openKey;
};

// Distinct values per key show which key each connection type reads: type 1 reads the USB pair,
// type 3 the Ethernet pair, and 0, 2 and 4 the WiFi pair.
TEST(LibraryConfigurations, TimeoutsFollowTheConnectionType) {
    auto config = LibraryConfigurations::GetInstance();
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_USB_SEND_RECEIVE_TIMEOUT_MS, 11), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, 22), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS, 33), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_USB_OPEN_TIMEOUT_MS, 44), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_ETHERNET_OPEN_TIMEOUT_MS, 55), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_WIFI_OPEN_TIMEOUT_MS, 66), 0);
    const struct {
        int type;
        int64_t sendReceive, open;
    } cases[] = {{0, 33, 66}, {1, 11, 44}, {2, 33, 66}, {3, 22, 55}, {4, 33, 66}};
    for (const auto& c : cases) {
        EXPECT_EQ(config->GetSendReceiveTimeout(c.type), c.sendReceive) << c.type;
        EXPECT_EQ(config->GetOpenTimeout(c.type), c.open) << c.type;
    }
    // Types outside 0 to 4 throw an int; for the open timeout that int is
    // ZRNE_INVALID_CONNECTION_TYPE.
    for (int bad : {-1, 5, 11}) {
        EXPECT_THROW(config->GetSendReceiveTimeout(bad), int);
        try {
            config->GetOpenTimeout(bad);
        } catch (int code) {
            EXPECT_EQ(code, ZRNE_INVALID_CONNECTION_TYPE);
        }
    }
}

// TransactionIDZero always gives 0; TransactionIDUnique advances one shared counter by one per
// call.
TEST(LibraryConfigurations, TransactionIDsAdvanceAndWrap) {
    auto config = LibraryConfigurations::GetInstance();
    EXPECT_EQ(config->GenerateTransactionID(TransactionIDZero), 0);
    uint16_t previous = config->GenerateTransactionID(TransactionIDUnique);
    // 70000 calls go past 65535, where the cast makes 65535 + 1 compare as 0.
    for (int i = 0; i < 70000; ++i) {  // more than one turn of the 16-bit counter
        const uint16_t next = config->GenerateTransactionID(TransactionIDUnique);
        ASSERT_EQ(next, static_cast<uint16_t>(previous + 1));
        previous = next;
    }
}

// Four threads draw 4 * 5000 = 20000 IDs. That is below 65536, so a counter advanced once per call
// never repeats, and the set must hold all 20000.
TEST(LibraryConfigurations, ConcurrentCallersGetDistinctTransactionIDsStress) {
    auto config = LibraryConfigurations::GetInstance();
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::vector<uint16_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                ids[t].push_back(config->GenerateTransactionID(TransactionIDUnique));
                // The updates and conversions interleave registry locking with ID generation;
                // their results are not checked.
                config->Update(ZRN_STREAM_PORT, static_cast<int64_t>(i));
                config->GetAndConvertToDouble(ZRN_STREAM_SLEEP_FACTOR);
            }
        });
    for (auto& th : threads) th.join();
    std::set<uint16_t> all;
    for (const auto& v : ids) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
