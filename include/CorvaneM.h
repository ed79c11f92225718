/*
 * CorvaneM.h - the public C interface of the ZRN library (libCorvaneM.so).
 *
 * ZRN finds, opens and drives the K-series data-acquisition instruments (K4, K7, K8) over
 * USB, Ethernet and WiFi: register reads and writes by address or by name, hardware-timed
 * streams, thermocouple conversion, a debug log and process sharing of USB devices.
 *
 * Conventions of every call in this header:
 *  - Every function returns an int error code unless stated otherwise: 0 is success, 201 to
 *    204 are warnings (the operation took place), 1200 and above are errors (ZRNE_* below).
 *    A Modbus exception c from a device becomes 1200 + c; codes a device reports itself
 *    pass through unchanged. ZRN_ErrorToString turns any code into a name and detail.
 *  - No call lets an exception or a signal escape into the caller.
 *  - Values cross the interface as doubles; strings are at most ZRN_STRING_MAX_SIZE - 1
 *    characters; name buffers hold ZRN_MAX_NAME_SIZE bytes.
 *  - Threads: any number of threads may call any function at once unless a family below
 *    says otherwise. Calls on one device handle are serialised by the library.
 *  - Files: the library directory is /usr/local/share/Corvane/ZRN/, or the directory named
 *    by the environment variable ZRN_LIBRARY_DIR when it is set before the first call.
 */
#ifndef CORVANEM_H
#define CORVANEM_H

#if defined(__GNUC__) || defined(__clang__)
#define ZRN_API __attribute__((visibility("default")))
#else
#define ZRN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Sizes
 * ------------------------------------------------------------------------------------- */
#define ZRN_STRING_MAX_SIZE 50         /* bytes of a string register value, with its zero */
#define ZRN_MAX_NAME_SIZE 256          /* bytes of a register or constant name buffer */
#define ZRN_ERROR_STRING_SIZE 256      /* bytes of the ZRN_ErrorToString buffer */
#define ZRN_CONFIG_STRING_SIZE 256     /* bytes of the ZRN_ReadLibraryConfigStringS buffer */

/* ---------------------------------------------------------------------------------------
 * Device types (ZRN_Open's first argument; text forms "K7", "ZRN_dtK7", "7" in ZRN_OpenS)
 * ------------------------------------------------------------------------------------- */
enum {
    ZRN_dtANY = 0,
    ZRN_dtR3 = 3,              /* recognised, not supported */
    ZRN_dtK4 = 4,
    ZRN_dtR6 = 6,              /* recognised, not supported */
    ZRN_dtK7 = 7,
    ZRN_dtK8 = 8,
    ZRN_dtRX9 = 9,             /* recognised, not supported */
    ZRN_dtKSERIES = 84,        /* matches K4, K7 and K8 */
    ZRN_dtTALLY = 200,
    ZRN_dtQRB = 204,
    ZRN_dtAIRNODE_BRIDGE = 1000
};

/* ---------------------------------------------------------------------------------------
 * Connection types (ZRN_Open's second argument; text forms "USB", "ETHERNET_UDP", ...)
 * ------------------------------------------------------------------------------------- */
enum {
    ZRN_ctANY = 0,             /* USB first, then Ethernet, then WiFi, over TCP */
    ZRN_ctUSB = 1,
    ZRN_ctTCP = 2,             /* Ethernet or WiFi */
    ZRN_ctETHERNET = 3,
    ZRN_ctWIFI = 4,
    ZRN_ctNETWORK_UDP = 5,
    ZRN_ctETHERNET_UDP = 6,
    ZRN_ctWIFI_UDP = 7,
    ZRN_ctNETWORK_ANY = 8,
    ZRN_ctETHERNET_ANY = 9,
    ZRN_ctWIFI_ANY = 10,
    ZRN_ctANY_UDP = 11
};
#define ZRN_ctANY_TCP ZRN_ctANY
#define ZRN_ctNETWORK_TCP ZRN_ctTCP
#define ZRN_ctETHERNET_TCP ZRN_ctETHERNET
#define ZRN_ctWIFI_TCP ZRN_ctWIFI

/* Identifiers: "ANY" (first device found), a serial number, an IP address (optionally with
 * ":port"), a device name, or the demo device, which needs no hardware. */
#define ZRN_idANY "ZRN_idANY"
#define ZRN_DEMO_MODE "-2"

/* ---------------------------------------------------------------------------------------
 * Register data types and directions
 * ------------------------------------------------------------------------------------- */
enum {
    ZRN_UINT16 = 0,
    ZRN_UINT32 = 1,
    ZRN_INT32 = 2,
    ZRN_FLOAT32 = 3,
    ZRN_UINT64 = 4,
    ZRN_STRING = 98,
    ZRN_BYTE = 99
};
enum { ZRN_READ = 0, ZRN_WRITE = 1 };

/* ---------------------------------------------------------------------------------------
 * Log levels and modes (see ZRN_Log, ZRN_SetLogLevel, ZRN_SetLogMode)
 * ------------------------------------------------------------------------------------- */
enum {
    ZRN_STREAM_PACKET = 1,
    ZRN_TRACE = 2,
    ZRN_DEBUG = 4,
    ZRN_INFO = 6,
    ZRN_PACKET = 7,
    ZRN_WARNING = 8,
    ZRN_USER = 9,
    ZRN_ERROR = 10,
    ZRN_FATAL = 12
};
enum {
    ZRN_DEBUG_LOG_MODE_NEVER = 1,      /* default: nothing is buffered or written */
    ZRN_DEBUG_LOG_MODE_CONTINUOUS = 2, /* entries are written as they come */
    ZRN_DEBUG_LOG_MODE_ON_ERROR = 3    /* entries are written once an ERROR entry arrives */
};

/* ---------------------------------------------------------------------------------------
 * Stream constants
 * ------------------------------------------------------------------------------------- */
#define ZRN_DUMMY_VALUE -9999.0        /* a stream sample that the device did not deliver */
#define ZRN_MAX_STREAM_OUTS 4          /* stream-out slots per device */

/* ---------------------------------------------------------------------------------------
 * Thermocouple types (ZRN_TCVoltsToTemp)
 * ------------------------------------------------------------------------------------- */
enum {
    ZRN_ttB = 6001,
    ZRN_ttE = 6002,
    ZRN_ttJ = 6003,
    ZRN_ttK = 6004,
    ZRN_ttN = 6005,
    ZRN_ttR = 6006,
    ZRN_ttS = 6007,
    ZRN_ttT = 6008,
    ZRN_ttC = 6009
};

/* ---------------------------------------------------------------------------------------
 * Interval clock types ("ZRN_INTERVAL_CLOCK_TYPE")
 * ------------------------------------------------------------------------------------- */
enum { ZRN_INTERVAL_CLOCK_TYPE_STEADY = 1, ZRN_INTERVAL_CLOCK_TYPE_SYSTEM = 2 };

/* ---------------------------------------------------------------------------------------
 * Configuration keys (ZRN_WriteLibraryConfigS and friends; names match ignoring case).
 * Defaults and effects: docs/configuration.md.
 * ------------------------------------------------------------------------------------- */
