#include "services/LibraryConfigurations.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "CorvaneM.h"
#include "core/PlatformFactory.h"
#include "core/SingletonDestroyerManager.h"
#include "services/ConfigurationDefaults.h"
#include "services/ConfigurationFileHooks.h"
#include "services/ConfigurationsDictionary.h"
#include "services/ConfigurationsLoader.h"
#include "services/Logger.h"

namespace {
template <class T>
struct KeyHooks {
    CaseInsensitiveMap<std::function<void(T)>> validators;
    CaseInsensitiveMap<std::vector<std::function<void(T)>>> callbacks;
};

template <class T>
constexpr ZRN_ConfigType TypeOf() {
    if constexpr (std::is_same<T, bool>::value) return ConfigTypeBool;
    if constexpr (std::is_same<T, double>::value) return ConfigTypeReal;
    return ConfigTypeInt;
}

// A double as an integer for an integer key: truncated toward zero; 1305 when it is not a
// number or does not fit 64 bits (the conversion would be undefined).
int64_t TruncateToInt64(double value) {
    const double t = std::trunc(value);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) throw ZRNE_INVALID_VALUE;
    return static_cast<int64_t>(t);
}

// Decimal text as a real number; the words for not-a-number and infinity are accepted, and
// nothing else (no blanks, no hexadecimal, nothing after the number).
bool ParseReal(const std::string& text, double& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    if (text.find_first_of("xX") != std::string::npos) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

struct TimeoutKeys {
    const char* sendReceive;
    const char* open;
};
// Indexed by the internal connection type ANY, USB, NETWORK, ETHERNET, WIFI.
const TimeoutKeys kTimeoutKeys[] = {
    {ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS, ZRN_WIFI_OPEN_TIMEOUT_MS},
    {ZRN_USB_SEND_RECEIVE_TIMEOUT_MS, ZRN_USB_OPEN_TIMEOUT_MS},
    {ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS, ZRN_WIFI_OPEN_TIMEOUT_MS},
    {ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, ZRN_ETHERNET_OPEN_TIMEOUT_MS},
    {ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS, ZRN_WIFI_OPEN_TIMEOUT_MS},
};

const TimeoutKeys& TimeoutKeysFor(int connectionType) {
    constexpr int count = sizeof(kTimeoutKeys) / sizeof(kTimeoutKeys[0]);
    if (connectionType < 0 || connectionType >= count) throw ZRNE_INVALID_CONNECTION_TYPE;
    return kTimeoutKeys[connectionType];
}

bool IsDefaultPath(const std::string& path) {
    return path.empty() || path == "default";
}

// Leaked on purpose, as the platform's: the teardown at unload may still reach them.
std::recursive_mutex& CreationMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}
std::shared_ptr<LibraryConfigurations>& Instance() {
    static auto* p = new std::shared_ptr<LibraryConfigurations>;
    return *p;
}
std::atomic<bool> published{false};
}  // namespace

struct LibraryConfigurations::Impl {
    // Guards everything below except the callbacks' execution.
    std::mutex mutex;
    // Serialises each store with its callbacks, so mirrors see values in store order;
    // recursive because a callback may write another key.
    std::recursive_mutex writeMutex;

    uint16_t transactionCounter = 0;
    const ConfigurationDefaults& defaults = BuiltInConfigurationDefaults();
    const ConfigurationNamedValues& namedValues = BuiltInConfigurationNamedValues();
    ConfigurationsDictionary dictionary;
    std::unique_ptr<ConfigurationsLoader> loader;

    std::string specificIPsFile, specificIPsStatus;
    std::vector<std::string> specificIPs;
    std::string deepSearchIPsFile, deepSearchIPsStatus;
    std::vector<std::string> deepSearchIPs;
    std::string autoIPsFile;
    // Constants file paths, answered by reads while the constants have installed no hook.
    std::string registerConstantsFile, errorConstantsFile;

