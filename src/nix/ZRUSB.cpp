/*
 * Implements the USB layer over one shared libusb state: the pointer handed over by ZRUSB_Init, or
 * a fallback of its own. Each operation that needs libusb enters a ScopedContext, which creates
 * the context on first use; ExitIfUnused ends it once no operation is inside and no device is
 * open. ZRUSB_OpenDevice and ZRUSB_CloseDevice move the open-device count that keeps the context
 * alive between operations. Bulk transfers go through DoTransfer, which submits an asynchronous
 * transfer and records it in the in-flight map so the cancel functions can reach it. It then
 * handles libusb events in short slices until completion, deadline or cancellation.
 */
#include "nix/ZRUSB.h"

#include <libusb.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "CorvaneM.h"
#include "services/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a cancelled transfer may take to come back before it is abandoned (left
// allocated, since libusb may still complete it): only a broken libusb state gets there.
constexpr auto kCancelGrace = std::chrono::seconds(5);
// Event handling waits in slices of at most this long, so the deadline is checked.
constexpr int kEventSliceMs = 100;

// Set by ZRUSB_Init and read by State(); it is atomic so the store and the loads need no lock of
// their own.
std::atomic<LibUsbState*> gState{nullptr};

// Returns the handed-over state, or a function-local static made on first need, so the layer works
// before ZRUSB_Init has run.
LibUsbState& State() {
    LibUsbState* state = gState.load();
    if (state) return *state;
    static LibUsbState fallback;  // a layer used before any platform handed its state
    return fallback;
}

// Ends the context when nothing uses it any longer (context mutex held).
void ExitIfUnused(LibUsbState& state) {
    // Both counts must be zero: an open device keeps the context with no scoped operation running,
    // and a running scoped operation keeps it with no device open.
    if (state.context && state.openDeviceCount == 0 && state.scopedUsers == 0) {
        libusb_exit(state.context);
        state.context = nullptr;
    }
}

// Brackets one USB operation: the libusb context exists from entry to exit, and for as long
// as a device is open. Counting the operations in progress (not only the open devices) keeps
// two operations that overlap with no device open from creating or ending it twice.
class ScopedContext {
  public:
    // Creates the context under the mutex only when none exists, so concurrent first uses share
    // one. On init failure the pointer is reset and the throw comes before the count goes up; a
    // constructor that throws runs no destructor, so nothing is decremented.
    ScopedContext() : state_(State()) {
        std::lock_guard<std::mutex> lock(state_.contextMutex);
        if (!state_.context) {
            const int result = libusb_init(&state_.context);
            if (result != 0) {
                state_.context = nullptr;
                ZrnLogf(ZRN_ERROR, 0, "libusb_init failed with: %s (%d)",
                        LibUsbErrorToString(result).c_str(), result);
                throw ZRNE_USB_INIT_FAILURE;
            }
        }
        // The scope's copy of the context pointer stays valid until the destructor gives this
        // count back.
        ++state_.scopedUsers;
        context_ = state_.context;
    }
    // For example, ZRUSB_GetDevCount with no device open takes scopedUsers from 0 to 1 and back to
    // 0, and libusb_exit runs here at the end.
    ~ScopedContext() {
        std::lock_guard<std::mutex> lock(state_.contextMutex);
        --state_.scopedUsers;
        ExitIfUnused(state_);
    }
    // Not copyable: a copy would decrement scopedUsers twice for one increment.
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;

    libusb_context* Get() const { return context_; }
    LibUsbState& GetState() const { return state_; }

  private:
    LibUsbState& state_;
    libusb_context* context_ = nullptr;
};

// What the completion callback of one transfer needs.
struct TransferWait {
    // Written by OnTransferDone; DoTransfer's event loop ends once it is nonzero.
    int completed = 0;  // read by libusb's event handling, as its completion flag
    // Lets the callback reach the in-flight map without going through State().
    LibUsbState* state = nullptr;
    libusb_device_handle* handle = nullptr;
    unsigned char endpoint = 0;
};

// Removes the map entry only while it still points at this transfer, so a newer transfer on the
// same handle and endpoint keeps its entry, and drops the handle's inner map once it is empty. The
// completion flag is raised last, after the lock is released, so DoTransfer frees nothing the
// callback still uses.
void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
    auto* wait = static_cast<TransferWait*>(transfer->user_data);
    {
        std::lock_guard<std::mutex> lock(wait->state->transferMapMutex);
        auto handleEntry = wait->state->inFlight.find(wait->handle);
        if (handleEntry != wait->state->inFlight.end()) {
            auto endpointEntry = handleEntry->second.find(wait->endpoint);
            if (endpointEntry != handleEntry->second.end() && endpointEntry->second == transfer)
                handleEntry->second.erase(endpointEntry);
            if (handleEntry->second.empty()) wait->state->inFlight.erase(handleEntry);
        }
    }
    wait->completed = 1;
}

