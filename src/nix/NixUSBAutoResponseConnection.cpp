/*
 * Reads the device's stream through the bulk stream calls of the device's NixUSBConnection, which
 * owner_ keeps alive. ReadStream waits in slices of at most kSliceMs until data, an error, an end,
 * or the time-out set by SetTimeoutMS. EndConnection cancels the pending transfer once. Release
 * sets ended_ and drops owner_; after that, ReadStream fails with ECANCELED and the other calls do
 * nothing.
 */
#include "nix/NixUSBAutoResponseConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "nix/NixUSBConnection.h"
#include "services/Logger.h"

namespace {
constexpr unsigned kSliceMs = 50;  // longest single transfer wait
}

NixUSBAutoResponseConnection::NixUSBAutoResponseConnection(std::shared_ptr<Connection> owner,
                                                           NixUSBConnection* usb,
                                                           ZRN_DeviceType type, int userHandle)
    : AutoResponseConnection(userHandle), owner_(std::move(owner)), usb_(usb), type_(type) {}

int NixUSBAutoResponseConnection::ReadStream(unsigned char* dst, int numBytes) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so the slices together never outlast the time-out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        if (ended_.load() || !owner_) {
            lastErrno_ = ECANCELED;
            return -1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // For example, 120 ms left gives a 50 ms slice and 30 ms left gives 30. Zero or less gives
        // 1, so a final short wait still runs before the deadline check.
        const unsigned slice = static_cast<unsigned>(
            std::max<long>(1, std::min<long>(kSliceMs, static_cast<long>(left.count()))));
        const int got = usb_->ReadStream(dst, numBytes, static_cast<int>(slice));
        if (got > 0) {
            if (Logger* logger = Logger::GetLoggerRaw())
                logger->LogStreamPacket(userHandle_, 1, dst, static_cast<size_t>(got), "stream");
            return got;
        }
        // A negative result leaves its cause in errno.
        if (got < 0) {
            lastErrno_ = errno;
            return -1;
        }
        if (Clock::now() >= deadline) {
            lastErrno_ = ETIMEDOUT;
            return -1;
        }
    }
}

void NixUSBAutoResponseConnection::InitialFlushIfNeeded() {
    if (owner_) usb_->FlushStream(type_);
}

void NixUSBAutoResponseConnection::EndConnection() {
    // The exchange makes only the first call cancel, and only while owner_ still holds the
    // connection.
    if (ended_.exchange(true) || !owner_) return;
    usb_->CancelStream();
}

void NixUSBAutoResponseConnection::Release() {
    ended_.store(true);
    owner_.reset();
}
