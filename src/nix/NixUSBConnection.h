#pragma once
// The command link of a device on USB: bulk transfers on the endpoints of its product through
// the USB layer, interface 0 claimed while open. A lost USB device is searched for again.
#include <atomic>
#include <mutex>

#include "transports/Connection.h"

struct libusb_device_handle;

// Drains bytes a device queued on its stream endpoint before this process began listening.
class NixUSBFlusher {
  public:
    static constexpr int kScratchBytes = 512;

    // Checks that the device type has the operation's endpoint (1222, 1221) and drains only
    // the stream operation: reads with a 1 ms time-out until a read returns nothing, twice.
    // Returns the bytes drained.
    int Flush(libusb_device_handle* handle, ZRN_DeviceType type, int operation);

  private:
    unsigned char scratch_[kScratchBytes];
};

class NixUSBConnection : public Connection {
  public:
    // identifier: the 1-based position among the devices of the product; pipe: the port.
    NixUSBConnection(int pipe, int identifier, libusb_device_handle* handle, int userHandle);
    ~NixUSBConnection() override;

    // Under the transfer mutex and the close mutex: releases the interface and the handle.
    void CloseAnyConnections() override;
    // For the forced close: takes no lock a transfer may hold. Cancels what is in flight and
    // closes the handle only when no transfer uses it; otherwise the next close or the
    // destructor does, once the transfer is over.
    void AbortAnyConnections() override;
    void WriteBytes(const unsigned char* bytes, int count, int timeoutMs) override;
    void ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) override;
    // Checks the device type's endpoints; a command connection is not drained.
    void InitialFlushIfNeeded(ZRN_DeviceType type) override;
    bool PassiveReconnect() override { return false; }
    bool ActiveReconnect() override { return false; }
    bool NeedsActiveReconnect() override { return false; }
    bool NeedsSearchReconnect() override { return true; }
    int GetUSBMaxPacketSize() override { return 512; }

    // Drains the stream endpoint (the stream start does this); returns the bytes drained.
    int FlushStream(ZRN_DeviceType type);
    // One bulk read on the stream endpoint, beside the command transfers: the bytes read, 0
    // when the time-out passed, -1 (errno set) on failure or once the connection is closed.
    int ReadStream(unsigned char* bytes, int count, int timeoutMs);
    // Ends a stream read in flight.
    void CancelStream();
    std::unique_ptr<AutoResponseConnection> CreateStreamConnection(
        const std::shared_ptr<Connection>& self, ZRN_DeviceType type) override;
    libusb_device_handle* GetHandle() const { return handle_; }
    // Bus and address of the device when it was opened (see ZRUSB_GetDeviceLocation).
    int GetLocation() const { return location_; }

  private:
    // The unlocked close: once per handle.
    void CloseConnection();

    libusb_device_handle* const handle_;
    const int location_;
    std::mutex transferMutex_;
    std::mutex closeMutex_;
    // Held by a stream read; a close waits for it (after cancelling it).
    std::mutex streamMutex_;
    // Set once the handle was closed (by whichever close came first).
    std::atomic<bool> handleClosed_{false};
    NixUSBFlusher flusher_;
};
