// Shared pieces of the simulator tests: the fixture register map and devices built on it.
#pragma once

#include <memory>
#include <string>

#include "DeviceConfig.h"
#include "RegisterMap.h"
#include "SimDevice.h"

namespace zrnsim::test {

inline std::string FixturePath(const std::string& file) {
    return std::string(ZRN_SIM_FIXTURE_DIR) + "/" + file;
}

inline const RegisterMap& FixtureMap() {
    static const RegisterMap map = RegisterMap::LoadFile(FixturePath("fixture_constants.json"));
    return map;
}

inline std::unique_ptr<SimDevice> MakeDevice(DeviceConfig config = DeviceConfig()) {
    config.Complete(0);
    return std::make_unique<SimDevice>(config, FixtureMap());
}

}  // namespace zrnsim::test
