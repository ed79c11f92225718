#pragma once
// Saves the configuration hooks at construction and puts them back at destruction, so that a
// case may replace or clear them without changing what later cases of the process see
// (components install their hooks when the library is loaded).
#include "services/ConfigurationFileHooks.h"

class ConfigurationHooksGuard {
  public:
    // With `clear`, the case starts without any hook.
    explicit ConfigurationHooksGuard(bool clear = false) {
        if (!clear) return;
        ConfigurationFileHooks::InstallRegisterConstants({});
        ConfigurationFileHooks::InstallErrorConstants({});
        ConfigurationFileHooks::InstallSpecificIPsParser(nullptr);
        ConfigurationFileHooks::InstallDeepSearchIPsParser(nullptr);
        ConfigurationFileHooks::InstallIntervalClockTypeSetter(nullptr);
    }
    ~ConfigurationHooksGuard() {
        ConfigurationFileHooks::InstallRegisterConstants(registers_);
        ConfigurationFileHooks::InstallErrorConstants(errors_);
        ConfigurationFileHooks::InstallSpecificIPsParser(specificIPs_);
        ConfigurationFileHooks::InstallDeepSearchIPsParser(deepSearchIPs_);
        ConfigurationFileHooks::InstallIntervalClockTypeSetter(clockType_);
    }
    ConfigurationHooksGuard(const ConfigurationHooksGuard&) = delete;
    ConfigurationHooksGuard& operator=(const ConfigurationHooksGuard&) = delete;

  private:
    ConfigurationFileHooks::ConstantsHalf registers_ = ConfigurationFileHooks::RegisterConstants();
    ConfigurationFileHooks::ConstantsHalf errors_ = ConfigurationFileHooks::ErrorConstants();
    ConfigurationFileHooks::AddressFileParser specificIPs_ =
        ConfigurationFileHooks::SpecificIPsParser();
    ConfigurationFileHooks::AddressFileParser deepSearchIPs_ =
        ConfigurationFileHooks::DeepSearchIPsParser();
    ConfigurationFileHooks::ClockTypeSetter clockType_ =
        ConfigurationFileHooks::IntervalClockTypeSetter();
};