    KeyHooks<int64_t> intHooks;
    KeyHooks<double> realHooks;
    KeyHooks<bool> boolHooks;
    CaseInsensitiveMap<std::vector<StringCallback>> stringCallbacks;

    // While the creating thread reads the start-up files, log entries and the log path are
    // deferred until the creation lock is released: the logger takes this registry when it
    // is created, and another thread may be creating it.
    std::atomic<bool> creating{false};
    std::vector<std::function<void()>> deferred;

    template <class T>
    KeyHooks<T>& HooksFor() {
        if constexpr (std::is_same<T, bool>::value)
            return boolHooks;
        else if constexpr (std::is_same<T, double>::value)
            return realHooks;
        else
            return intHooks;
    }

    template <class T>
    void Store(const std::string& key, T value) {
        if constexpr (std::is_same<T, bool>::value)
            dictionary.SetBool(key, value);
        else if constexpr (std::is_same<T, double>::value)
            dictionary.SetReal(key, value);
        else
            dictionary.SetInt(key, value);
    }

    // Validates and stores under the mutex; false when the key is not of type T. The
    // callbacks to run are copied out so that they run without the mutex.
    template <class T>
    bool StoreChecked(const std::string& key, T value, std::vector<std::function<void(T)>>& toRun) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!dictionary.IsType(key, TypeOf<T>())) return false;
        KeyHooks<T>& hooks = HooksFor<T>();
        RunValidator(hooks, key, value);
        Store(key, value);
        auto callbacks = hooks.callbacks.find(key);
        if (callbacks != hooks.callbacks.end()) toRun = callbacks->second;
        return true;
    }

    template <class T>
    bool UpdateTyped(const std::string& key, T value) {
        std::lock_guard<std::recursive_mutex> write(writeMutex);
        std::vector<std::function<void(T)>> toRun;
        if (!StoreChecked(key, value, toRun)) return false;
        for (auto& callback : toRun) callback(value);
        return true;
    }

    // Runs the validator of the value's type for a value from a configuration file; the
    // caller holds the mutex.
    void ValidateLocked(const std::string& key, const ConfigurationsDictionary::Value& value) {
        switch (value.type) {
            case ConfigTypeInt:
                return RunValidator(intHooks, key, value.intValue);
            case ConfigTypeReal:
                return RunValidator(realHooks, key, value.realValue);
            case ConfigTypeBool:
                return RunValidator(boolHooks, key, value.boolValue);
            default:
                return;
        }
    }
    template <class T>
    static void RunValidator(KeyHooks<T>& hooks, const std::string& key, T value) {
        auto validator = hooks.validators.find(key);
        if (validator != hooks.validators.end()) validator->second(value);
    }

    bool FindType(const std::string& key, ZRN_ConfigType& type) {
        std::lock_guard<std::mutex> lock(mutex);
        return dictionary.FindType(key, type);
    }

    // Writes straight into the dictionary: no validator, no callback.
    void SetIntDirect(std::initializer_list<const char*> keys, int64_t value) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const char* key : keys) dictionary.SetInt(key, value);
    }

    void Log(int level, const std::string& message) {
        if (creating.load(std::memory_order_acquire)) {
            deferred.push_back([level, message] { ZrnLog(level, message); });
            return;
        }
        ZrnLog(level, message);
    }

    void SetLogFile(const std::string& path) {
        if (creating.load(std::memory_order_acquire)) {
            deferred.push_back([path] {
                try {
                    Logger::GetLogger()->SetFileOut(path);
                } catch (...) {
                }
            });
            return;
        }
        Logger::GetLogger()->SetFileOut(path);
    }

    void FireStringCallbacks(const std::string& key, const std::string& value) {
        std::vector<StringCallback> toRun;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = stringCallbacks.find(key);
            if (it != stringCallbacks.end()) toRun = it->second;
        }
        for (auto& callback : toRun) callback(value);
    }

    void InstallBuiltInHooks() {
        intHooks.validators[ZRN_STREAM_TRANSFERS_PER_SECOND] = [](int64_t v) {
            if (v <= 0) throw ZRNE_INVALID_VALUE;
        };
        intHooks.callbacks[ZRN_STREAM_RECEIVE_TIMEOUT_MS].push_back([this](int64_t) {
            SetIntDirect({ZRN_STREAM_RECEIVE_TIMEOUT_MODE}, ZRN_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL);
        });
        intHooks.callbacks[ZRN_SEND_RECEIVE_TIMEOUT_MS].push_back([this](int64_t v) {
            SetIntDirect({ZRN_USB_SEND_RECEIVE_TIMEOUT_MS, ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS,
                          ZRN_WIFI_SEND_RECEIVE_TIMEOUT_MS},
                         v);
        });
        intHooks.callbacks[ZRN_OPEN_TCP_DEVICE_TIMEOUT_MS].push_back([this](int64_t v) {
            SetIntDirect({ZRN_ETHERNET_OPEN_TIMEOUT_MS, ZRN_WIFI_OPEN_TIMEOUT_MS}, v);
        });
        // The interval clock installs its setter when it lands; until then the same check
        // it makes, so the caller sees 1255 for an unknown clock (the value stays stored).
        intHooks.callbacks[ZRN_INTERVAL_CLOCK_TYPE].push_back([](int64_t v) {
            if (auto setter = ConfigurationFileHooks::IntervalClockTypeSetter()) return setter(v);
            if (v != ZRN_INTERVAL_CLOCK_TYPE_STEADY && v != ZRN_INTERVAL_CLOCK_TYPE_SYSTEM)
                throw ZRNE_INVALID_PARAMETER;
        });
    }
};

