/*
 * Keeps the installed hooks in one process-lifetime Table guarded by a mutex. Set and Get copy a
 * member in or out under the lock, so callers run their copy after the lock is released. The
 * constants halves add one case: an initial file set before its half exists is kept and handed
 * over when the half is installed.
 */
#include "services/ConfigurationFileHooks.h"

#include <mutex>
#include <optional>
#include <utility>

#include "lifecycle/ProcessLifetime.h"

namespace ConfigurationFileHooks {
namespace {
struct Table {
    std::mutex mutex;
    ConstantsHalf registerConstants;
    ConstantsHalf errorConstants;
    std::optional<std::string> keptRegisterFile;
    std::optional<std::string> keptErrorFile;
    AddressFileParser specificIPs;
    AddressFileParser deepSearchIPs;
    ClockTypeSetter clockType;
};

// Leaked on purpose: hooks may be read during the teardown at unload.
Table& Hooks() {
    static auto* table = zrn::KeptForProcess(new Table);
    return *table;
}

// The member pointer picks the field; the value is moved in under the lock.
template <class T>
void Set(T Table::*member, T value) {
    Table& t = Hooks();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.*member = std::move(value);
}

// Returns a copy, so the caller invokes the hook without holding the mutex, and a hook that calls
// back here cannot block on it.
template <class T>
T Get(T Table::*member) {
    Table& t = Hooks();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.*member;
}

// Installs a half and hands it the initial file kept so far (outside the lock).
void InstallHalf(ConstantsHalf Table::*member, std::optional<std::string> Table::*kept,
                 ConstantsHalf half) {
    Table& t = Hooks();
    std::optional<std::string> path;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.*member = half;
        // Only a half with setInitialFile takes the kept path. exchange clears the path, so it is
        // handed over once; a half without that function leaves it kept for a later install.
        if (half.setInitialFile) path = std::exchange(t.*kept, std::nullopt);
    }
    // Called outside the lock, so the setter may take time or reach these hooks again.
    if (path) half.setInitialFile(*path);
}

void SetInitialFile(ConstantsHalf Table::*member, std::optional<std::string> Table::*kept,
                    const std::string& path) {
    Table& t = Hooks();
    std::function<void(const std::string&)> setter;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        setter = (t.*member).setInitialFile;
        // With no setter installed the path is kept; a second call before installing replaces the
        // first.
        if (!setter) t.*kept = path;
    }
    if (setter) setter(path);
}
}  // namespace

void InstallRegisterConstants(ConstantsHalf half) {
    InstallHalf(&Table::registerConstants, &Table::keptRegisterFile, std::move(half));
}
void InstallErrorConstants(ConstantsHalf half) {
    InstallHalf(&Table::errorConstants, &Table::keptErrorFile, std::move(half));
}
void SetInitialRegisterFile(const std::string& path) {
    SetInitialFile(&Table::registerConstants, &Table::keptRegisterFile, path);
}
void SetInitialErrorFile(const std::string& path) {
    SetInitialFile(&Table::errorConstants, &Table::keptErrorFile, path);
}
void InstallSpecificIPsParser(AddressFileParser parser) {
    Set(&Table::specificIPs, std::move(parser));
}
void InstallDeepSearchIPsParser(AddressFileParser parser) {
    Set(&Table::deepSearchIPs, std::move(parser));
}
void InstallIntervalClockTypeSetter(ClockTypeSetter setter) {
    Set(&Table::clockType, std::move(setter));
}

ConstantsHalf RegisterConstants() {
    return Get(&Table::registerConstants);
}
ConstantsHalf ErrorConstants() {
    return Get(&Table::errorConstants);
}
AddressFileParser SpecificIPsParser() {
    return Get(&Table::specificIPs);
}
AddressFileParser DeepSearchIPsParser() {
    return Get(&Table::deepSearchIPs);
}
ClockTypeSetter IntervalClockTypeSetter() {
    return Get(&Table::clockType);
}

}  // namespace ConfigurationFileHooks