#define ZRN_LIBRARY_VERSION "ZRN_LIBRARY_VERSION" /* read only */
#define ZRN_OPEN_TCP_DEVICE_TIMEOUT_MS "ZRN_OPEN_TCP_DEVICE_TIMEOUT_MS"
#define ZRN_SEND_RECEIVE_TIMEOUT_MS "ZRN_SEND_RECEIVE_TIMEOUT_MS"
#define ZRN_ALLOWS_AUTO_CONDENSE_ADDRESSES "ZRN_ALLOWS_AUTO_CONDENSE_ADDRESSES"
#define ZRN_ALLOWS_AUTO_MULTIPLE_FEEDBACKS "ZRN_ALLOWS_AUTO_MULTIPLE_FEEDBACKS"
#define ZRN_AUTO_IPS "ZRN_AUTO_IPS"
#define ZRN_AUTO_RECONNECT_STICKY_CONNECTION "ZRN_AUTO_RECONNECT_STICKY_CONNECTION"
#define ZRN_AUTO_RECONNECT_STICKY_SERIAL "ZRN_AUTO_RECONNECT_STICKY_SERIAL"
#define ZRN_AUTO_RECONNECT_WAIT_MS "ZRN_AUTO_RECONNECT_WAIT_MS"
#define ZRN_DEBUG_LOG_BUFFER_MAX_SIZE "ZRN_DEBUG_LOG_BUFFER_MAX_SIZE"
#define ZRN_DEBUG_LOG_FILE_MAX_SIZE "ZRN_DEBUG_LOG_FILE_MAX_SIZE"
#define ZRN_DEBUG_LOG_LEVEL "ZRN_DEBUG_LOG_LEVEL"
#define ZRN_DEBUG_LOG_MODE "ZRN_DEBUG_LOG_MODE"
#define ZRN_DEBUG_LOG_SHOULD_INTERPRET_PACKETS "ZRN_DEBUG_LOG_SHOULD_INTERPRET_PACKETS"
#define ZRN_DEBUG_LOG_SLEEP_TIME_MS "ZRN_DEBUG_LOG_SLEEP_TIME_MS"
#define ZRN_DEEP_SEARCH_ENABLED "ZRN_DEEP_SEARCH_ENABLED"
#define ZRN_ETHERNET_OPEN_TIMEOUT_MS "ZRN_ETHERNET_OPEN_TIMEOUT_MS"
#define ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS "ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS"
#define ZRN_INTERVAL_CLOCK_TYPE "ZRN_INTERVAL_CLOCK_TYPE"
#define ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET "ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET"
#define ZRN_LISTALL_NUM_ATTEMPTS_WIFI "ZRN_LISTALL_NUM_ATTEMPTS_WIFI"
#define ZRN_LISTALL_THREADED_ETHERNET "ZRN_LISTALL_THREADED_ETHERNET"
#define ZRN_LISTALL_THREADED_USB "ZRN_LISTALL_THREADED_USB"
#define ZRN_LISTALL_THREADED_WIFI "ZRN_LISTALL_THREADED_WIFI"
#define ZRN_LISTALL_TIMEOUT_MS_ETHERNET "ZRN_LISTALL_TIMEOUT_MS_ETHERNET"
#define ZRN_LISTALL_TIMEOUT_MS_WIFI "ZRN_LISTALL_TIMEOUT_MS_WIFI"
#define ZRN_LISTALL_UDP_ETHERNET "ZRN_LISTALL_UDP_ETHERNET"
#define ZRN_LISTALL_UDP_WIFI "ZRN_LISTALL_UDP_WIFI"
#define ZRN_LIMIT_NUM_BYTES_PER_PACKET "ZRN_LIMIT_NUM_BYTES_PER_PACKET"
#define ZRN_OLD_FIRMWARE_CHECK "ZRN_OLD_FIRMWARE_CHECK"
#define ZRN_RETRY_ON_TRANSACTION_ID_MISMATCH "ZRN_RETRY_ON_TRANSACTION_ID_MISMATCH"
#define ZRN_RPC_HEARTBEAT_PORT "ZRN_RPC_HEARTBEAT_PORT"
#define ZRN_RPC_ENABLE "ZRN_RPC_ENABLE"
#define ZRN_RPC_TIMEOUT_MS "ZRN_RPC_TIMEOUT_MS"
#define ZRN_SCAN_INADDR_BROADCAST_ENABLED "ZRN_SCAN_INADDR_BROADCAST_ENABLED"
#define ZRN_STREAM_AIN_BINARY "ZRN_STREAM_AIN_BINARY"
#define ZRN_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED \
    "ZRN_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED"
#define ZRN_STREAM_AUTO_RECOVERY "ZRN_STREAM_AUTO_RECOVERY"
#define ZRN_STREAM_BUFFER_MAX_NUM_SECONDS "ZRN_STREAM_BUFFER_MAX_NUM_SECONDS"
#define ZRN_STREAM_OUT_BUFFER_MAX_NUM_SECONDS "ZRN_STREAM_OUT_BUFFER_MAX_NUM_SECONDS"
#define ZRN_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES \
    "ZRN_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES"
#define ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS "ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS"
#define ZRN_STREAM_CONVERT_AIN14 "ZRN_STREAM_CONVERT_AIN14"
#define ZRN_STREAM_BYTES_WAIT_INCREMENT "ZRN_STREAM_BYTES_WAIT_INCREMENT"
#define ZRN_STREAM_MINIMAL_US_PER_READ "ZRN_STREAM_MINIMAL_US_PER_READ"
#define ZRN_STREAM_PORT "ZRN_STREAM_PORT"
#define ZRN_STREAM_TCP_RECEIVE_BUFFER_SIZE "ZRN_STREAM_TCP_RECEIVE_BUFFER_SIZE"
#define ZRN_STREAM_RECEIVE_TIMEOUT_MODE "ZRN_STREAM_RECEIVE_TIMEOUT_MODE"
#define ZRN_STREAM_RECEIVE_TIMEOUT_MS "ZRN_STREAM_RECEIVE_TIMEOUT_MS"
#define ZRN_STREAM_SCANS_RETURN "ZRN_STREAM_SCANS_RETURN"
#define ZRN_STREAM_SLEEP_FACTOR "ZRN_STREAM_SLEEP_FACTOR"
#define ZRN_STREAM_TRANSFERS_PER_SECOND "ZRN_STREAM_TRANSFERS_PER_SECOND"
#define ZRN_STREAM_THREADS_PRIORITY_MODE "ZRN_STREAM_THREADS_PRIORITY_MODE"
#define ZRN_STREAM_PROCESS_PRIORITY_MODE "ZRN_STREAM_PROCESS_PRIORITY_MODE"
#define ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP "ZRN_USE_TCP_INIT_FOR_K7_WIFI_TCP"
#define ZRN_USB_OPEN_TIMEOUT_MS "ZRN_USB_OPEN_TIMEOUT_MS"
#define ZRN_USB_SEND_RECEIVE_TIMEOUT_MS "ZRN_USB_SEND_RECEIVE_TIMEOUT_MS"
#define ZRN_WIFI_OPEN_TIMEOUT_MS "ZRN_WIFI_OPEN_TIMEOUT_MS"
#define ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS "ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS"
#define ZRN_ZERO_LENGTH_ARRAY_MODE "ZRN_ZERO_LENGTH_ARRAY_MODE"
/* String-valued keys (ZRN_WriteLibraryConfigStringS / ZRN_ReadLibraryConfigStringS) */
#define ZRN_CONSTANTS_FILE "ZRN_CONSTANTS_FILE"
#define ZRN_MODBUS_MAP_CONSTANTS_FILE "ZRN_MODBUS_MAP_CONSTANTS_FILE"
#define ZRN_ERROR_CONSTANTS_FILE "ZRN_ERROR_CONSTANTS_FILE"
#define ZRN_DEBUG_LOG_FILE "ZRN_DEBUG_LOG_FILE"
#define ZRN_SPECIFIC_IPS_FILE "ZRN_SPECIFIC_IPS_FILE"
#define ZRN_SPECIAL_ADDRESSES_FILE "ZRN_SPECIAL_ADDRESSES_FILE"
#define ZRN_SPECIAL_ADDRESSES_STATUS "ZRN_SPECIAL_ADDRESSES_STATUS"
#define ZRN_DEEP_SEARCH_FILE "ZRN_DEEP_SEARCH_FILE"
#define ZRN_AUTO_IPS_FILE "ZRN_AUTO_IPS_FILE"

