#pragma once
// The path from a caller's handle to the registry, shared by the exports.
#include <memory>

#include "core/DeviceFactory.h"
#include "core/ZRNDev.h"
#include "platform/PlatformFactory.h"

namespace zrn {

// 1221 once the library is being unloaded. The platform and the factory live for the rest
// of the process once created, so the request path takes them without reference counting
// (a count shared by every thread would be written by every call).
inline DeviceFactory& Factory() {
    return PlatformFactory::GetPlatformReference().GetDeviceFactoryReference();
}

inline std::shared_ptr<DeviceFactory> GetFactory() {
    return PlatformFactory::GetPlatform()->GetDeviceFactory();
}

// Plain lookup (informational calls): 1224 for an unknown handle. The device itself is
// shared-owned by the call, so a close from another thread cannot free it under the call.
inline std::shared_ptr<ZRNDev> GetDevice(int handle) {
    return Factory().GetDevice(handle);
}

// Lookup with connectivity restored (raw byte access, arrays): also 1239 or 1240.
inline std::shared_ptr<ZRNDev> GetValidDevice(int handle) {
    return Factory().GetValidDevice(handle);
}

}  // namespace zrn
