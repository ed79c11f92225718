#pragma once
// The built-in table of configuration keys: every key with its type and default, and the
// symbolic values some keys accept. Key names and symbolic names are matched with their
// exact spelling in these two maps.
#include <map>
#include <string>
#include <utility>

#include <json/value.h>

#include "services/LibraryConfigurations.h"

using ConfigurationDefaults = std::map<std::string, std::pair<ZRN_ConfigType, Json::Value>>;
// Keyed by "KEY=NAME".
using ConfigurationNamedValues = std::map<std::string, Json::Value>;

const ConfigurationDefaults& BuiltInConfigurationDefaults();
const ConfigurationNamedValues& BuiltInConfigurationNamedValues();
