/*
 * Carries a USB device's command transfers and its stream reads through the ZRUSB layer. Commands
 * and flushes serialize on the transfer mutex, while stream reads hold only the stream mutex so
 * they run beside commands; every path taking both takes the transfer mutex first. A close marks
 * the link down and cancels transfers in flight so each mutex holder returns, and handleClosed_
 * lets only the first close path release the device.
 */
#include "nix/NixUSBConnection.h"

#include <cerrno>
#include <cstring>

#include "CorvaneM.h"
#include "nix/NixUSBAutoResponseConnection.h"
#include "nix/ZRUSB.h"
#include "services/Logger.h"

namespace {

constexpr int kFlushTimeoutMs = 1;

void LogPacket(int handle, int direction, const unsigned char* bytes, int count) {
    Logger* logger = Logger::GetLoggerRaw();
    if (logger && logger->ShouldLog(ZRN_PACKET))
        logger->LogPacket(handle, direction, bytes, static_cast<std::size_t>(count), nullptr);
}

}  // namespace

int NixUSBFlusher::Flush(libusb_device_handle* handle, ZRN_DeviceType type, int operation) {
    ZRUSB_GetEndpoint(type, static_cast<ZRUSB_Operation>(operation));  // 1222, 1221
    if (operation != ZRUSB_STREAM) return 0;
    int drained = 0;
    // Each inner loop stops at the first read that returns nothing within 1 ms; the second pass
    // tries again, so bytes arriving just after that empty read are still drained.
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            const int got = ZRUSB_StreamTO(handle, scratch_, kScratchBytes, kFlushTimeoutMs);
            if (got <= 0) break;
            drained += got;
        }
    }
    return drained;
}

// location_ is read once at open; the search matches open links by this bus and address rather
// than by position.
NixUSBConnection::NixUSBConnection(int pipe, int identifier, libusb_device_handle* handle,
                                   int userHandle)
    : Connection(ZRN_ConnectionType::USB, ZRN_Protocol::USB, pipe, ZRN_DeviceState::CONNECTED,
                 identifier, LowLevelHandle(handle), userHandle),
      handle_(handle),
      location_(ZRUSB_GetHandleLocation(handle)) {}

// Same lock order as CloseAnyConnections, so it waits for a running transfer or stream read; the
// catch keeps a lock or close exception from escaping the destructor.
NixUSBConnection::~NixUSBConnection() {
    try {
        std::lock_guard<std::mutex> lock(transferMutex_);
        std::lock_guard<std::mutex> stream(streamMutex_);
        SetConnected(false);
        CloseConnection();
    } catch (...) {
    }
}

void NixUSBConnection::CloseConnection() {
    // exchange returns the previous flag, so only the first caller closes the handle and every
    // later close returns at once.
    if (handleClosed_.exchange(true)) return;
    if (ZRUSB_CloseDevice(handle_) != 0)
        ZrnLogf(ZRN_WARNING, GetUserHandle(), "USB close error: %s", std::strerror(errno));
}

void NixUSBConnection::CloseAnyConnections() {
    std::lock_guard<std::mutex> transfer(transferMutex_);
    // Marking the link down before cancelling makes a command or stream read that gets its lock
    // afterwards fail at once instead of starting a new transfer.
    SetConnected(false);
    // Only a stream read can be in flight now: it ends, and its thread lets go of the stream.
    ZRUSB_CancelAllTransfers(handle_);
    std::lock_guard<std::mutex> stream(streamMutex_);
    std::lock_guard<std::mutex> close(closeMutex_);
    SetConnected(false);
    CloseConnection();
}

void NixUSBConnection::AbortAnyConnections() {
    SetConnected(false);
    // A transfer in progress ends now; its thread holds the transfer mutex until it has.
    ZRUSB_CancelAllTransfers(handle_);
    // try_to_lock keeps the forced close from blocking; when either mutex is busy handleClosed_
    // stays false, so a later close or the destructor still closes the handle.
    std::unique_lock<std::mutex> transfer(transferMutex_, std::try_to_lock);
    if (!transfer.owns_lock()) return;
    std::unique_lock<std::mutex> stream(streamMutex_, std::try_to_lock);
    if (stream.owns_lock()) CloseConnection();
}

