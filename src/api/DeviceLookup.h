#pragma once
// The path from a caller's handle to the registry, shared by the exports.
#include <memory>

#include "core/DeviceFactory.h"
#include "core/PlatformFactory.h"
#include "core/ZRNDev.h"

namespace zrn {

// 1221 once the library is being unloaded.
inline std::shared_ptr<DeviceFactory> GetFactory() {
    return PlatformFactory::GetPlatform()->GetDeviceFactory();
}

// Plain lookup (informational calls): 1224 for an unknown handle.
inline std::shared_ptr<ZRNDev> GetDevice(int handle) {
    return GetFactory()->GetDevice(handle);
}

// Lookup with connectivity restored (raw byte access, arrays): also 1239 or 1240.
inline std::shared_ptr<ZRNDev> GetValidDevice(int handle) {
    return GetFactory()->GetValidDevice(handle);
}

}  // namespace zrn