// Maps a finished transfer's status to a libusb error code. A cancelled transfer counts as an I/O
// error here; DoTransfer turns it into a time-out when its own deadline caused the cancel.
int StatusToError(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_ERROR:
        case LIBUSB_TRANSFER_CANCELLED:
            return LIBUSB_ERROR_IO;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL:
            return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        default:
            return LIBUSB_ERROR_OTHER;
    }
}

// On a failed descriptor read, *productId keeps its value on entry.
int ProductIdOf(libusb_device_handle* handle, int* productId) {
    libusb_device_descriptor descriptor{};
    const int result = libusb_get_device_descriptor(libusb_get_device(handle), &descriptor);
    if (result == 0) *productId = descriptor.idProduct;
    return result;
}

// Runs one bulk transfer asynchronously so it can be registered for the cancel functions and
// bounded by this loop's deadline. It returns the bytes moved, or 0 with errno set. A time-out
// still returns the partial count: 40 of 64 bytes moved before the deadline gives 40 with errno
// ETIMEDOUT.
int DoTransfer(libusb_device_handle* handle, ZRUSB_Operation operation, unsigned char* bytes,
               int count, int timeoutMs) {
    if (!handle) {
        errno = EINVAL;
        return 0;
    }
    int productId = 0;
    const int descriptorResult = ProductIdOf(handle, &productId);
    if (descriptorResult != 0) {
        ZRUSB_libusbError(descriptorResult);
        return 0;
    }
    unsigned char endpoint = 0;
    // ZRUSB_GetEndpoint throws for an unlisted product or for a stream on product 200 or 204;
    // either becomes errno EINVAL and 0.
    try {
        endpoint = ZRUSB_GetEndpoint(productId, operation);
    } catch (int) {
        errno = EINVAL;  // no such endpoint on this product
        return 0;
    }
    // Only logs; the transfer still goes ahead on that endpoint.
    if (endpoint <= 128 && endpoint != 1)
        ZrnLog(ZRN_ERROR, "ZRUSB_DoTransfer warning: Got endpoint = " + std::to_string(endpoint) +
                              ", however this not a known endpoint.");

    // Entered only after the argument checks, so an early return above creates no context; the
    // scope keeps the context alive through the whole event loop below.
    ScopedContext scope;
    // Zero isochronous packets, as a bulk transfer needs.
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer) {
        errno = ENOMEM;
        return 0;
    }
    // On the heap because it must outlive this frame in the abandonment case below, where both it
    // and the transfer stay allocated.
    auto* wait = new TransferWait{0, &scope.GetState(), handle, endpoint};
    // A libusb time-out of 0 means none, so a non-positive timeoutMs waits until completion or
    // cancellation.
    libusb_fill_bulk_transfer(transfer, handle, endpoint, bytes, count, OnTransferDone, wait,
                              timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 0);
    int submitted;
    {
        // Submitting under the map lock means OnTransferDone, which takes the same lock, cannot
        // run its removal before the entry is inserted, so a fast completion leaves no stale
        // entry.
        std::lock_guard<std::mutex> lock(scope.GetState().transferMapMutex);
        submitted = libusb_submit_transfer(transfer);
        if (submitted == 0) scope.GetState().inFlight[handle][endpoint] = transfer;
    }
    // Nothing is in flight, so both allocations are freed here and libusb's code becomes errno.
    if (submitted != 0) {
        libusb_free_transfer(transfer);
        delete wait;
        ZRUSB_libusbError(submitted);
        return 0;
    }

    const Clock::time_point start = Clock::now();
    bool cancelledForDeadline = false;
    bool cancelled = false;
    Clock::time_point cancelledAt;
    // Each slice waits at most 100 ms before the deadline is checked. With timeoutMs 250, the
    // first check at or past 250 ms finds the transfer late, unless libusb's own time-out has
    // already completed it.
    while (!wait->completed) {
        timeval slice{0, kEventSliceMs * 1000};
        const int result =
            libusb_handle_events_timeout_completed(scope.Get(), &slice, &wait->completed);
        if (wait->completed) break;
        const Clock::time_point now = Clock::now();
        const bool late = timeoutMs > 0 && now - start >= std::chrono::milliseconds(timeoutMs);
        // LIBUSB_ERROR_INTERRUPTED only makes the loop wait again.
        const bool failed = result < 0 && result != LIBUSB_ERROR_INTERRUPTED;
        // Cancels at most once. After that, the loop ends only when the cancellation comes back
        // through OnTransferDone or the grace period runs out.
        if (!cancelled && (late || failed)) {
            libusb_cancel_transfer(transfer);
            cancelled = true;
            cancelledForDeadline = late;
            cancelledAt = now;
        } else if (cancelled && now - cancelledAt > kCancelGrace) {
            // Never came back: freeing it could let libusb write into freed memory later.
            ZrnLog(ZRN_ERROR, "USB transfer did not end after its cancellation; abandoned");
            errno = EIO;
            return 0;
        }
    }

    // Read only after completion, when libusb no longer touches the transfer.
    int error = StatusToError(transfer->status);
    // A deadline cancel with status CANCELLED reports LIBUSB_ERROR_TIMEOUT, so the caller gets
    // ETIMEDOUT and the bytes moved. A cancel after an event-handling failure, or one from
    // ZRUSB_CancelTransfer, stays an I/O error.
    if (error == LIBUSB_ERROR_IO && cancelledForDeadline &&
        transfer->status == LIBUSB_TRANSFER_CANCELLED)
        error = LIBUSB_ERROR_TIMEOUT;  // cut short by the deadline: a time-out
    const int moved = transfer->actual_length;
    libusb_free_transfer(transfer);
    delete wait;
    if (error == 0) return moved;
    ZRUSB_libusbError(error);
    // Only a time-out keeps the partial count; every other error reports 0 bytes.
    return error == LIBUSB_ERROR_TIMEOUT ? moved : 0;
}

}  // namespace