LibraryConfigurations::LibraryConfigurations() : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    for (const auto& entry : d.defaults) {
        const Json::Value& v = entry.second.second;
        switch (entry.second.first) {
            case ConfigTypeInt:
                d.dictionary.SetInt(entry.first, v.asInt64());
                break;
            case ConfigTypeReal:
                d.dictionary.SetReal(entry.first, v.asDouble());
                break;
            case ConfigTypeBool:
                d.dictionary.SetBool(entry.first, v.asBool());
                break;
            case ConfigTypeString:
                break;  // no key has this type
        }
    }
    d.InstallBuiltInHooks();
    // A private generator seeded with the time: the application's own rand() sequence is
    // left alone. The counter avoids 65535 at start, as a value modulo 65535.
    std::minstd_rand generator(
        static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    d.transactionCounter = static_cast<uint16_t>(generator() % 65535);
    d.loader = std::make_unique<ConfigurationsLoader>(
        d.defaults, d.namedValues, d.mutex,
        [this](const std::string& key, const std::string& path) { ApplyFileKey(key, path); },
        [this](int level, const std::string& message) { impl_->Log(level, message); },
        [this](const std::string& key, const ConfigurationsDictionary::Value& value) {
            impl_->ValidateLocked(key, value);
        });
}

LibraryConfigurations::~LibraryConfigurations() = default;

std::shared_ptr<LibraryConfigurations> LibraryConfigurations::GetInstance() {
    if (PlatformFactory::IsDestructed()) throw ZRNE_UNKNOWN_ERROR;
    if (published.load(std::memory_order_acquire)) return Instance();
    std::shared_ptr<LibraryConfigurations> created;
    {
        std::lock_guard<std::recursive_mutex> lock(CreationMutex());
        // Also reached by the creating thread itself while it reads the start-up files.
        if (Instance()) return Instance();
        if (PlatformFactory::IsDestructed()) throw ZRNE_UNKNOWN_ERROR;
        created.reset(new LibraryConfigurations);
        SingletonDestroyerManager::SetDoomed(created);
        Instance() = created;
        created->impl_->creating.store(true, std::memory_order_release);
        created->LoadStartupFiles();
        created->impl_->creating.store(false, std::memory_order_release);
        published.store(true, std::memory_order_release);
    }
    for (auto& action : created->impl_->deferred) action();
    created->impl_->deferred.clear();
    return created;
}

