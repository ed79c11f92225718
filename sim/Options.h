// The zrn-sim command line and JSON configuration file.
#pragma once

#include <string>

#include "DeviceConfig.h"

namespace zrnsim {

struct Options {
    SimulatorConfig config;
    bool help = false;

    // Throws ConfigError with a message for the user.
    static Options Parse(int argc, const char* const* argv, const std::string& defaultConstants);
    static void LoadConfigFile(const std::string& path, SimulatorConfig& config);
    static const char* Usage();
};

}  // namespace zrnsim