// The pointer is stored without ownership; State() dereferences it from then on, so the state must
// outlive every later call.
void ZRUSB_Init(LibUsbState* state) {
    gState.store(state);
}

// Acts only while a device is still counted open, and then resets the count; with no device open,
// it leaves the context to ExitIfUnused.
void ZRUSB_libusb_exit() {
    LibUsbState& state = State();
    std::lock_guard<std::mutex> lock(state.contextMutex);
    if (state.context && state.openDeviceCount > 0) {
        libusb_exit(state.context);
        state.context = nullptr;
        state.openDeviceCount = 0;
    }
}

// Indexes a per-product table by the operation value (write 0, read 1, stream 2): product 9 with a
// read gives 0x81. Products 200 and 204 throw for a stream, and any product not listed throws an
// invalid device type.
unsigned char ZRUSB_GetEndpoint(int productId, ZRUSB_Operation operation) {
    switch (productId) {
        case 3:
        case 4:
        case 6:
        case 7:
        case 8: {
            static const unsigned char kEndpoints[] = {0x01, 0x82, 0x83};
            return kEndpoints[operation];
        }
        case 9: {
            static const unsigned char kEndpoints[] = {0x01, 0x81, 0x82};
            return kEndpoints[operation];
        }
        case 200:
        case 204:
            if (operation == ZRUSB_STREAM) throw ZRNE_UNKNOWN_ERROR;
            return operation == ZRUSB_WRITE ? 0x01 : 0x82;
        default:
            throw ZRNE_INVALID_DEVICE_TYPE;
    }
}

// A failed descriptor read on any device discards the count so far and returns 0. Freeing the list
// with unref set releases the listed devices.
int ZRUSB_GetDevCount(int productId) {
    ScopedContext scope;
    libusb_device** list = nullptr;
    const ssize_t size = libusb_get_device_list(scope.Get(), &list);
    if (size < 0) {
        std::fprintf(stderr, "failed to get device list\n");
        ZRUSB_libusbError(static_cast<int>(size));
        return 0;
    }
    int count = 0;
    for (ssize_t i = 0; i < size; ++i) {
        libusb_device_descriptor descriptor{};
        const int result = libusb_get_device_descriptor(list[i], &descriptor);
        if (result < 0) {
            std::fprintf(stderr, "failed to get device descriptor\n");
            ZRUSB_libusbError(result);
            count = 0;
            break;
        }
        if (descriptor.idVendor == kZRUSBVendorId && descriptor.idProduct == productId) ++count;
    }
    libusb_free_device_list(list, 1);
    return count;
}

