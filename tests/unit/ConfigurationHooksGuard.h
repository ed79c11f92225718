#pragma once
// Saves the configuration hooks at construction and puts them back at destruction, so that a
// case may replace or clear them without changing what later cases of the process see. The
// registry installs the hooks when it is created, so the guard creates it first: a registry
// made later in the case would install them again over the case's own.
#include <memory>

#include "services/ConfigurationFileHooks.h"
#include "services/LibraryConfigurations.h"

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
    std::shared_ptr<LibraryConfigurations> registry_ = LibraryConfigurations::GetInstance();
    ConfigurationFileHooks::ConstantsHalf registers_ = ConfigurationFileHooks::RegisterConstants();
    ConfigurationFileHooks::ConstantsHalf errors_ = ConfigurationFileHooks::ErrorConstants();
    ConfigurationFileHooks::AddressFileParser specificIPs_ =
        ConfigurationFileHooks::SpecificIPsParser();
    ConfigurationFileHooks::AddressFileParser deepSearchIPs_ =
        ConfigurationFileHooks::DeepSearchIPsParser();
    ConfigurationFileHooks::ClockTypeSetter clockType_ =
        ConfigurationFileHooks::IntervalClockTypeSetter();
};