/* Symbolic values of some keys */
enum { ZRN_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED = 1, ZRN_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL = 2 };
enum { ZRN_STREAM_SCANS_RETURN_ALL = 1, ZRN_STREAM_SCANS_RETURN_ALL_OR_NONE = 2 };
enum { ZRN_ZERO_LENGTH_ARRAY_ERROR = 1, ZRN_ZERO_LENGTH_ARRAY_IGNORE_OPERATION = 2 };

/* ---------------------------------------------------------------------------------------
 * Error codes. The same names are in the "errors" array of zrn_constants.json, from which
 * ZRN_ErrorToString takes them.
 * ------------------------------------------------------------------------------------- */
#define ZRNE_NOERROR 0
/* warnings: the operation took place */
#define ZRNE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE 201
#define ZRNE_DEBUG_LOG_FAILURE 202
#define ZRNE_USING_DEFAULT_CALIBRATION 203
#define ZRNE_DEBUG_LOG_FILE_NOT_OPEN 204
/* Modbus exceptions answered by the device: 1200 + exception code */
#define ZRNE_MBE1_ILLEGAL_FUNCTION 1201
#define ZRNE_MBE2_ILLEGAL_DATA_ADDRESS 1202
#define ZRNE_MBE3_ILLEGAL_DATA_VALUE 1203
#define ZRNE_MBE4_SLAVE_DEVICE_FAILURE 1204
#define ZRNE_MBE5_ACKNOWLEDGE 1205
#define ZRNE_MBE6_SLAVE_DEVICE_BUSY 1206
#define ZRNE_MBE7_NEGATIVE_ACKNOWLEDGE 1207
#define ZRNE_MBE8_MEMORY_PARITY_ERROR 1208
#define ZRNE_MBE9_UNDEFINED 1209
#define ZRNE_MBE10_GATEWAY_PATH_UNAVAILABLE 1210
#define ZRNE_MBE11_GATEWAY_TARGET_NO_RESPONSE 1211
/* library errors */
#define ZRNE_UNKNOWN_ERROR 1221
#define ZRNE_INVALID_DEVICE_TYPE 1222
#define ZRNE_INVALID_HANDLE_MODE 1223
#define ZRNE_INVALID_HANDLE 1224
#define ZRNE_NO_STREAM_MANAGER 1225
#define ZRNE_DEVICE_NOT_FOUND 1227
#define ZRNE_STREAM_OUT_SLOT_NOT_APERIODIC 1228
#define ZRNE_DEVICE_ALREADY_OPEN 1229
#define ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS 1230
#define ZRNE_CONNECTION_TIMEOUT 1231
#define ZRNE_INVALID_STREAM_OUT_INDEX 1232
#define ZRNE_SOCKET_ERROR 1233
#define ZRNE_STREAM_OUT_RATE_MISMATCH 1234
#define ZRNE_USB_FAILURE 1236
#define ZRNE_RECONNECT_FAILED 1239
#define ZRNE_DEVICE_YIELDED 1240
#define ZRNE_USB_INIT_FAILURE 1241
#define ZRNE_STREAM_FLUSH_TIMEOUT 1242
#define ZRNE_R3_NOT_SUPPORTED_BY_ZRN 1243
#define ZRNE_R6_NOT_SUPPORTED_BY_ZRN 1246
#define ZRNE_RX9NOT_SUPPORTED_BY_ZRN 1249
#define ZRNE_INVALID_ADDRESS 1250
#define ZRNE_INVALID_CONNECTION_TYPE 1251
#define ZRNE_INVALID_DIRECTION 1252
#define ZRNE_INVALID_FUNCTION 1253
#define ZRNE_INVALID_NUM_REGISTERS 1254
#define ZRNE_INVALID_PARAMETER 1255
#define ZRNE_INVALID_PROTOCOL_ID 1256
#define ZRNE_INVALID_TRANSACTION_ID 1257
#define ZRNE_STREAM_OUT_QUEUE_OVERFLOW 1258
#define ZRNE_UNKNOWN_VALUE_TYPE 1259
#define ZRNE_MEMORY_ALLOCATION_FAILURE 1260
#define ZRNE_NO_COMMAND_BYTES_SENT 1261
#define ZRNE_INCORRECT_NUM_COMMAND_BYTES_SENT 1262
#define ZRNE_NO_RESPONSE_BYTES_RECEIVED 1263
#define ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED 1264
#define ZRNE_MIXED_FORMAT_IP_ADDRESS 1265
#define ZRNE_NOT_IMPLEMENTED 1267
#define ZRNE_INVALID_INDEX 1268
#define ZRNE_INVALID_LENGTH 1269
#define ZRNE_ERROR_BIT_SET 1270
#define ZRNE_INVALID_MAXBYTESPERMBFB 1271
#define ZRNE_NULL_POINTER 1272
#define ZRNE_NULL_OBJECT 1273
#define ZRNE_RESERVED_NAME 1274
#define ZRNE_UNPARSABLE_DEVICE_TYPE 1275
#define ZRNE_UNPARSABLE_CONNECTION_TYPE 1276
#define ZRNE_UNPARSABLE_IDENTIFIER 1277
#define ZRNE_PACKET_SIZE_TOO_LARGE 1278
#define ZRNE_TRANSACTION_ID_ERR 1279
#define ZRNE_PROTOCOL_ID_ERR 1280
#define ZRNE_LENGTH_ERR 1281
#define ZRNE_UNIT_ID_ERR 1282
#define ZRNE_FUNCTION_ERR 1283
#define ZRNE_STARTING_REG_ERR 1284
#define ZRNE_NUM_REGS_ERR 1285
#define ZRNE_NUM_BYTES_ERR 1286
#define ZRNE_CONFIG_FILE_NOT_FOUND 1289
#define ZRNE_CONFIG_PARSING_ERROR 1290
#define ZRNE_INVALID_NUM_VALUES 1291
#define ZRNE_CONSTANTS_FILE_NOT_FOUND 1292
#define ZRNE_INVALID_CONSTANTS_FILE 1293
#define ZRNE_INVALID_NAME 1294
#define ZRNE_OVERSPECIFIED_PORT 1296
#define ZRNE_INTENT_NOT_READY 1297
#define ZRNE_ATTR_LOAD_COMM_FAILURE 1298
#define ZRNE_INVALID_CONFIG_NAME 1299
#define ZRNE_ERROR_RETRIEVAL_FAILURE 1300
#define ZRNE_STREAM_BUFFER_FULL 1301
#define ZRNE_COULD_NOT_START_STREAM 1302
#define ZRNE_STREAM_STOPPING 1303
#define ZRNE_INVALID_VALUE 1305
#define ZRNE_SYNCHRONIZATION_TIMEOUT 1306
#define ZRNE_OLD_FIRMWARE 1307
#define ZRNE_CANNOT_READ_OUT_ONLY_STREAM 1308
#define ZRNE_NO_SCANS_RETURNED 1309
#define ZRNE_TEMPERATURE_OUT_OF_RANGE 1310
#define ZRNE_VOLTAGE_OUT_OF_RANGE 1311
#define ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE 1312
#define ZRNE_INVALID_INFO_HANDLE 1313
#define ZRNE_NO_DEVICES_FOUND 1314
#define ZRNE_AUTO_IPS_FILE_NOT_FOUND 1316
#define ZRNE_AUTO_IPS_FILE_INVALID 1317
#define ZRNE_INVALID_INTERVAL_HANDLE 1318
#define ZRNE_NAMED_MUTEX_PERMISSION_DENIED 1319
#define ZRNE_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED 1320
/* codes a K-series device reports itself (passed through unchanged); named here because
 * stream reads return them */
