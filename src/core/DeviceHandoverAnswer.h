#pragma once
// How this process answers another instance that wants one of its USB devices.
#include "rpc/DeviceHandover.h"

class DeviceFactory;

class DeviceHandoverAnswer : public DeviceHandover {
  public:
    explicit DeviceHandoverAnswer(DeviceFactory& factory) : factory_(factory) {}

    // Describes the device; an auto-yield device that is free before the local deadline is
    // closed (its handle stays registered) and released to the asker. A device that yielded
    // earlier is not closed again: the answer names the process it went to. 1224 when no
    // device of this process sits at that USB identifier.
    corvane::DeviceResult AnswerDeviceRequest(
        int identifier, int deviceType, const corvane::ProcessDescription& asker,
        std::chrono::system_clock::time_point localDeadline) override;

  private:
    DeviceFactory& factory_;
};
