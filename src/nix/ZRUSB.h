#pragma once
// The thin USB layer over libusb-1.0: counting and opening the family's devices, bulk
// transfers with time-outs on the endpoints of each product, cancellation, and one
// process-wide libusb state. Failures inside never raise: they set errno and return 0 (or a
// libusb error code where a function says so); the connection turns them into codes.
#include <map>
#include <mutex>
#include <string>

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

// Every device of the family has this vendor ID; its product ID is its device type.
constexpr int kZRUSBVendorId = 0x0CD5;

enum ZRUSB_Operation { ZRUSB_WRITE = 0, ZRUSB_READ = 1, ZRUSB_STREAM = 2 };

struct LibUsbState {
    // Guards the in-flight map.
    std::mutex transferMapMutex;
    // Device handle, then endpoint, to the transfer now submitted on it.
    std::map<libusb_device_handle*, std::map<unsigned char, libusb_transfer*>> inFlight;
    // Guards the fields below.
    std::mutex contextMutex;
    int openDeviceCount = 0;
    // Operations now inside a scoped context; the context lives while this or the open device
    // count is above 0.
    int scopedUsers = 0;
    libusb_context* context = nullptr;
};

// Hands the process's state to the layer (the platform does this when it is created, before
// any use of the layer; a layer used with no platform at all works on a state of its own).
void ZRUSB_Init(LibUsbState* state);
// At the platform's end: ends the libusb context if devices were left open.
void ZRUSB_libusb_exit();

// The endpoint of an operation for a product ID: 1222 for a product without USB endpoints,
// 1221 for the stream endpoint of a product without one.
unsigned char ZRUSB_GetEndpoint(int productId, ZRUSB_Operation operation);

// Devices with the family's vendor ID and this product ID (0 when none or on failure).
int ZRUSB_GetDevCount(int productId);
// Opens the device at the 1-based position among those of the product ID and claims
// interface 0. 0 and the handle, or a (negative) libusb error code; LIBUSB_ERROR_NOT_FOUND
// when fewer devices are present. 1241 when libusb cannot be initialised.
int ZRUSB_OpenDevice(int position, int productId, libusb_device_handle** handle);
// Where the device at the 1-based position among those of the product ID is plugged: its bus
// number times 256 plus its address on the bus, which stay the same while it stays plugged in
// (a device plugged in again gets a new address). -1 when there is no such device or the list
// cannot be read.
int ZRUSB_GetDeviceLocation(int position, int productId);
// The same for an open device.
int ZRUSB_GetHandleLocation(libusb_device_handle* handle);
// Releases interface 0 and closes the handle; -1 with errno EINVAL for a null handle.
int ZRUSB_CloseDevice(libusb_device_handle* handle);

// Bulk transfers on the write, read and stream endpoints. The number of bytes moved; on
// failure 0 with errno set, except that a time-out (errno ETIMEDOUT) still reports the bytes
// moved before it.
int ZRUSB_WriteTO(libusb_device_handle* handle, unsigned char* bytes, int count, int timeoutMs);
int ZRUSB_ReadTO(libusb_device_handle* handle, unsigned char* bytes, int count, int timeoutMs);
int ZRUSB_StreamTO(libusb_device_handle* handle, unsigned char* bytes, int count, int timeoutMs);
// Cancels the transfer in flight on that handle and endpoint, if any.
void ZRUSB_CancelTransfer(libusb_device_handle* handle, unsigned char endpoint);
// Cancels every transfer in flight on the handle.
void ZRUSB_CancelAllTransfers(libusb_device_handle* handle);

// "LIBUSB_ERROR_IO" ... for the libusb error codes; any other value in decimal ("0" for 0).
std::string LibUsbErrorToString(int code);
// Sets errno from a libusb error and returns -1; 0 is returned unchanged.
int ZRUSB_libusbError(int code);

// For tests: whether a libusb context exists now, and how many devices are open.
bool ZRUSB_HasContext();
int ZRUSB_GetOpenDeviceCount();