#define ZRNE_STREAM_NOT_RUNNING 2620          /* stream stop while no stream runs */
#define ZRNE_STREAM_DATA_CONTINUES 2940       /* not an error: data continues */
#define ZRNE_STREAM_AUTO_RECOVERY_END 2941    /* the device skipped scans; they read -9999.0 */
#define ZRNE_STREAM_BURST_COMPLETE 2944       /* the last scans of a burst were read */

/* =======================================================================================
 * Opening devices and handles. Thread-safe: any thread may open, close and query at any
 * time. A handle closed by one thread stays valid for calls already running on it, which
 * complete or fail with a code; afterwards every call with that handle returns 1224.
 * ===================================================================================== */

/* Opens a device and writes its handle. DeviceType: ZRN_dt*; ConnectionType: ZRN_ct*;
 * Identifier: "ANY" (ZRN_idANY), a serial number, an IP address (optionally ":port"), a device
 * name, or ZRN_DEMO_MODE / "ZRN_DEMO_MODE" for the software demo device (needs no hardware:
 * writes are accepted and discarded, every read gives 0). Handles start at 1 and are not
 * reused while the process runs. A device already open in this process that matches is
 * returned again (same handle). An IP address is opened over TCP (port 502 unless given)
 * without any broadcast; the connect waits at most ZRN_ETHERNET_OPEN_TIMEOUT_MS (WiFi:
 * ZRN_WIFI_OPEN_TIMEOUT_MS) per attempt, ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET attempts.
 * Returns 1222 (bad device type), 1251 (bad connection type), 1277 (unparsable identifier),
 * 1274 ("localhost"), 1296 (":port" with ZRN_ctANY), 1227 or 1314 (nothing found: also when
 * the address refused or did not answer the connect; the log tells which), 1298 (a device
 * answered but its identity could not be read), 1272 for a null Handle. */
ZRN_API int ZRN_Open(int DeviceType, int ConnectionType, const char* Identifier, int* Handle);

/* As ZRN_Open with text forms: DeviceType "K7", "ZRN_dtK7", "7", "ANY"...; ConnectionType
 * "USB", "ETHERNET", "ETH_UDP", "ZRN_ctWIFI"...; null or empty texts mean ANY.
 * Returns 1275 / 1276 for unrecognised type texts. */
ZRN_API int ZRN_OpenS(const char* DeviceType, const char* ConnectionType,
                      const char* Identifier, int* Handle);

/* What an open handle is: device type (ZRN_dt*; -4 for the demo device), public connection
 * type, serial number, IPv4 address in host byte order (0 for USB), port (the pipe for USB)
 * and the largest number of bytes one request packet may carry. Any output may be null. */
ZRN_API int ZRN_GetHandleInfo(int Handle, int* DeviceType, int* ConnectionType,
                              int* SerialNumber, int* IPAddress, int* Port, int* MaxBytesPerMB);

/* Opens every device of a device type and connection type that can be found (up to 128),
 * including those already open in this process, and writes their handles to aHandles (room
 * for 128). NumErrors (optional) receives the number of failures met; when both InfoHandle
 * and Info are given they receive a JSON report ("exceptions", "specificIPs",
 * "networkInterfaces", "returnedDevices"), valid until ZRN_CleanInfo(*InfoHandle).
 * Searches USB and the local network (broadcast discovery unless
 * ZRN_SCAN_INADDR_BROADCAST_ENABLED is off). Returns 1272 for a null NumOpened or aHandles. */
ZRN_API int Internal_ZRN_OpenAll(int DeviceType, int ConnectionType, int* NumOpened,
                                 int* aHandles, int* NumErrors, int* InfoHandle,
                                 const char** Info);

/* Listing. Reports every device that matches DeviceType and ConnectionType (ZRN_Open's
 * codes, identifier ANY) on USB and the local network, found by enumeration and by a UDP
 * broadcast of a product-ID request (port 52362 for Ethernet, 502 for WiFi) on every IPv4
 * interface. Devices already open in this process are reported through their open link;
 * devices found are not opened for the caller (their links close before the call returns).
 * Each output array is optional (null is skipped) and indexed by the device's position:
 * device type; connection type as 1 USB, 3 Ethernet, 4 WiFi; serial number; IPv4 address in
 * host byte order (0 for USB). NumFound is required (1272). Nothing found is a success with
 * 0; when nothing could be listed and something failed, the most telling failure is
 * returned. The call takes about ZRN_LISTALL_NUM_ATTEMPTS_* times the listen window
 * ZRN_LISTALL_TIMEOUT_MS_*: never call it on a network where broadcasts are unwelcome. */
#define ZRN_LIST_ALL_SIZE 128
/* Up to ZRN_LIST_ALL_SIZE devices: every array given must have room for that many. */
ZRN_API int ZRN_ListAll(int DeviceType, int ConnectionType, int* NumFound, int* aDeviceTypes,
                        int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses);
/* As ZRN_ListAll with the text forms of ZRN_OpenS. */
ZRN_API int ZRN_ListAllS(const char* DeviceType, const char* ConnectionType, int* NumFound,
                         int* aDeviceTypes, int* aConnectionTypes, int* aSerialNumbers,
                         int* aIPAddresses);
/* As ZRN_ListAll for up to MaxNumFound devices (0 to ZRN_LIST_ALL_SIZE), also reading from
 * each device NumAddresses registers: aNumRegs[i] 16-bit registers at aAddresses[i]. The raw
 * big-endian bytes of device i are at aBytes + i * (2 * sum of aNumRegs), in address order,
 * so aBytes needs MaxNumFound times that. A device whose read fails is left out (the next
 * takes its position). Returns 1272 for a null NumFound, or a null aAddresses, aNumRegs or
 * aBytes when NumAddresses > 0; 1255 for a negative NumAddresses or a MaxNumFound outside
 * 0 to ZRN_LIST_ALL_SIZE; 1254 for a register count below 1. */
ZRN_API int ZRN_ListAllExtended(int DeviceType, int ConnectionType, int NumAddresses,
                                const int* aAddresses, const int* aNumRegs, int MaxNumFound,
                                int* NumFound, int* aDeviceTypes, int* aConnectionTypes,
                                int* aSerialNumbers, int* aIPAddresses, unsigned char* aBytes);

/* Address files: the specific-IPs file (ZRN_SPECIFIC_IPS_FILE; one IPv4 address per line,
 * tried by every network search) and the deep-search file (ZRN_DEEP_SEARCH_FILE; lines such as
 * 10.0.0.1-20 // comment, tried after a search by serial number or name found nothing). Lines
 * starting with // are comments; white space is ignored anywhere. Each call writes the status
 * report of the last load of its file, a one-line JSON object {"errorCode", "IPs",
 * "invalidIPs", "filePath", "message"} valid until ZRN_CleanInfo(*InfoHandle), and returns its
 * "errorCode": 0, 1290 when some lines were invalid (they are listed under "invalidIPs"), or
 * 1289 when the file could not be opened (or none was loaded yet: the default files are
 * loaded only with the start-up file). Returns 1272 for a null pointer. */
ZRN_API int ZRN_GetSpecificIPsInfo(int* InfoHandle, const char** Info);
ZRN_API int ZRN_GetDeepSearchInfo(int* InfoHandle, const char** Info);

