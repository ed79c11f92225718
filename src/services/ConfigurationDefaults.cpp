/*
 * Builds two lookup tables on first use from constant arrays. One holds every configuration key
 * with its type and default; the other holds the symbolic names some keys accept as values. Each
 * table lives in a function-local static initialised by a lambda, so the first caller builds it
 * and later callers share it. Defaults are written compactly as doubles and turned into Json
 * values of the key's type by DefaultValue. Named values carry a small function that makes their
 * Json value.
 */
#include "services/ConfigurationDefaults.h"

#include <cstdint>

#include "CorvaneM.h"

namespace {
// One row per key; `value` is read according to `type`.
struct KeyDefault {
    const char* key;
    ZRN_ConfigType type;
    double value;  // integers and booleans are exact in a double
};

// Short aliases keep each row of the table on one line.
constexpr ZRN_ConfigType I = ConfigTypeInt;
constexpr ZRN_ConfigType R = ConfigTypeReal;
constexpr ZRN_ConfigType B = ConfigTypeBool;

// Row order does not matter, since the rows go into a std::map. If a key appeared twice, emplace
// would keep its first row.
const KeyDefault kDefaults[] = {
    {ZRN_OPEN_TCP_DEVICE_TIMEOUT_MS, I, 1000},
    {ZRN_SEND_RECEIVE_TIMEOUT_MS, I, 4000},
    {ZRN_ALLOWS_AUTO_CONDENSE_ADDRESSES, B, 1},
    {ZRN_ALLOWS_AUTO_MULTIPLE_FEEDBACKS, B, 1},  // stored and settable; nothing reads it
    {ZRN_AUTO_IPS, B, 1},
    {ZRN_AUTO_RECONNECT_STICKY_CONNECTION, B, 1},
    {ZRN_AUTO_RECONNECT_STICKY_SERIAL, B, 1},
    {ZRN_AUTO_RECONNECT_WAIT_MS, I, 500},
    {ZRN_DEBUG_LOG_BUFFER_MAX_SIZE, I, 4000},
    {ZRN_DEBUG_LOG_FILE_MAX_SIZE, I, 50000},
    {ZRN_DEBUG_LOG_LEVEL, I, ZRN_INFO},
    {ZRN_DEBUG_LOG_MODE, I, ZRN_DEBUG_LOG_MODE_NEVER},
    {ZRN_DEBUG_LOG_SHOULD_INTERPRET_PACKETS, B, 1},
    {ZRN_DEBUG_LOG_SLEEP_TIME_MS, I, 20},
    {ZRN_DEEP_SEARCH_ENABLED, B, 1},
    {ZRN_ETHERNET_OPEN_TIMEOUT_MS, I, 1000},
    {ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, I, 2600},
    {ZRN_INTERVAL_CLOCK_TYPE, I, ZRN_INTERVAL_CLOCK_TYPE_STEADY},
    {ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET, I, 2},
    {ZRN_LISTALL_NUM_ATTEMPTS_WIFI, I, 2},
    {ZRN_LISTALL_THREADED_ETHERNET, B, 1},
    {ZRN_LISTALL_THREADED_USB, B, 1},
    {ZRN_LISTALL_THREADED_WIFI, B, 1},
    {ZRN_LISTALL_TIMEOUT_MS_ETHERNET, I, 900},
    {ZRN_LISTALL_TIMEOUT_MS_WIFI, I, 1000},
    {ZRN_LISTALL_UDP_ETHERNET, B, 1},
    {ZRN_LISTALL_UDP_WIFI, B, 1},
    {ZRN_LIMIT_NUM_BYTES_PER_PACKET, I, 2147483647},
    {ZRN_OLD_FIRMWARE_CHECK, B, 1},
    {ZRN_RETRY_ON_TRANSACTION_ID_MISMATCH, B, 1},
    {ZRN_RPC_HEARTBEAT_PORT, I, 50051},
    {ZRN_RPC_ENABLE, B, 1},
    {ZRN_RPC_TIMEOUT_MS, I, 1000},
    {ZRN_SCAN_INADDR_BROADCAST_ENABLED, B, 1},
    {ZRN_STREAM_AIN_BINARY, B, 0},
    {ZRN_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED, B, 0},
    {ZRN_STREAM_AUTO_RECOVERY, B, 1},
    {ZRN_STREAM_BUFFER_MAX_NUM_SECONDS, I, 20},
    {ZRN_STREAM_OUT_BUFFER_MAX_NUM_SECONDS, I, 20},
    {ZRN_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES, I, 16384},
    {ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, I, 10},
    {ZRN_STREAM_CONVERT_AIN14, B, 0},
    {ZRN_STREAM_BYTES_WAIT_INCREMENT, I, 0},
    {ZRN_STREAM_MINIMAL_US_PER_READ, I, 0},
    {ZRN_STREAM_PORT, I, 702},
    {ZRN_STREAM_TCP_RECEIVE_BUFFER_SIZE, I, 0},
    {ZRN_STREAM_RECEIVE_TIMEOUT_MODE, I, ZRN_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED},
    {ZRN_STREAM_RECEIVE_TIMEOUT_MS, I, 20000},
    {ZRN_STREAM_SCANS_RETURN, I, ZRN_STREAM_SCANS_RETURN_ALL},
    {ZRN_STREAM_SLEEP_FACTOR, R, 1.0005},
    {ZRN_STREAM_TRANSFERS_PER_SECOND, I, 25},
    {ZRN_STREAM_THREADS_PRIORITY_MODE, I, 1},
    {ZRN_STREAM_PROCESS_PRIORITY_MODE, I, 1},
    {ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP, B, 1},
    {ZRN_USB_OPEN_TIMEOUT_MS, I, 1000},
    {ZRN_USB_SEND_RECEIVE_TIMEOUT_MS, I, 2600},
    {ZRN_WIFI_OPEN_TIMEOUT_MS, I, 1000},
    {ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS, I, 4000},
    {ZRN_ZERO_LENGTH_ARRAY_MODE, I, ZRN_ZERO_LENGTH_ARRAY_ERROR},
};

// One symbolic value: each non-null entry of `names` becomes the key string, "=", and that name,
// mapped to make().
struct NamedValue {
    const char* key;
    const char* names[2];  // the full name and its short form (none for some)
    Json::Value (*make)();
};

// Templates give each row a plain function pointer. N is widened to Int64, so Json holds it as a
// 64-bit integer.
template <int N>
Json::Value Int() {
    return Json::Value(static_cast<Json::Int64>(N));
}
template <bool V>
Json::Value Bool() {
    return Json::Value(V);
}

// Example: the first row adds two entries, the key followed by "=ZRN_INTERVAL_CLOCK_TYPE_STEADY"
// and by "=STEADY", both mapped to 1. Rows with a null short form add one entry.
const NamedValue kNamedValues[] = {
    {ZRN_INTERVAL_CLOCK_TYPE, {"ZRN_INTERVAL_CLOCK_TYPE_STEADY", "STEADY"}, Int<1>},
    {ZRN_INTERVAL_CLOCK_TYPE, {"ZRN_INTERVAL_CLOCK_TYPE_SYSTEM", "SYSTEM"}, Int<2>},
    {ZRN_DEBUG_LOG_LEVEL, {"ZRN_STREAM_PACKET", "STREAM_PACKET"}, Int<ZRN_STREAM_PACKET>},
    {ZRN_DEBUG_LOG_LEVEL, {"ZRN_TRACE", "TRACE"}, Int<ZRN_TRACE>},
    {ZRN_DEBUG_LOG_LEVEL, {"ZRN_DEBUG", "DEBUG"}, Int<ZRN_DEBUG>},
    {ZRN_DEBUG_LOG_LEVEL, {"ZRN_INFO", "INFO"}, Int<ZRN_INFO>},
    {ZRN_DEBUG_LOG_LEVEL, {"ZRN_PACKET", "PACKET"}, Int<ZRN_PACKET>},
    {ZRN_DEBUG_LOG_LEVEL, {"ZRN_WARNING", "WARNING"}, Int<ZRN_WARNING>},
    {ZRN_DEBUG_LOG_LEVEL, {"ZRN_USER", "USER"}, Int<ZRN_USER>},
    {ZRN_DEBUG_LOG_LEVEL, {"ZRN_ERROR", "ERROR"}, Int<ZRN_ERROR>},
    {ZRN_DEBUG_LOG_LEVEL, {"ZRN_FATAL", "FATAL"}, Int<ZRN_FATAL>},
    {ZRN_DEBUG_LOG_MODE, {"ZRN_DEBUG_LOG_MODE_NEVER", "NEVER"}, Int<1>},
    {ZRN_DEBUG_LOG_MODE, {"ZRN_DEBUG_LOG_MODE_CONTINUOUS", "CONTINUOUS"}, Int<2>},
    {ZRN_DEBUG_LOG_MODE, {"ZRN_DEBUG_LOG_MODE_ON_ERROR", "ON_ERROR"}, Int<3>},
    {ZRN_STREAM_RECEIVE_TIMEOUT_MODE,
     {"ZRN_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED", "CALCULATED"},
     Int<1>},
    {ZRN_STREAM_RECEIVE_TIMEOUT_MODE, {"ZRN_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL", "MANUAL"}, Int<2>},
    {ZRN_STREAM_SCANS_RETURN, {"ZRN_STREAM_SCANS_RETURN_ALL", "ALL"}, Int<1>},
    {ZRN_STREAM_SCANS_RETURN, {"ZRN_STREAM_SCANS_RETURN_ALL_OR_NONE", "ALL_OR_NONE"}, Int<2>},
    {ZRN_STREAM_THREADS_PRIORITY_MODE,
     {"ZRN_STREAM_THREADS_PRIORITY_AUTO_ELEVATED", "STREAM_THREADS_PRIORITY_AUTO_ELEVATED"},
     Int<1>},
    {ZRN_STREAM_PROCESS_PRIORITY_MODE,
     {"ZRN_STREAM_PROCESS_PRIORITY_ELEVATED", "STREAM_PROCESS_PRIORITY_ELEVATED"},
     Int<1>},
    {ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP, {"TCP", nullptr}, Bool<true>},
    {ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP, {"UDP", nullptr}, Bool<false>},
    {ZRN_ZERO_LENGTH_ARRAY_MODE, {"ZRN_ZERO_LENGTH_ARRAY_ERROR", nullptr}, Int<1>},
    {ZRN_ZERO_LENGTH_ARRAY_MODE, {"ZRN_ZERO_LENGTH_ARRAY_IGNORE_OPERATION", nullptr}, Int<2>},
};

// Real rows keep the double as is, and Bool rows read nonzero as true. Every other type is cast to
// a 64-bit integer, truncating toward zero. Examples: 1.0005 stays real, and a B row with 1 gives
// true.
Json::Value DefaultValue(const KeyDefault& d) {
    if (d.type == ConfigTypeReal) return Json::Value(d.value);
    if (d.type == ConfigTypeBool) return Json::Value(d.value != 0.0);
    return Json::Value(static_cast<Json::Int64>(d.value));
}
}  // namespace

const ConfigurationDefaults& BuiltInConfigurationDefaults() {
    // Function-local static initialisation is thread-safe in C++11, so concurrent first calls
    // build the table once.
    static const ConfigurationDefaults table = [] {
        ConfigurationDefaults t;
        for (const KeyDefault& d : kDefaults)
            t.emplace(d.key, std::make_pair(d.type, DefaultValue(d)));
        return t;
    }();
    return table;
}

const ConfigurationNamedValues& BuiltInConfigurationNamedValues() {
    static const ConfigurationNamedValues table = [] {
        ConfigurationNamedValues t;
        for (const NamedValue& n : kNamedValues)
            for (const char* name : n.names)
                if (name) t.emplace(std::string(n.key) + "=" + name, n.make());
        return t;
    }();
    return table;
}