void NixUSBConnection::WriteBytes(const unsigned char* bytes, int count, int timeoutMs) {
    LogPacket(GetUserHandle(), 1, bytes, count);
    std::lock_guard<std::mutex> lock(transferMutex_);
    if (!IsConnected()) throw ZRNE_NO_COMMAND_BYTES_SENT;
    WaitForPreWriteDelay();
    // libusb takes a mutable buffer for either direction; an OUT transfer only reads it.
    const int sent = ZRUSB_WriteTO(handle_, const_cast<unsigned char*>(bytes), count, timeoutMs);
    if (sent == count) return;
    // errno is saved before logging can change it. A partial send, e.g. 40 of 64 bytes, throws the
    // incorrect-count code; otherwise the no-bytes code.
    const int error = errno;
    ZrnLog(ZRN_WARNING,
           "Packet send failure to lowlevel handle: " +
               std::to_string(reinterpret_cast<std::uintptr_t>(handle_)) +
               ", error: " + std::strerror(error),
           GetUserHandle());
    throw sent > 0 ? ZRNE_INCORRECT_NUM_COMMAND_BYTES_SENT : ZRNE_NO_COMMAND_BYTES_SENT;
}

void NixUSBConnection::ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) {
    std::lock_guard<std::mutex> lock(transferMutex_);
    if (!IsConnected()) {
        *received = -1;
        throw ZRNE_NO_RESPONSE_BYTES_RECEIVED;
    }
    const int got = ZRUSB_ReadTO(handle_, bytes, count, timeoutMs);
    *received = got;
    if (got == 0) throw ZRNE_NO_RESPONSE_BYTES_RECEIVED;
    LogPacket(GetUserHandle(), 0, bytes, got);
    // A short read, e.g. 40 of 64 bytes, leaves 40 in received, is logged, then throws the
    // incorrect-count code.
    if (got == count) return;
    throw ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED;
}

void NixUSBConnection::InitialFlushIfNeeded(ZRN_DeviceType type) {
    std::lock_guard<std::mutex> lock(transferMutex_);
    flusher_.Flush(handle_, type, ZRUSB_READ);
}

int NixUSBConnection::FlushStream(ZRN_DeviceType type) {
    std::lock_guard<std::mutex> lock(transferMutex_);
    return flusher_.Flush(handle_, type, ZRUSB_STREAM);
}

int NixUSBConnection::ReadStream(unsigned char* bytes, int count, int timeoutMs) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // The closed flag is checked too, so a handle released by either close path is never read.
    if (!IsConnected() || handleClosed_.load()) {
        errno = ENODEV;
        return -1;
    }
    // Cleared first so a stale ETIMEDOUT cannot turn a failed read into the time-out result 0.
    errno = 0;
    const int got = ZRUSB_StreamTO(handle_, bytes, count, timeoutMs);
    if (got > 0) return got;
    return errno == ETIMEDOUT ? 0 : -1;
}

void NixUSBConnection::CancelStream() {
    if (handleClosed_.load()) return;
    // Only the stream endpoint's transfer is cancelled; command transfers keep running.
    ZRUSB_CancelTransfer(handle_, ZRUSB_GetEndpoint(GetDeviceFacts().deviceType, ZRUSB_STREAM));
}

std::unique_ptr<AutoResponseConnection> NixUSBConnection::CreateStreamConnection(
    const std::shared_ptr<Connection>& self, ZRN_DeviceType type) {
    ZRUSB_GetEndpoint(type, ZRUSB_STREAM);  // 1221 for a product without a stream endpoint
    return std::make_unique<NixUSBAutoResponseConnection>(self, this, type, GetUserHandle());
}