/* Closes one device: stops its stream, closes its transport and forgets the handle.
 * Returns 1224 for a handle that is not open (also when closed twice). */
ZRN_API int ZRN_Close(int Handle);

/* Closes every open device. Returns 0 when nothing was open; when closing one device failed,
 * all others are still closed and that failure is returned. */
ZRN_API int ZRN_CloseAll(void);

/* Writes an info handle and a text {"handles":[...]} (ascending, followed by a line feed)
 * listing the open handles. The text stays valid until ZRN_CleanInfo(*InfoHandle). */
ZRN_API int Internal_ZRN_GetHandles(int* InfoHandle, const char** Info);

/* Mode 1: normal; mode 3: the device may be handed to another process that asks for it.
 * Returns 1255 for any other mode. */
ZRN_API int Internal_ZRN_SetOpenMode(int Handle, int Mode);

/* Writes an info handle and a one-line JSON text describing the library instances of this
 * computer that coordinate through ZRN_RPC_ENABLE, as this process's table has them:
 * {"enabled":bool,"running":bool,"anchor":bool,"processId":N,"processes":[{"processId":N,
 * "processName":TEXT,"mumblePort":N},...]}, followed by a line feed. When coordination is
 * enabled and not yet running, it is started first (as the first search would). A follower's
 * table is the anchor's last reply; the anchor's holds those that heartbeat it. Null
 * arguments return 1272. The text stays valid until ZRN_CleanInfo(*InfoHandle). */
ZRN_API int Internal_ZRN_GetProcesses(int* InfoHandle, const char** Info);

/* Reconnection. A device whose link drops keeps its handle: every later call first tries to
 * restore the link; when that fails at once the call returns 1239 (1240 for a device handed
 * to another process) and a library thread keeps trying, every ZRN_AUTO_RECONNECT_WAIT_MS,
 * first at the old address or USB position, then by searching for the device afresh (a
 * broadcast on the network, as ZRN_ListAll does; not when ZRN_SCAN_INADDR_BROADCAST_ENABLED
 * is off). ZRN_AUTO_RECONNECT_STICKY_SERIAL lets only the same serial number take the handle
 * over, ZRN_AUTO_RECONNECT_STICKY_CONNECTION only the same connection type. Closing the handle
 * stops the attempts.
 * The callback is called with the handle once the link is back after a call has seen it
 * fail, on the thread that restored it (the caller's or the library's); a null Callback
 * removes it. The callback may call the library, close its device included; it should
 * return soon: other devices wait for the thread that runs it. Returns 1224 for an unknown
 * handle. */
ZRN_API int ZRN_RegisterDeviceReconnectCallback(int Handle, void (*Callback)(int));

/* Frees the text behind an info handle. Handle 0 does nothing; an unknown or already
 * cleaned handle returns 1313. */
ZRN_API int ZRN_CleanInfo(int InfoHandle);

/* =======================================================================================
 * Register access. Thread-safe: several threads may call on the same handle; the library
 * runs one request per device at a time, so the frames of one call are never interleaved
 * with another call's. A chunked array call is not atomic: other requests may run between
 * its chunks. Unknown or closed handles return 1224.
 * Argument checks come before the device is used: 1272 null pointer, 1255 count below 1,
 * 1312 STRING or BYTE where a numeric type is needed, 1259 unknown type, 1269 string longer
 * than 49 characters.
 * ===================================================================================== */

/* One value of a numeric type (ZRN_UINT16, ZRN_UINT32, ZRN_INT32, ZRN_FLOAT32) at an
 * address. ZRN_STRING and ZRN_BYTE return 1312; other types (ZRN_UINT64 included) 1259. */
ZRN_API int ZRN_eReadAddress(int Handle, int Address, int Type, double* Value);
ZRN_API int ZRN_eWriteAddress(int Handle, int Address, int Type, double Value);

/* NumValues consecutive values of one numeric type starting at Address (value i at
 * Address + i * registers per value). NumValues below 1 returns 1255. */
ZRN_API int ZRN_ReadValues(int Handle, int Address, int Type, int NumValues, double* aValues);
ZRN_API int ZRN_WriteValues(int Handle, int Address, int Type, int NumValues, double* aValues);

/* Several frames in one request (packed into as few Feedback packets as fit): per frame an
 * address, a type, a direction (ZRN_READ / ZRN_WRITE) and a value count; aValues holds all
 * frames' values one after the other (read frames' entries are filled in, write frames'
 * entries are sent). *ErrorAddress receives the address a device names when it refuses the
 * request. Returns 1224 for the handle first, then 1272 for a null pointer, 1255 for
 * NumFrames below 1, 1291 / 1252 / 1259 for a frame with no values, a bad direction or an
 * unknown type. The caller's arrays are never modified, except read values. */
ZRN_API int ZRN_eAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                           const int* aWrites, int* aNumValues, double* aValues,
                           int* ErrorAddress);
/* ZRN_eAddresses with one value per frame, all reads or all writes. */
ZRN_API int ZRN_eReadAddresses(int Handle, int NumFrames, const int* aAddresses,
                               const int* aTypes, double* aValues, int* ErrorAddress);
ZRN_API int ZRN_eWriteAddresses(int Handle, int NumFrames, const int* aAddresses,
                                const int* aTypes, const double* aValues, int* ErrorAddress);

/* NumValues values of one type at one address, split into as many packets as the device's
 * packet size needs: a buffer register takes every chunk at the same address, other
 * registers continue at the next address. NumValues below 1 returns 1255; values that would
 * run past register 65535 (other than at a buffer register) return 1291 before anything is
 * sent. */
ZRN_API int ZRN_eReadAddressArray(int Handle, int Address, int Type, int NumValues,
                                  double* aValues, int* ErrorAddress);
ZRN_API int ZRN_eWriteAddressArray(int Handle, int Address, int Type, int NumValues,
                                   const double* aValues, int* ErrorAddress);

/* Arrays of bytes (type ZRN_BYTE). After a failed read, aBytes holds nothing meaningful.
 * NumBytes below 1 returns 1255; the same range rule as the value arrays applies. */
ZRN_API int ZRN_eReadAddressByteArray(int Handle, int Address, int NumBytes, char* aBytes,
                                      int* ErrorAddress);
ZRN_API int ZRN_eWriteAddressByteArray(int Handle, int Address, int NumBytes,
                                       const char* aBytes, int* ErrorAddress);

/* String registers: String holds ZRN_STRING_MAX_SIZE (50) bytes, at most 49 characters and
 * a terminating zero. A longer string to write returns 1269 (its log line names the limit of
 * 49 characters). ZRN_STRING_MAX_SIZE counts the bytes of the buffer, not the characters, so
 * that a buffer declared as char s[ZRN_STRING_MAX_SIZE] always holds what a read writes:
 * exactly ZRN_STRING_MAX_SIZE bytes, the last one zero. */
ZRN_API int ZRN_eReadAddressString(int Handle, int Address, char* String);
ZRN_API int ZRN_eWriteAddressString(int Handle, int Address, const char* String);

/* =======================================================================================
 * Raw packets. These two calls touch no device: any number of threads may call them at once.
 * A Feedback packet (Modbus function 76) packs register reads and writes ("frames") into
 * one request; its response carries the read frames' data in frame order.
 * ===================================================================================== */