// Start-up file, then the default address files, then the default auto-IPs path; the first
// failure skips the rest and leaves a warning.
void LibraryConfigurations::LoadStartupFiles() {
    int error = 0;
    try {
        LoadFile("default");
        std::unique_lock<std::mutex> lock(impl_->mutex);
        if (impl_->specificIPsFile.empty()) LoadSpecificIPs("default", lock);
        if (impl_->deepSearchIPsFile.empty()) LoadDeepSearchIPs("default", lock);
        if (impl_->autoIPsFile.empty())
            impl_->autoIPsFile = PlatformFactory::GetPlatform()->GetDefaultAutoIPsFileName();
    } catch (int code) {
        error = code;
    } catch (const std::bad_alloc&) {
        error = ZRNE_MEMORY_ALLOCATION_FAILURE;
    } catch (...) {
        error = ZRNE_UNKNOWN_ERROR;
    }
    if (error == 0) return;
    impl_->Log(ZRN_WARNING, "Warning: " + std::to_string(error) +
                                " - LibraryConfigurations could not load the default config file.");
}

int64_t LibraryConfigurations::GetInt(const std::string& key) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->dictionary.GetInt(key);
}

double LibraryConfigurations::GetFloat(const std::string& key) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->dictionary.GetReal(key);
}

bool LibraryConfigurations::GetBool(const std::string& key) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->dictionary.GetBool(key);
}

double LibraryConfigurations::GetAndConvertToDouble(const std::string& key) {
    double value = 0.0;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->dictionary.TryGetAsDouble(key, value)) throw ZRNE_INVALID_CONFIG_NAME;
    return value;
}

int64_t LibraryConfigurations::GetSendReceiveTimeout(int connectionType) {
    return GetInt(TimeoutKeysFor(connectionType).sendReceive);
}

int64_t LibraryConfigurations::GetOpenTimeout(int connectionType) {
    return GetInt(TimeoutKeysFor(connectionType).open);
}

bool LibraryConfigurations::Update(const std::string& key, int64_t value) {
    ZRN_ConfigType type;
    if (!impl_->FindType(key, type)) return false;
    switch (type) {
        case ConfigTypeInt:
            return impl_->UpdateTyped<int64_t>(key, value);
        case ConfigTypeReal:
            return impl_->UpdateTyped<double>(key, static_cast<double>(value));
        case ConfigTypeBool:
            return impl_->UpdateTyped<bool>(key, value != 0);
        default:
            return false;
    }
}

bool LibraryConfigurations::Update(const std::string& key, bool value) {
    return impl_->UpdateTyped<bool>(key, value);
}

bool LibraryConfigurations::Update(const std::string& key, double value) {
    ZRN_ConfigType type;
    if (!impl_->FindType(key, type)) return false;
    switch (type) {
        case ConfigTypeReal:
            return impl_->UpdateTyped<double>(key, value);
        case ConfigTypeInt:
            return impl_->UpdateTyped<int64_t>(key, TruncateToInt64(value));
        case ConfigTypeBool:
            // The truncated integer is non-zero exactly when |value| >= 1.
            if (std::isnan(value)) throw ZRNE_INVALID_VALUE;
            return impl_->UpdateTyped<bool>(key, std::fabs(value) >= 1.0);
        default:
            return false;
    }
}

bool LibraryConfigurations::Update(const std::string& key, const std::string& value) {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.dictionary.IsType(key, ConfigTypeString)) return d.dictionary.SetString(key, value);
        // Symbolic values are stored as they are: no validator, no callback.
        auto named = d.namedValues.find(key + "=" + value);
        if (named != d.namedValues.end()) return d.dictionary.UpdateValue(key, named->second);
        // An unknown key stores nothing whatever the text (1299 for the caller).
        if (!d.dictionary.Has(key)) return false;
    }
    if (EqualsIgnoringCase(value, "default")) {
        auto def = d.defaults.find(key);  // exact spelling
        if (def == d.defaults.end()) return false;
        return Update(key, def->second.first, def->second.second);
    }
    double number = 0.0;
    // Text that is neither a symbolic value nor a number: the unexpected-failure code, without
    // the frame's last-resort line on standard error.
    if (!ParseReal(value, number)) throw ZRNE_UNKNOWN_ERROR;
    return Update(key, number);
}

