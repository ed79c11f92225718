#pragma once
// The USB stream connection: bulk reads on the stream endpoint of the device's own USB
// connection, which it keeps alive while the stream uses it.
#include <atomic>
#include <memory>

#include "base/DeviceCodes.h"
#include "transports/AutoResponseConnection.h"

class Connection;
class NixUSBConnection;

class NixUSBAutoResponseConnection : public AutoResponseConnection {
  public:
    NixUSBAutoResponseConnection(std::shared_ptr<Connection> owner, NixUSBConnection* usb,
                                 ZRN_DeviceType type, int userHandle);

    // Waits up to the time-out in short slices, so that EndConnection never waits for a whole
    // time-out to pass: a transfer cancelled just before it began would otherwise block.
    int ReadStream(unsigned char* dst, int numBytes) override;
    void SetTimeoutMS(unsigned int timeoutMs) override { timeoutMs_ = timeoutMs; }
    // Drains what the device queued on the stream endpoint before this stream.
    void InitialFlushIfNeeded() override;
    void EndConnection() override;
    void Release() override;
    void GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) override {
        *size = 0;
        *backlog = 0;
    }

  private:
    std::shared_ptr<Connection> owner_;
    NixUSBConnection* usb_;
    const ZRN_DeviceType type_;
    std::atomic<bool> ended_{false};
};