/* Builds a Feedback command into aMBFBCommand from NumFrames frames: aAddresses, aDataTypes
 * (ZRN_UINT16 ... ZRN_BYTE), aWrites (ZRN_READ or ZRN_WRITE) and aNumValues per frame;
 * aValues holds the values of all frames one after the other (write frames' values are
 * encoded; read frames' entries are skipped). The transaction identifier is 0 and the unit
 * identifier 1. The command holds at most MaxBytesPerMBFB bytes, and so does the response
 * it asks for (0 means 62); aMBFBCommand must hold that many bytes.
 * Returns 0 when every frame fits; ZRNE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE (201, a warning)
 * when only the first *NumFrames frames fit (*NumFrames is updated; the command holds those);
 * 1271 for a maximum below 12; 1272 for a null pointer; 1255 when *NumFrames is below 1;
 * 1291, 1252, 1259 for a frame with no values, a bad direction or an unknown type. */
ZRN_API int ZRN_AddressesToMBFB(int MaxBytesPerMBFB, const int* aAddresses, const int* aDataTypes,
                                const int* aWrites, int* aNumValues, const double* aValues,
                                int* NumFrames, unsigned char* aMBFBCommand);

/* Decodes a Feedback response (aMBFBResponse, which holds 6 + its length field bytes) into
 * aValues, for the frames that produced it (same arrays as ZRN_AddressesToMBFB): each read
 * frame's values are stored in its entries of aValues; write frames' entries are left as
 * they were. Returns 0; 1272 for a null pointer; 1255 when NumFrames is below 1; 1253 when
 * the response is not function 76; 1268 (nothing stored) when the response holds fewer
 * data bytes than the read frames need. */
ZRN_API int ZRN_UpdateValues(unsigned char* aMBFBResponse, int* aDataTypes, int* aWrites,
                             int* aNumValues, int NumFrames, double* aValues);

/* The same calls by register name (as in zrn_constants.json, e.g. "AIN0", "DAC0"): each
 * name is resolved to its address and type first; an unknown name returns 1294, whose
 * ZRN_ErrorToString text names it. The name's own type is used (the byte-array calls use
 * ZRN_BYTE whatever it is; the string calls return 1312 for a register that is not a
 * string). */
ZRN_API int ZRN_eReadName(int Handle, const char* Name, double* Value);
ZRN_API int ZRN_eWriteName(int Handle, const char* Name, double Value);
ZRN_API int ZRN_eNames(int Handle, int NumFrames, const char** aNames, const int* aWrites,
                       int* aNumValues, double* aValues, int* ErrorAddress);
ZRN_API int ZRN_eReadNames(int Handle, int NumFrames, const char** aNames, double* aValues,
                           int* ErrorAddress);
ZRN_API int ZRN_eWriteNames(int Handle, int NumFrames, const char** aNames,
                            const double* aValues, int* ErrorAddress);
ZRN_API int ZRN_eReadNameArray(int Handle, const char* Name, int NumValues, double* aValues,
                               int* ErrorAddress);
ZRN_API int ZRN_eWriteNameArray(int Handle, const char* Name, int NumValues,
                                const double* aValues, int* ErrorAddress);
ZRN_API int ZRN_eReadNameByteArray(int Handle, const char* Name, int NumBytes, char* aBytes,
                                   int* ErrorAddress);
ZRN_API int ZRN_eWriteNameByteArray(int Handle, const char* Name, int NumBytes,
                                    const char* aBytes, int* ErrorAddress);
ZRN_API int ZRN_eReadNameString(int Handle, const char* Name, char* String);
ZRN_API int ZRN_eWriteNameString(int Handle, const char* Name, const char* String);

/* =======================================================================================
 * Streams in: the device scans a list of addresses at a hardware-timed rate and pushes the
 * samples (over its own TCP connection; a WiFi device is polled instead). Analog inputs
 * below address 1000 are converted to volts with the device's calibration; other addresses
 * arrive as raw 16-bit words. A missing sample reads ZRN_DUMMY_VALUE (-9999.0).
 * ===================================================================================== */

/* Configures and starts a stream. ScanRate is in/out: the requested rate in Hz, then the
 * rate the device really uses. The first address of the list that delivers data must be
 * one that can never read 0xFFFF (an analog input, or the core timer registers), else 1320.
 * Returns 0; 203 (a warning: the stream runs) when the device's calibration constants could
 * not be used and nominal constants convert the samples; 1272 for a null pointer; 1255 when
 * ScansPerRead or NumAddresses is below 1. Starting again replaces a running stream. */
ZRN_API int ZRN_eStreamStart(int Handle, int ScansPerRead, int NumAddresses,
                             const int* aScanList, double* ScanRate);
/* Waits for ScansPerRead whole scans and copies them to aData (ScansPerRead x channels
 * values, scan after scan, in scan-list order). DeviceScanBacklog: scans waiting in the
 * device; LibraryScanBacklog: whole scans left in the library's buffer. Returns 0, 1225
 * without a stream, 1303 once the stream was stopped, 1306 when the wait timed out, 1301
 * when the library's buffer overflowed, 2944 on the read that ends a burst, or the error
 * that ended the stream (a device stream error, or 1263/1264/1279/1280/1283/1254 from the
 * stream connection). */
ZRN_API int ZRN_eStreamRead(int Handle, double* aData, int* DeviceScanBacklog,
                            int* LibraryScanBacklog);
/* Returns at once with as many whole scans as are waiting and fit in MaxNumSamples values;
 * *NumSamplesRead is the number of values written (0 when none). */
ZRN_API int ZRN_eStreamReadNoWait(int Handle, int MaxNumSamples, double* aData,
                                  int* NumSamplesRead, int* DeviceScanBacklog,
                                  int* LibraryScanBacklog);
/* Stops the stream (the device stops scanning; the stream connection and threads end).
 * Without a stream it tells the device to stop anyway. */
ZRN_API int ZRN_eStreamStop(int Handle);
/* Streams NumScans scans into aData (NumScans x NumAddresses values) and stops. Returns the
 * start's result (0 or 203) or the first error; 1255 for NumScans 0. */
ZRN_API int ZRN_StreamBurst(int Handle, int NumAddresses, const int* aScanList,
                            double* ScanRate, unsigned int NumScans, double* aData);
/* Enables the device stream of the configured stream again (1225 without one). */
ZRN_API int ZRN_StreamRestart(int Handle);
/* Calls Callback(Arg) from a library thread whenever a read's worth of scans is waiting
 * (and once more after an error, so that the next read reports it); null removes it. The
 * callback may call ZRN_eStreamRead but must not set a callback or stop the stream. */
ZRN_API int ZRN_SetStreamCallback(int Handle, void (*Callback)(void*), void* Arg);
/* The stream socket's receive buffer size and the bytes waiting in it (0 and 0 for a polled
 * stream). 1233 when the socket refuses to tell. */
ZRN_API int ZRN_GetStreamTCPReceiveBufferStatus(int Handle, unsigned int* ReceiveBufferSize,
                                                unsigned int* ReceiveBufferBacklog);

/* =======================================================================================
 * Streams out: each of the ZRN_MAX_STREAM_OUTS slots of a device holds a buffer of values
 * that the device writes to a target register once per scan of a stream whose scan list
 * names the slot (STREAM_OUT0 ... STREAM_OUT3, addresses 4800-4803). Configure the slots
 * first, then start the stream with ZRN_eStreamStart at the same scan rate (else 1234); a
 * scan list of stream-out entries only runs a stream that reads nothing (reads give 1308).
 * A library thread per slot moves the values to the device; the start waits until each
 * slot's device buffer holds what it can of the values queued so far (at most the
 * send/receive time-out), so that the first scan plays the first value. Configuring a slot
 * again replaces it; closing the device ends every slot's thread.
 * ===================================================================================== */