bool LibraryConfigurations::Update(const std::string& key, ZRN_ConfigType type,
                                   const Json::Value& value) {
    if (type == ConfigTypeString) {
        std::printf("ConfigTypeString not implemented\n");
        throw ZRNE_NOT_IMPLEMENTED;
    }
    if (!value.isNumeric() && !value.isBool()) throw ZRNE_INVALID_VALUE;
    switch (type) {
        case ConfigTypeInt:
            return Update(key, static_cast<int64_t>(value.asInt64()));
        case ConfigTypeReal:
            return Update(key, value.asDouble());
        case ConfigTypeBool:
            return Update(key, value.asBool());
        default:
            throw ZRNE_NOT_IMPLEMENTED;
    }
}

uint16_t LibraryConfigurations::GenerateTransactionID(ZRN_TransactionIDMode mode) {
    if (mode == TransactionIDZero) return 0;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return ++impl_->transactionCounter;  // 16 bits: 65535 wraps to 0
}

void LibraryConfigurations::RegisterCallback(const std::string& key, IntCallback callback) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->intHooks.callbacks[key].push_back(std::move(callback));
}

void LibraryConfigurations::RegisterCallback(const std::string& key, BoolCallback callback) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->boolHooks.callbacks[key].push_back(std::move(callback));
}

void LibraryConfigurations::RegisterCallback(const std::string& key, RealCallback callback) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->realHooks.callbacks[key].push_back(std::move(callback));
}

void LibraryConfigurations::RegisterCallback(const std::string& key, StringCallback callback) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stringCallbacks[key].push_back(std::move(callback));
}

std::mutex& LibraryConfigurations::GetMutex() {
    return impl_->mutex;
}

void LibraryConfigurations::LoadFile(const std::string& path) {
    impl_->loader->LoadFile(path, impl_->dictionary);
}

// Without an installed parser the path used is kept and the list stays empty.
void LibraryConfigurations::LoadSpecificIPs(const std::string& path,
                                            std::unique_lock<std::mutex>&) {
    Impl& d = *impl_;
    if (auto parse = ConfigurationFileHooks::SpecificIPsParser()) {
        parse(path, d.specificIPsFile, d.specificIPs, d.specificIPsStatus);
        return;
    }
    d.specificIPsFile =
        IsDefaultPath(path) ? PlatformFactory::GetPlatform()->GetSpecificIPsFileName() : path;
    d.specificIPs.clear();
}

void LibraryConfigurations::LoadDeepSearchIPs(const std::string& path,
                                              std::unique_lock<std::mutex>&) {
    Impl& d = *impl_;
    if (auto parse = ConfigurationFileHooks::DeepSearchIPsParser()) {
        parse(path, d.deepSearchIPsFile, d.deepSearchIPs, d.deepSearchIPsStatus);
        return;
    }
    d.deepSearchIPsFile =
        IsDefaultPath(path) ? PlatformFactory::GetPlatform()->GetDeepSearchIPsFileName() : path;
    d.deepSearchIPs.clear();
}

#define ZRN_LOCKED_GETTER(Type, Name, field)            \
    Type LibraryConfigurations::Name() {                \
        std::lock_guard<std::mutex> lock(impl_->mutex); \
        return impl_->field;                            \
    }
ZRN_LOCKED_GETTER(std::vector<std::string>, GetSpecificIPs, specificIPs)
ZRN_LOCKED_GETTER(std::vector<std::string>, GetDeepSearchIPs, deepSearchIPs)
ZRN_LOCKED_GETTER(std::string, GetSpecificIPsFile, specificIPsFile)
ZRN_LOCKED_GETTER(std::string, GetSpecificIPsStatus, specificIPsStatus)
ZRN_LOCKED_GETTER(std::string, GetDeepSearchIPsFile, deepSearchIPsFile)
ZRN_LOCKED_GETTER(std::string, GetDeepSearchIPsStatus, deepSearchIPsStatus)
ZRN_LOCKED_GETTER(std::string, GetAutoIPsFile, autoIPsFile)
#undef ZRN_LOCKED_GETTER

