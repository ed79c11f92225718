#pragma once
// The POSIX device factory: the registry and open path of DeviceFactory, plus the platform's
// transports as they are added.
#include "core/DeviceFactory.h"

class NixDeviceFactory : public DeviceFactory {
  public:
    NixDeviceFactory() = default;
    ~NixDeviceFactory() override = default;
};