/* Loads a waveform of NumValues values that the device repeats for as long as the stream
 * runs. TargetAddress is the register written each scan (DAC0 is 1000); a 16-bit or 32-bit
 * unsigned target receives whole numbers, any other numeric target a float. ScanRate in Hz,
 * at most 100000. Returns once the waveform is on the device: 0, or 1232 for an index
 * outside 0-3, 1272 for a null array, 1255 for NumValues < 1 or a bad scan rate, 1258 when
 * NumValues exceeds the host queue ("ZRN_STREAM_OUT_BUFFER_MAX_NUM_SECONDS" x ScanRate
 * values), 1312 for a target that holds no number (string, bytes, 64-bit), 1250 for an
 * address no register covers, or the device's error (a waveform longer than its buffer,
 * "ZRN_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES", is refused by the device). */
ZRN_API int ZRN_PeriodicStreamOut(int Handle, int StreamOutIndex, int TargetAddress,
                                  double ScanRate, int NumValues, const double* aWriteData);
/* Prepares a slot for values the application keeps writing while the stream runs. The
 * device's buffer is filled at once, then refilled half a buffer at a time as the device
 * plays it. Codes as for ZRN_PeriodicStreamOut. */
ZRN_API int ZRN_InitializeAperiodicStreamOut(int Handle, int StreamOutIndex, int TargetAddress,
                                             double ScanRate);
/* Queues NumValues values for an aperiodic slot and sets *BufferStatus to the room left in
 * the host queue, in values (NumValues 0 only reports the room). Returns 0, 1232 for an index
 * outside 0-3, 1228 for a slot that is empty or periodic, 1272 for a null pointer, 1255 for
 * NumValues < 0, 1258 when NumValues exceeds the queue or a second's wait leaves too little
 * room (the device is not draining: is the stream running?), 1303 once the slot's thread
 * stopped after an error (configure the slot again), 1224 after the device was closed. Does
 * not wait for the device. */
ZRN_API int ZRN_WriteAperiodicStreamOut(int Handle, int StreamOutIndex, int NumValues,
                                        const double* aWriteData, int* BufferStatus);

/* =======================================================================================
 * Raw packets on an open device. Thread-safe like the register calls: one request per
 * device at a time. Unknown or closed handles return 1224.
 * ===================================================================================== */

/* Sends a Feedback command built by the caller (e.g. with ZRN_AddressesToMBFB) with a fresh
 * transaction identifier and the given unit identifier, and copies the response over aMBFB,
 * which must hold the larger of command and response. Returns 1272 for a null pointer,
 * 1267 when the command is not function 76. On the demo device the response is the read
 * data only (zeros), without header. */
ZRN_API int ZRN_MBFBComm(int Handle, int UnitID, unsigned char* aMBFB, int* ErrorAddress);

/* Writes or reads exactly NumBytes bytes on the device's link, without framing or checks: a
 * read takes the bytes as they arrive, across packet boundaries, until NumBytes are in or the
 * time-out passes. NumBytes below 1 returns 1255; otherwise the link's codes (1261 to 1264);
 * 1221 on the demo device. */
ZRN_API int ZRN_WriteRaw(int Handle, unsigned char* Data, int NumBytes);
ZRN_API int ZRN_ReadRaw(int Handle, unsigned char* Data, int NumBytes);

/* =======================================================================================
 * Register and error constants: register names, addresses and types, the symbolic values
 * of registers, and error texts, all from zrn_constants.json in the library directory.
 * Thread-safe: any thread may call these at any time. The file loads in the background
 * after the first device open (or the first call here); calls made meanwhile wait for it.
 * A failed load makes every look-up return its code (1292 file not found, 1293 invalid
 * file) until a good file is loaded.
 * ===================================================================================== */

/* Resolves register names ("AIN0", "ain5", "DIO3_DIRECTION"; case and surrounding blanks
 * and quotes do not matter) to Modbus addresses and data types. Either output array may be
 * null. Unknown names get -1 and -1 while the others are still resolved, and the call
 * returns 1294; ZRN_ErrorToString(1294) then lists them. A name longer than
 * ZRN_MAX_NAME_SIZE characters returns 1294. 1272 for a null array or name, 1255 when
 * NumFrames < 1. */
ZRN_API int ZRN_NamesToAddresses(int NumFrames, const char** RegisterNames, int* Addresses,
                                 int* Types);
/* One name; Address and Type may be null. */
ZRN_API int ZRN_NameToAddress(const char* Name, int* Address, int* Type);

/* The data type (ZRN_UINT16 ...) of the register at an address; 1250 when no register
 * covers it (ZRN_ErrorToString(1250) then names the address once). */
ZRN_API int ZRN_AddressToType(int Address, int* Type);
/* Each address on its own: unknown ones get -1 and the call returns 1250. 1255 when
 * NumAddresses < 1. */
ZRN_API int ZRN_AddressesToTypes(int NumAddresses, const int* Addresses, int* Types);

/* Symbolic values of a register. Scope is a register name, optionally with a device prefix
 * ("K7:AIN0_RANGE" also finds values given for the K7 only; "AIN0_RANGE" only those of
 * every model). ConstantName "default" gives the default value. 1294 when the scope or the
 * name is unknown, 1222 for an unknown device prefix. */
ZRN_API int ZRN_LookupConstantValue(const char* Scope, const char* ConstantName,
                                    double* ConstantValue);
/* The name of the value within 0.01 of ConstantValue, into a buffer of ZRN_MAX_NAME_SIZE
 * bytes; 1305 when no value matches. */
ZRN_API int ZRN_LookupConstantName(const char* Scope, double ConstantValue, char* ConstantName);

/* Reloads both halves from the configured file and waits. Always returns 0: a failure shows
 * at the next look-up. */
ZRN_API int ZRN_LoadConstants(void);
/* Loads both halves from a file and waits (the same as writing ZRN_CONSTANTS_FILE); returns
 * the first failure, 1292 or 1293. */
ZRN_API int ZRN_LoadConstantsFromFile(const char* FileName);
/* Replaces the registers with the "registers" of a JSON text and, when it has a non-empty
 * "errors" array, the error names too. Returns 1293 when the text is not valid JSON or is
 * rejected (ZRN_ErrorToString(1293) says why). */
ZRN_API int ZRN_LoadConstantsFromString(const char* JsonString);

/* The name of an error code, with the detail the failing call left, if any (shown once), in
 * a buffer of ZRN_ERROR_STRING_SIZE bytes (texts are cut to 255 characters). A null buffer
 * is ignored. */
ZRN_API void ZRN_ErrorToString(int ErrorCode, char* ErrorString);

/* =======================================================================================
 * Library configuration. Thread-safe: any thread may read or write keys at any time.
 * ===================================================================================== */

/* Every call below returns 1272 for a null pointer argument. */

/* Sets a number-valued key. Real keys store the value, integer keys the value truncated toward
 * zero (2.7 stores 2), boolean keys whether the truncated value is non-zero (0.5 stores false).
 * Returns 1299 for an unknown key (nothing is created), 1305 when the value is refused (its
 * validator, or a number an integer key cannot hold; the old value stays), or the error of the
 * key's effect (1255 for an unknown ZRN_INTERVAL_CLOCK_TYPE; the value stays stored). */
ZRN_API int ZRN_WriteLibraryConfigS(const char* Parameter, const double Value);

/* Sets a key from text. The string-valued keys (constants, log and address files) take a path;
 * other keys take a symbolic value spelt exactly ("ZRN_DEBUG_LOG_LEVEL" = "ZRN_TRACE" or
 * "TRACE"; stored without the key's effects), "default" (any case) for the key's default, or
 * a decimal number as text. Returns 1299 for an unknown key, 1221 for other text, or the error
 * of the file that was to be loaded. */