void LibraryConfigurations::SetAutoIPsFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->autoIPsFile = path;
}

bool LibraryConfigurations::GetAllowsAutoCondenseAddresses() {
    return GetBool(ZRN_ALLOWS_AUTO_CONDENSE_ADDRESSES);
}
int64_t LibraryConfigurations::GetMaxStreamBufferNumSeconds() {
    return GetInt(ZRN_STREAM_BUFFER_MAX_NUM_SECONDS);
}
bool LibraryConfigurations::GetStreamAutoRecovery() {
    return GetBool(ZRN_STREAM_AUTO_RECOVERY);
}
int64_t LibraryConfigurations::GetStreamTransfersPerSecond() {
    return GetInt(ZRN_STREAM_TRANSFERS_PER_SECOND);
}
bool LibraryConfigurations::GetRetryOnTransactionIDMismatch() {
    return GetBool(ZRN_RETRY_ON_TRANSACTION_ID_MISMATCH);
}
bool LibraryConfigurations::GetShouldCheckForOldFirmware() {
    return GetBool(ZRN_OLD_FIRMWARE_CHECK);
}

void LibraryConfigurations::SetLogLevel(int level) {
    Update(ZRN_DEBUG_LOG_LEVEL, static_cast<int64_t>(level));
}
void LibraryConfigurations::SetLogMode(int mode) {
    Update(ZRN_DEBUG_LOG_MODE, static_cast<int64_t>(mode));
}

// ---- String-valued keys -------------------------------------------------------------------

namespace {
using Registry = LibraryConfigurations;

// Constants halves: through the installed hook, else the path is only kept (reads give it back).
void LoadConstantsHalf(ConfigurationFileHooks::ConstantsHalf half, std::string& kept,
                       std::mutex& mutex, const std::string& path) {
    if (half.load) return half.load(path);
    std::lock_guard<std::mutex> lock(mutex);
    kept = path;
}

std::string ConstantsHalfFileName(ConfigurationFileHooks::ConstantsHalf half,
                                  const std::string& kept, std::mutex& mutex) {
    if (half.fileName) return half.fileName();
    std::lock_guard<std::mutex> lock(mutex);
    return kept;
}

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
        for (const StringKey& k : table)
            if (EqualsIgnoringCase(key, k.key)) return &k;
        return nullptr;
    }

    // The file keys of configuration files: constants keys only set the initial files there.
    static void ApplyFileKey(Registry& r, const std::string& key, const std::string& path) {
        if (EqualsIgnoringCase(key, ZRN_MODBUS_MAP_CONSTANTS_FILE))
            return SetInitialRegister(r, path);
        if (EqualsIgnoringCase(key, ZRN_ERROR_CONSTANTS_FILE)) return SetInitialError(r, path);
        if (EqualsIgnoringCase(key, ZRN_CONSTANTS_FILE)) {
            SetInitialError(r, path);
            return SetInitialRegister(r, path);
        }
        const StringKey* k = Find(key);
        if (!k || !k->write) throw ZRNE_INVALID_CONFIG_NAME;
        k->write(r, path);
        r.impl_->FireStringCallbacks(k->key, path);
    }
    static void SetInitialRegister(Registry& r, const std::string& path) {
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
    if (!k || !k->write) return Update(key, value);
    k->write(*this, value);
    impl_->FireStringCallbacks(k->key, value);
    return true;
}

std::string LibraryConfigurations::ReadString(const std::string& key) {
    const StringKey* k = LibraryConfigurationsStringKeys::Find(key);
    if (!k || !k->read) throw ZRNE_INVALID_CONFIG_NAME;
    return k->read(*this);
}
