#pragma once
// The POSIX device factory: DeviceFactory with the platform's search steps (the TCP and USB
// transports here; UDP and discovery arrive with their transports) and the process's signal
// handlers.
#include <atomic>

#include "core/DeviceFactory.h"

class NixDeviceFactory : public DeviceFactory {
  public:
    // Installs the search steps and the signal handlers (1221 when that fails).
    NixDeviceFactory();
    // Puts the default action back for the signals still handled here.
    ~NixDeviceFactory() override;

    // Runs on the signal thread: force-closes every device, logs the FATAL line, then sends
    // the signal (now with its default action) to this process. Once per process.
    void AsyncHandleSignal(int signal) override;

  private:
    std::atomic<bool> signalHandled_{false};
};
