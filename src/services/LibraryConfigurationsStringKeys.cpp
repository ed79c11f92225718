// The string-valued keys of the registry (constants, log and address files), by name.
#include <string>

#include "CorvaneM.h"
#include "services/ConfigurationFileHooks.h"
#include "services/ConfigurationsDictionary.h"
#include "services/LibraryConfigurations.h"
#include "services/LibraryConfigurationsImpl.h"
#include "services/Logger.h"

namespace {
using Registry = LibraryConfigurations;

// Constants halves: through the installed hook, else the path is only kept (reads give it back).
void LoadConstantsHalf(ConfigurationFileHooks::ConstantsHalf half, std::string& kept,
                       std::mutex& mutex, const std::string& path) {
    // With a hook installed, the hook loads the file and the kept path is left untouched. The
    // mutex is taken only for the fallback, so the hook runs without the registry mutex held.
    if (half.load) return half.load(path);
    std::lock_guard<std::mutex> lock(mutex);
    kept = path;
}

// Reads follow the same choice: once a hook supplies a file name, a path kept before the hook was
// installed is no longer reported.
std::string ConstantsHalfFileName(ConfigurationFileHooks::ConstantsHalf half,
                                  const std::string& kept, std::mutex& mutex) {
    if (half.fileName) return half.fileName();
    std::lock_guard<std::mutex> lock(mutex);
    return kept;
}

// One row of the name table; a null handler makes that direction of access fail as for an unknown
// name.
struct StringKey {
    const char* key;
    void (*write)(Registry&, const std::string&);  // null: not writable by name
    std::string (*read)(Registry&);                // null: not readable (1299)
};
}  // namespace

struct LibraryConfigurationsStringKeys {
    static void WriteRegisterFile(Registry& r, const std::string& path) {
        LoadConstantsHalf(ConfigurationFileHooks::RegisterConstants(),
                          r.impl_->registerConstantsFile, r.impl_->mutex, path);
    }
    static void WriteErrorFile(Registry& r, const std::string& path) {
        LoadConstantsHalf(ConfigurationFileHooks::ErrorConstants(), r.impl_->errorConstantsFile,
                          r.impl_->mutex, path);
    }
    // Both halves, register half first; both are attempted and the first failure is thrown.
    static void WriteConstantsFile(Registry& r, const std::string& path) {
        // Only int codes are caught, so any other exception from the register half propagates and
        // the error half is not attempted. For example, 1290 from the register half and 1289 from
        // the error half throws 1290.
        int failure = 0;
        for (auto write : {WriteRegisterFile, WriteErrorFile}) {
            try {
                write(r, path);
            } catch (int code) {
                if (failure == 0) failure = code;
            }
        }
        if (failure != 0) throw failure;
    }
    static std::string ReadRegisterFile(Registry& r) {
        return ConstantsHalfFileName(ConfigurationFileHooks::RegisterConstants(),
                                     r.impl_->registerConstantsFile, r.impl_->mutex);
    }
    static std::string ReadErrorFile(Registry& r) {
        return ConstantsHalfFileName(ConfigurationFileHooks::ErrorConstants(),
                                     r.impl_->errorConstantsFile, r.impl_->mutex);
    }
    static void WriteLogFile(Registry& r, const std::string& path) { r.impl_->SetLogFile(path); }
    static std::string ReadLogFile(Registry&) { return Logger::GetLogger()->GetFileName(); }
    static void WriteSpecificIPsFile(Registry& r, const std::string& path) {
        // The lock is taken here and handed over as a unique_lock because the Load* calls expect
        // the registry mutex already held.
        std::unique_lock<std::mutex> lock(r.impl_->mutex);
        r.LoadSpecificIPs(path, lock);
    }
    static void WriteDeepSearchFile(Registry& r, const std::string& path) {
        std::unique_lock<std::mutex> lock(r.impl_->mutex);
        r.LoadDeepSearchIPs(path, lock);
    }
    static void WriteAutoIPsFile(Registry& r, const std::string& path) { r.SetAutoIPsFile(path); }
    static std::string ReadSpecificIPsFile(Registry& r) { return r.GetSpecificIPsFile(); }
    static std::string ReadSpecificIPsStatus(Registry& r) { return r.GetSpecificIPsStatus(); }
    static std::string ReadDeepSearchFile(Registry& r) { return r.GetDeepSearchIPsFile(); }
    static std::string ReadAutoIPsFile(Registry& r) { return r.GetAutoIPsFile(); }

