#pragma once
// Narrow hooks through which the configuration registry reaches components that sit above
// it or beside it (register and error constants, address-file parsers, the interval clock),
// without including them. The registry installs them all when it is created, through
// InstallComponentHooks; a hook left empty (a component not built in, or a test that clears
// it) makes the registry keep the plain value (see LibraryConfigurations.cpp).
// Installing and reading are thread-safe; a hook is called on a copy, outside any lock.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ConfigurationFileHooks {

// One half of the constants (register map or error texts).
struct ConstantsHalf {
    // Forced load from a path, waited for; throws the load's error code.
    std::function<void(const std::string& path)> load;
    // Sets the file that later loads of "any" use (start-up file keys).
    std::function<void(const std::string& path)> setInitialFile;
    // The name of the loaded file; may throw the last load's error code.
    std::function<std::string()> fileName;
};

// Parses an address file: path ("" or "default": the default file) in; the path used, the
// valid addresses and the status report out. Throws 1289 when the file cannot be opened.
// Called with the registry mutex held (a search never sees half a list), so it must neither
// log nor reach the registry.
using AddressFileParser =
    std::function<void(const std::string& path, std::string& pathUsed,
                       std::vector<std::string>& addresses, std::string& status)>;

// Applies a new interval clock type; throws 1255 for a type it does not know.
using ClockTypeSetter = std::function<void(int64_t type)>;

// Asks every component to install its hooks. Called once by the configuration registry when
// it is created, before the start-up file is read. Defined in the interface layer, the one
// place that sees every component, so what is wired never depends on which objects a static
// link happens to pull in.
void InstallComponentHooks();

void InstallRegisterConstants(ConstantsHalf half);
void InstallErrorConstants(ConstantsHalf half);
void InstallSpecificIPsParser(AddressFileParser parser);
void InstallDeepSearchIPsParser(AddressFileParser parser);
void InstallIntervalClockTypeSetter(ClockTypeSetter setter);

// Routes a half's initial file to its hook. The start-up file is read before the constants
// exist, so while no hook is installed the path is kept and handed to `setInitialFile` when
// the half is installed.
void SetInitialRegisterFile(const std::string& path);
void SetInitialErrorFile(const std::string& path);

ConstantsHalf RegisterConstants();
ConstantsHalf ErrorConstants();
AddressFileParser SpecificIPsParser();
AddressFileParser DeepSearchIPsParser();
ClockTypeSetter IntervalClockTypeSetter();

}  // namespace ConfigurationFileHooks
