#pragma once
// The POSIX device factory: the registry and open sequence of DeviceFactory with the
// platform's transports (TCP here; USB arrives with the USB transport) and the process's
// signal handlers.
#include <atomic>

#include "core/DeviceFactory.h"

class NixDeviceFactory : public DeviceFactory {
  public:
    // Installs the signal handlers (1221 when that fails).
    NixDeviceFactory();
    // Puts the default action back for the signals still handled here.
    ~NixDeviceFactory() override;

    // Runs on the signal thread: force-closes every device, logs the FATAL line, then sends
    // the signal (now with its default action) to this process. Once per process.
    void AsyncHandleSignal(int signal) override;

    void OpenAllUSBHelper(ZRN_DeviceType type, const ConnectionRequest& request,
                          RequestResults& results) override;
    ConnectionPtr TCPOpen(const NetworkRequest& request, const NetworkResponse& response,
                          RequestResults& results) override;
    ConnectionPtr TCPOpenSansInit(int32_t ip, int port, int timeoutMs, int userHandle) override;

  private:
    // Closes the registered TCP connections to this address and port that lost their link, so
    // the device's TCP slot is free before a new connect.
    void CloseDisconnectedTCP(int32_t ip, int port);

    std::atomic<bool> signalHandled_{false};
};
