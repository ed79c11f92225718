// The configuration registry through the C interface: keys, types, symbolic values,
// "default", validators, callbacks and the string-valued keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "services/LibraryConfigurations.h"
#include "support/TestLibraryDir.h"

namespace {

double Read(const char* key) {
    double value = -12345.0;
    EXPECT_EQ(ZRN_ReadLibraryConfigS(key, &value), 0) << key;
    return value;
}

std::string ReadString(const char* key) {
    char buffer[ZRN_CONFIG_STRING_SIZE];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ZRN_ReadLibraryConfigStringS(key, buffer), 0) << key;
    return buffer;
}

struct DefaultCase {
    const char* key;
    double value;
};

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
    for (const DefaultCase& c : cases) EXPECT_EQ(Read(c.key), c.value) << c.key;
    EXPECT_EQ(Read(ZRN_LIBRARY_VERSION), 1.2304);
}

}  // namespace

namespace {
TEST(LibraryConfigurations, StringKeysReadBackWhatWasWritten) {
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_AUTO_IPS_FILE, "/tmp/x.json"), 0);
    EXPECT_EQ(ReadString(ZRN_AUTO_IPS_FILE), "/tmp/x.json");
}
}  // namespace