// Counts matching devices in list order until the count equals position, so position 1 is the
// first match, and 0 or below never matches and gives LIBUSB_ERROR_NOT_FOUND. A failed claim
// closes the handle again, and *handle is written only on success.
int ZRUSB_OpenDevice(int position, int productId, libusb_device_handle** handle) {
    ScopedContext scope;
    libusb_device** list = nullptr;
    const ssize_t size = libusb_get_device_list(scope.Get(), &list);
    if (size < 0) {
        ZrnLogf(ZRN_ERROR, 0, "failed to get device list: %s",
                LibUsbErrorToString(static_cast<int>(size)).c_str());
        return static_cast<int>(size);
    }
    // Fewer matching devices than the position: "not found", which the open turns into 1227.
    int result = LIBUSB_ERROR_NOT_FOUND;
    int matched = 0;
    for (ssize_t i = 0; i < size; ++i) {
        libusb_device_descriptor descriptor{};
        const int read = libusb_get_device_descriptor(list[i], &descriptor);
        if (read < 0) {
            ZrnLogf(ZRN_ERROR, 0, "failed to get device descriptor: %s",
                    LibUsbErrorToString(read).c_str());
            result = read;
            break;
        }
        if (descriptor.idVendor != kZRUSBVendorId || descriptor.idProduct != productId) continue;
        if (++matched != position) continue;
        libusb_device_handle* opened = nullptr;
        result = libusb_open(list[i], &opened);
        if (result != 0) break;
        result = libusb_claim_interface(opened, 0);
        if (result != 0) {
            libusb_close(opened);
            break;
        }
        {
            // This count keeps the context alive after the scope ends; otherwise the scope's
            // destructor would end it under the open handle.
            std::lock_guard<std::mutex> lock(scope.GetState().contextMutex);
            ++scope.GetState().openDeviceCount;
        }
        *handle = opened;
        break;
    }
    // Unreferencing the list is allowed after a successful open, because the open handle holds its
    // own reference to the device.
    libusb_free_device_list(list, 1);
    return result;
}

namespace {
// Bus 2, address 5 gives 2 * 256 + 5 = 517; an address fits in one byte, so each bus and address
// pair gives its own value.
int Location(libusb_device* device) {
    return libusb_get_bus_number(device) * 256 + libusb_get_device_address(device);
}
}  // namespace

// Walks the list as ZRUSB_OpenDevice does but opens nothing; a failed descriptor read ends the
// walk and returns -1.
int ZRUSB_GetDeviceLocation(int position, int productId) {
    ScopedContext scope;
    libusb_device** list = nullptr;
    const ssize_t size = libusb_get_device_list(scope.Get(), &list);
    if (size < 0) return -1;
    int location = -1;
    int matched = 0;
    for (ssize_t i = 0; i < size && location < 0; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) < 0) break;
        if (descriptor.idVendor != kZRUSBVendorId || descriptor.idProduct != productId) continue;
        if (++matched == position) location = Location(list[i]);
    }
    libusb_free_device_list(list, 1);
    return location;
}

int ZRUSB_GetHandleLocation(libusb_device_handle* handle) {
    return handle ? Location(libusb_get_device(handle)) : -1;
}

// Closes the handle, then drops its in-flight entries; pending transfers on it are not cancelled
// here.
int ZRUSB_CloseDevice(libusb_device_handle* handle) {
    if (!handle) {
        errno = EINVAL;
        return -1;
    }
    LibUsbState& state = State();
    const int released = libusb_release_interface(handle, 0);
    libusb_close(handle);
    {
        std::lock_guard<std::mutex> lock(state.transferMapMutex);
        state.inFlight.erase(handle);
    }
    std::lock_guard<std::mutex> lock(state.contextMutex);
    // Kept from going below zero, as after ZRUSB_libusb_exit has reset the count while a handle
    // was still open.
    if (state.openDeviceCount > 0) --state.openDeviceCount;
    ExitIfUnused(state);
    // A device that is already gone when released counts as closed: LIBUSB_ERROR_NO_DEVICE returns
    // 0 and leaves errno alone.
    return ZRUSB_libusbError(released == LIBUSB_ERROR_NO_DEVICE ? 0 : released);
}

int ZRUSB_WriteTO(libusb_device_handle* handle, unsigned char* bytes, int count, int timeoutMs) {
    return DoTransfer(handle, ZRUSB_WRITE, bytes, count, timeoutMs);
}

int ZRUSB_ReadTO(libusb_device_handle* handle, unsigned char* bytes, int count, int timeoutMs) {
    return DoTransfer(handle, ZRUSB_READ, bytes, count, timeoutMs);
}