    // The function-local static table is built once, so the returned pointer stays valid for the
    // process. Two names share the specific-address handlers and therefore read and write the same
    // list.
    static const StringKey* Find(const std::string& key) {
        static const StringKey table[] = {
            {ZRN_MODBUS_MAP_CONSTANTS_FILE, WriteRegisterFile, ReadRegisterFile},
            {ZRN_ERROR_CONSTANTS_FILE, WriteErrorFile, ReadErrorFile},
            {ZRN_CONSTANTS_FILE, WriteConstantsFile, nullptr},
            {ZRN_DEBUG_LOG_FILE, WriteLogFile, ReadLogFile},
            {ZRN_SPECIAL_ADDRESSES_FILE, WriteSpecificIPsFile, ReadSpecificIPsFile},
            {ZRN_SPECIFIC_IPS_FILE, WriteSpecificIPsFile, ReadSpecificIPsFile},
            {ZRN_SPECIAL_ADDRESSES_STATUS, nullptr, ReadSpecificIPsStatus},
            // Also writable at run time, as in configuration files, so that a new deep-search
            // list can be loaded without a restart.
            {ZRN_DEEP_SEARCH_FILE, WriteDeepSearchFile, ReadDeepSearchFile},
            {ZRN_AUTO_IPS_FILE, WriteAutoIPsFile, ReadAutoIPsFile},
        };
        // Linear case-insensitive scan; the first matching row wins.
        for (const StringKey& k : table)
            if (EqualsIgnoringCase(key, k.key)) return &k;
        return nullptr;
    }

    // The file keys of configuration files: constants keys only set the initial files there.
    static void ApplyFileKey(Registry& r, const std::string& key, const std::string& path) {
        // In configuration files the constants keys go through SetInitial* instead of the table's
        // write handlers, so no file is loaded at this point and no string callbacks fire for
        // them.
        if (EqualsIgnoringCase(key, ZRN_MODBUS_MAP_CONSTANTS_FILE))
            return SetInitialRegister(r, path);
        if (EqualsIgnoringCase(key, ZRN_ERROR_CONSTANTS_FILE)) return SetInitialError(r, path);
        // The combined key sets the error half first and the register half second, the reverse of
        // the order WriteConstantsFile uses.
        if (EqualsIgnoringCase(key, ZRN_CONSTANTS_FILE)) {
            SetInitialError(r, path);
            return SetInitialRegister(r, path);
        }
        const StringKey* k = Find(key);
        // Names without a write handler, such as the status key, are rejected here instead of
        // falling back to Update.
        if (!k || !k->write) throw ZRNE_INVALID_CONFIG_NAME;
        k->write(r, path);
        // Callbacks are looked up under the table's name, not the caller's. A callback registered
        // under one of the two aliases therefore does not fire for a write through the other.
        r.impl_->FireStringCallbacks(k->key, path);
    }
    static void SetInitialRegister(Registry& r, const std::string& path) {
        // The hook is called before the mutex is taken; if it throws, the kept path is not
        // changed.
        ConfigurationFileHooks::SetInitialRegisterFile(path);
        std::lock_guard<std::mutex> lock(r.impl_->mutex);
        r.impl_->registerConstantsFile = path;
    }
    static void SetInitialError(Registry& r, const std::string& path) {
        ConfigurationFileHooks::SetInitialErrorFile(path);
        std::lock_guard<std::mutex> lock(r.impl_->mutex);
        r.impl_->errorConstantsFile = path;
    }
};

void LibraryConfigurations::ApplyFileKey(const std::string& key, const std::string& path) {
    LibraryConfigurationsStringKeys::ApplyFileKey(*this, key, path);
}

bool LibraryConfigurations::WriteString(const std::string& key, const std::string& value) {
    const StringKey* k = LibraryConfigurationsStringKeys::Find(key);
    // Unknown and read-only names fall back to a text Update, so numeric and symbolic keys can
    // also be written through this call.
    if (!k || !k->write) return Update(key, value);
    k->write(*this, value);
    // Callbacks run only after the write handler returns; a throwing handler skips them and its
    // code propagates to the caller.
    impl_->FireStringCallbacks(k->key, value);
    return true;
}

std::string LibraryConfigurations::ReadString(const std::string& key) {
    const StringKey* k = LibraryConfigurationsStringKeys::Find(key);
    // The combined constants key has no reader, so reading it throws like an unknown name.
    if (!k || !k->read) throw ZRNE_INVALID_CONFIG_NAME;
    return k->read(*this);
}