ZRN_API int ZRN_WriteLibraryConfigStringS(const char* Parameter, const char* String);

/* Reads a number-valued key (booleans read 0 or 1); "ZRN_LIBRARY_VERSION" reads the version.
 * Returns 1299 for an unknown key and for the string-valued keys. */
ZRN_API int ZRN_ReadLibraryConfigS(const char* Parameter, double* Value);

/* Reads a string-valued key into a buffer of ZRN_CONFIG_STRING_SIZE bytes; a longer value is
 * cut to ZRN_CONFIG_STRING_SIZE - 1 characters and always terminated. Returns 1299 for any
 * other key (and for ZRN_CONSTANTS_FILE, which is write-only). */
ZRN_API int ZRN_ReadLibraryConfigStringS(const char* Parameter, char* string);

/* Applies a configuration file of the start-up file's format ("default": the start-up file).
 * Returns 1289 when the file cannot be opened, 1290 when it holds errors (every valid entry
 * is still applied; ZRN_ErrorToString(1290) lists the rejected ones). */
ZRN_API int ZRN_LoadConfigurationFile(const char* FileName);

/* =======================================================================================
 * Log. Thread-safe; logging never blocks on file I/O. The log is off by default:
 * ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS) turns it on.
 * ===================================================================================== */

/* Adds an entry at the given level. Returns the log's status: 0 while the file is healthy,
 * 204 until the writer has opened the file, 202 after a write failure; 1272 for a null
 * String. Any thread may log at any time. */
ZRN_API int ZRN_Log(int Level, const char* String);

/* Empties the log file. Returns the status before the reset, or 202 when the reset failed. */
ZRN_API int ZRN_ResetLog(void);

/* =======================================================================================
 * Conversion. Helpers that need no device. Thread-safe: any thread may call any of them at
 * any time.
 * ===================================================================================== */

/* Register images (the byte form of ZRN_MBFBComm, ZRN_ReadRaw and the byte-array calls).
 * The byte array is big-endian whatever the host. RegisterOffset counts 16-bit registers
 * into the byte array (2 bytes each); the typed array always starts at index 0. A count of 0
 * or less, or a null array, does nothing. */
ZRN_API void ZRN_ByteArrayToUINT16(const unsigned char* aBytes, int RegisterOffset,
                                   int NumUINT16, unsigned short* aUINT16);
ZRN_API void ZRN_UINT16ToByteArray(const unsigned short* aUINT16, int RegisterOffset,
                                   int NumUINT16, unsigned char* aBytes);
ZRN_API void ZRN_ByteArrayToUINT32(const unsigned char* aBytes, int RegisterOffset,
                                   int NumUINT32, unsigned int* aUINT32);
ZRN_API void ZRN_UINT32ToByteArray(const unsigned int* aUINT32, int RegisterOffset,
                                   int NumUINT32, unsigned char* aBytes);
ZRN_API void ZRN_ByteArrayToINT32(const unsigned char* aBytes, int RegisterOffset, int NumINT32,
                                  int* aINT32);
ZRN_API void ZRN_INT32ToByteArray(const int* aINT32, int RegisterOffset, int NumINT32,
                                  unsigned char* aBytes);
/* IEEE 754 single precision, its 4 bytes big-endian. */
ZRN_API void ZRN_ByteArrayToFLOAT32(const unsigned char* aBytes, int RegisterOffset,
                                    int NumFLOAT32, float* aFLOAT32);
ZRN_API void ZRN_FLOAT32ToByteArray(const float* aFLOAT32, int RegisterOffset, int NumFLOAT32,
                                    unsigned char* aBytes);

/* IPv4 number to dotted text, most significant byte first (0xC0A80001 gives "192.168.0.1").
 * IPv4String must hold at least 16 bytes. Returns 1272 for a null buffer. */
ZRN_API int ZRN_NumberToIP(unsigned int Number, char* IPv4String);

/* Dotted text to IPv4 number, by the rules of inet_addr (fewer than four parts, octal and
 * hexadecimal parts are accepted). Text that does not parse gives 0xFFFFFFFF and still
 * returns 0. Returns 1272 for a null argument. */
ZRN_API int ZRN_IPToNumber(const char* IPv4String, unsigned int* Number);

/* The low 48 bits of Number as "00:11:22:AA:BB:CC" (upper-case, most significant first).
 * MACString must hold at least 18 bytes. Returns 1272 for a null buffer. */
ZRN_API int ZRN_NumberToMAC(unsigned long long Number, char* MACString);

/* Six colon-separated groups of one or two hexadecimal digits (either case) to a number,
 * the first group in bits 40 to 47. Returns 1255, leaving *Number unchanged, for any other
 * text; 1272 for a null argument. */
ZRN_API int ZRN_MACToNumber(const char* MACString, unsigned long long* Number);

/* Temperature of a thermocouple's hot junction, in kelvin, from the thermocouple voltage in
 * volts and the cold-junction temperature in kelvin. TCType is one of ZRN_ttB ... ZRN_ttC
 * (B, E, J, K, N, R, S, T by the NIST ITS-90 functions; C by the library's own set). Returns
 * 1255 for another type, 1310 when the cold-junction temperature is outside the type's
 * range, 1311 when the compensated voltage is, 1272 for a null output; *pTCTempK is written
 * only on success. */
ZRN_API int ZRN_TCVoltsToTemp(int TCType, double TCVolts, double CJTempK, double* pTCTempK);

/* =======================================================================================
 * Timing. Thread-safe. Different interval handles may be waited on by different threads at
 * once. Starting or cleaning a handle while another thread waits on it is safe: that wait
 * ends on the interval it began with. Two threads waiting on one handle take turns.
 * ===================================================================================== */

/* Starts interval IntervalHandle (any int of your choice) with a length in microseconds;
 * deadlines fall at whole lengths after this call. Restarting a handle in use replaces its
 * interval. The clock is the one "ZRN_INTERVAL_CLOCK_TYPE" names at this moment. A length of
 * 0 makes every wait return at once. Returns 1255 for a negative length. */
ZRN_API int ZRN_StartInterval(int IntervalHandle, int Microseconds);

/* Sleeps until the interval's next deadline and writes to *SkippedIntervals how many
 * deadlines had already passed (a loop that runs late resumes at the next boundary; it never
 * drifts). Returns 1318 for a handle that is not started, 1272 for a null output; the output
 * is written only on success. */
ZRN_API int ZRN_WaitForNextInterval(int IntervalHandle, int* SkippedIntervals);

/* Ends an interval. Returns 1318 for a handle that is not started. */
ZRN_API int ZRN_CleanInterval(int IntervalHandle);

/* The monotonic host clock in microseconds, for timestamps (not the time of day). */
ZRN_API unsigned long long ZRN_GetHostTick(void);

/* The same tick split into its upper and lower 32 bits; a null output is skipped. */
ZRN_API void ZRN_GetHostTick32Bit(unsigned int* TickUpper, unsigned int* TickLower);

#ifdef __cplusplus
} /* extern "C" */

/* Set "ZRN_DEBUG_LOG_LEVEL" and "ZRN_DEBUG_LOG_MODE"; they swallow every failure. */
ZRN_API void ZRN_SetLogLevel(int Level);
ZRN_API void ZRN_SetLogMode(int Mode);

/* The error text of a code, as ZRN_ErrorToString gives it. Each thread has its own copy: the
 * text stays valid until the same thread asks for the same code again, or ends. */
ZRN_API const char* ZRN_ErrorToString(int ErrorCode);
#endif

#endif /* CORVANEM_H */