int ZRUSB_StreamTO(libusb_device_handle* handle, unsigned char* bytes, int count, int timeoutMs) {
    return DoTransfer(handle, ZRUSB_STREAM, bytes, count, timeoutMs);
}

// Holding the map lock keeps the transfer alive during the cancel, because its entry is removed
// under this lock before DoTransfer can see completion and free it. The cancel only starts the
// end: the waiting DoTransfer then reports an I/O error.
void ZRUSB_CancelTransfer(libusb_device_handle* handle, unsigned char endpoint) {
    LibUsbState& state = State();
    std::lock_guard<std::mutex> lock(state.transferMapMutex);
    auto handleEntry = state.inFlight.find(handle);
    if (handleEntry == state.inFlight.end()) return;
    auto endpointEntry = handleEntry->second.find(endpoint);
    if (endpointEntry != handleEntry->second.end()) libusb_cancel_transfer(endpointEntry->second);
}

// Same as ZRUSB_CancelTransfer for every endpoint of the handle; each entry stays until its own
// callback removes it.
void ZRUSB_CancelAllTransfers(libusb_device_handle* handle) {
    LibUsbState& state = State();
    std::lock_guard<std::mutex> lock(state.transferMapMutex);
    auto handleEntry = state.inFlight.find(handle);
    if (handleEntry == state.inFlight.end()) return;
    for (auto& entry : handleEntry->second) libusb_cancel_transfer(entry.second);
}

std::string LibUsbErrorToString(int code) {
    static const char* const kNames[] = {
        "LIBUSB_ERROR_IO",          "LIBUSB_ERROR_INVALID_PARAM", "LIBUSB_ERROR_ACCESS",
        "LIBUSB_ERROR_NO_DEVICE",   "LIBUSB_ERROR_NOT_FOUND",     "LIBUSB_ERROR_BUSY",
        "LIBUSB_ERROR_TIMEOUT",     "LIBUSB_ERROR_OVERFLOW",      "LIBUSB_ERROR_PIPE",
        "LIBUSB_ERROR_INTERRUPTED", "LIBUSB_ERROR_NO_MEM",        "LIBUSB_ERROR_NOT_SUPPORTED"};
    // The table follows libusb's numbering from -1 to -12: -4 gives kNames[3],
    // LIBUSB_ERROR_NO_DEVICE.
    if (code <= -1 && code >= -12) return kNames[-code - 1];
    if (code == -99) return "LIBUSB_ERROR_OTHER";
    // 0 is no error: its decimal form like any other value.
    return std::to_string(code);
}

int ZRUSB_libusbError(int code) {
    if (code == 0) return 0;
    switch (code) {
        case LIBUSB_ERROR_IO:
            errno = EIO;
            break;
        case LIBUSB_ERROR_INVALID_PARAM:
            errno = EINVAL;
            break;
        case LIBUSB_ERROR_ACCESS:
            errno = EACCES;
            break;
        case LIBUSB_ERROR_NO_DEVICE:
            errno = ENODEV;
            break;
        case LIBUSB_ERROR_NOT_FOUND:
            errno = ENOENT;
            break;
        case LIBUSB_ERROR_BUSY:
            errno = EBUSY;
            break;
        case LIBUSB_ERROR_TIMEOUT:
            errno = ETIMEDOUT;
            break;
        case LIBUSB_ERROR_OVERFLOW:
            errno = EOVERFLOW;
            break;
        case LIBUSB_ERROR_PIPE:
            errno = EPIPE;
            break;
        case LIBUSB_ERROR_INTERRUPTED:
            errno = EINTR;
            break;
        case LIBUSB_ERROR_NO_MEM:
            errno = ENOMEM;
            break;
        // Unlisted codes, such as LIBUSB_ERROR_NOT_SUPPORTED, LIBUSB_ERROR_OTHER or any positive
        // value, set ENOSYS and still return -1.
        default:
            errno = ENOSYS;
    }
    return -1;
}

// Both read under the context mutex, so a concurrent open, close or scope cannot change the value
// mid-read.
bool ZRUSB_HasContext() {
    LibUsbState& state = State();
    std::lock_guard<std::mutex> lock(state.contextMutex);
    return state.context != nullptr;
}

int ZRUSB_GetOpenDeviceCount() {
    LibUsbState& state = State();
    std::lock_guard<std::mutex> lock(state.contextMutex);
    return state.openDeviceCount;
}
