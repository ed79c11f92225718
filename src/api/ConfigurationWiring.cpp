// The components whose hooks the configuration registry installs when it is created. A new
// component that the registry must reach is added here, and only here.
#include "constants/ErrorInterpreter.h"
#include "constants/ModbusInterpreter.h"
#include "core/AddressFileParsers.h"
#include "services/ConfigurationFileHooks.h"
#include "services/IntervalManager.h"

void ConfigurationFileHooks::InstallComponentHooks() {
    ModbusInterpreter::InstallConfigurationHooks();
    ErrorInterpreter::InstallConfigurationHooks();
    IntervalManager::InstallConfigurationHooks();
    ConfigurationFileHooks::InstallSpecificIPsParser(SpecificIPsParser::ParseFile);
    ConfigurationFileHooks::InstallDeepSearchIPsParser(DeepSearchIPsParser::ParseFile);
}
