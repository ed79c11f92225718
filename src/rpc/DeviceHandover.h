#pragma once
// What the hand-over server asks of the process's open devices. The device factory, which
// sits above this folder, implements it and hands it to the coordination agent.
#include <chrono>

#include "zrn.pb.h"

class DeviceHandover {
  public:
    virtual ~DeviceHandover() = default;
    // Describes the device open at this USB identifier with this device type and, when it is
    // in auto-yield mode and free before the local deadline, releases it to the asker.
    // Throws 1224 when this process holds no such device.
    virtual corvane::DeviceResult AnswerDeviceRequest(
        int identifier, int deviceType, const corvane::ProcessDescription& asker,
        std::chrono::system_clock::time_point localDeadline) = 0;
};
