/*
 * Holds the process-wide configuration registry: one lazily created LibraryConfigurations whose
 * Impl owns the typed dictionary and its mutex, the defaults and named values, change callbacks,
 * the address lists and a transaction counter. The constructor seeds the dictionary from the
 * defaults and sets up a ConfigurationsLoader whose validator and notifier send file values
 * through the same checks and callbacks as calls. GetInstance then loads the start-up files under
 * the creation lock and runs deferred actions after it. Most getters read the dictionary under the
 * mutex, while a few frequently read values come through ReadHot from atomic copies that
 * RefreshHot fills.
 */
#include "services/LibraryConfigurations.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "CorvaneM.h"
#include "lifecycle/LazySingleton.h"
#include "platform/PlatformFactory.h"
#include "services/ConfigurationDefaults.h"
#include "services/ConfigurationFileHooks.h"
#include "services/ConfigurationsDictionary.h"
#include "services/ConfigurationsLoader.h"
#include "services/LibraryConfigurationsImpl.h"
#include "services/Logger.h"

namespace {
// A double as an integer for an integer key: truncated toward zero; 1305 when it is not a
// number or does not fit 64 bits (the conversion would be undefined).
int64_t TruncateToInt64(double value) {
    // Truncating first makes the range check apply to the value actually converted. The range
    // includes -2^63 and excludes 2^63, and NaN fails both comparisons; for example -3.7 gives -3.
    const double t = std::trunc(value);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) throw ZRNE_INVALID_VALUE;
    return static_cast<int64_t>(t);
}

// Decimal text as a real number; the words for not-a-number and infinity are accepted, and
// nothing else (no blanks, no hexadecimal, nothing after the number).
bool ParseReal(const std::string& text, double& out) {
    // Leading blanks are refused here because strtod would skip them.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // Any x or X rejects text such as "0x10", which strtod would read as a hexadecimal number.
    if (text.find_first_of("xX") != std::string::npos) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // Succeeds only when strtod consumed the whole text, so "1.5abc" fails even though out already
    // holds 1.5.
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
    // Out-of-range types throw. For example, type 3 selects the Ethernet keys, while 0, 2 and 4
    // all select the WiFi ones.
    if (connectionType < 0 || connectionType >= count) throw ZRNE_INVALID_CONNECTION_TYPE;
    return kTimeoutKeys[connectionType];
}

bool IsDefaultPath(const std::string& path) {
    // Only the exact lower-case "default" counts here, unlike LoadFile, which ignores case.
    return path.empty() || path == "default";
}

// Kept for the process, as the platform: hot paths hold plain references to it, and the
// teardown at unload may still reach it. Recursive: the creating thread reads the start-up
// files, which ask for the registry again.
LazySingleton<LibraryConfigurations, SingletonRetention::KeptRefusedOnceDestroyed,
              std::recursive_mutex>
    registry;
}  // namespace

LibraryConfigurations::LibraryConfigurations() : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    // Int, real and bool defaults are inserted through SetX, which creates each key's slot with
    // that type; that type then decides how every later update converts its value.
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
    // The hooks are installed before the loader exists; the loader is built last, and its lambdas
    // capture this, which owns it through impl_.
    d.InstallBuiltInHooks();
    ConfigurationFileHooks::InstallComponentHooks();
    // A private generator seeded with the time: the application's own rand() sequence is
    // left alone. The counter avoids 65535 at start, as a value modulo 65535.
    std::minstd_rand generator(
        static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    // The modulo gives 0 to 65534, so the first increment in GenerateTransactionID yields a value
    // from 1 to 65535.
    d.transactionCounter = static_cast<uint16_t>(generator() % 65535);
    d.loader = std::make_unique<ConfigurationsLoader>(
        d.defaults, d.namedValues, d.mutex,
        [this](const std::string& key, const std::string& path) { ApplyFileKey(key, path); },
        [this](int level, const std::string& message) { impl_->Log(level, message); },
        [this](const std::string& key, const ConfigurationsDictionary::Value& value) {
            // The validator runs while the loader holds the dictionary mutex; change callbacks run
            // later, after the loader has released it.
            impl_->ValidateLocked(key, value);
        },
        [this](const std::string& key, const ConfigurationsDictionary::Value& value) {
            impl_->RunCallbacks(key, value);
        });
}

LibraryConfigurations::~LibraryConfigurations() = default;

LibraryConfigurations& LibraryConfigurations::GetInstanceReference() {
    // A registry that already exists is returned directly; otherwise GetInstance creates and loads
    // it.
    if (LibraryConfigurations* existing = registry.Peek()) return *existing;
    return *GetInstance();
}

std::shared_ptr<LibraryConfigurations> LibraryConfigurations::GetInstance() {
    return registry.Get(
        [] { return std::shared_ptr<LibraryConfigurations>(new LibraryConfigurations); },
        // Under the creation lock: the creating thread's own requests get the registry being
        // loaded, every other thread waits for the load to finish.
        [](const std::shared_ptr<LibraryConfigurations>& created) {
            // The flag is set around the start-up load, so other code can see that the registry is
            // still being loaded.
            created->impl_->creating.store(true, std::memory_order_release);
            created->LoadStartupFiles();
            created->impl_->creating.store(false, std::memory_order_release);
        },
        // Outside the lock, on the creating thread only.
        [](const std::shared_ptr<LibraryConfigurations>& created) {
            // Actions queued during the load run once here, outside the creation lock, and the
            // list is then emptied.
            for (auto& action : created->impl_->deferred) action();
            created->impl_->deferred.clear();
        });
}

// Start-up file, then the default address files, then the default auto-IPs path; the first
// failure skips the rest and leaves a warning.
void LibraryConfigurations::LoadStartupFiles() {
    int error = 0;
    try {
        LoadFile("default");
        // The mutex is taken only after LoadFile, because the loader locks it for each write;
        // holding it across LoadFile would block the first write.
        std::unique_lock<std::mutex> lock(impl_->mutex);
        // Each address list falls back to its default only when no file name has been set yet.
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

int64_t LibraryConfigurations::GetInt(std::string_view key) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->dictionary.GetInt(key);
}

double LibraryConfigurations::GetFloat(std::string_view key) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->dictionary.GetReal(key);
}

bool LibraryConfigurations::GetBool(std::string_view key) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->dictionary.GetBool(key);
}

double LibraryConfigurations::GetAndConvertToDouble(std::string_view key) {
    double value = 0.0;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // An unknown key, or one of a non-number type, throws instead of reading 0 as GetInt and
    // GetFloat do.
    if (!impl_->dictionary.TryGetAsDouble(key, value)) throw ZRNE_INVALID_CONFIG_NAME;
    return value;
}

void LibraryConfigurations::Impl::RefreshHot() {
    std::lock_guard<std::mutex> lock(mutex);
    // The generation is read under the same lock as the values, so it matches them. It is
    // published last with release ordering, so a reader that sees it with acquire also sees the
    // values.
    const uint64_t generation = dictionary.Generation();
    hot.retryOnMismatch.store(dictionary.GetBool(ZRN_RETRY_ON_TRANSACTION_ID_MISMATCH));
    hot.oldFirmwareCheck.store(dictionary.GetBool(ZRN_OLD_FIRMWARE_CHECK));
    hot.condense.store(dictionary.GetBool(ZRN_ALLOWS_AUTO_CONDENSE_ADDRESSES));
    hot.zeroLengthArrayMode.store(dictionary.GetInt(ZRN_ZERO_LENGTH_ARRAY_MODE));
    // All five connection types are copied, so the WiFi keys are read three times.
    for (int type = 0; type < 5; ++type)
        hot.sendReceiveTimeout[type].store(dictionary.GetInt(kTimeoutKeys[type].sendReceive));
    hot.generation.store(generation, std::memory_order_release);
}

int64_t LibraryConfigurations::GetSendReceiveTimeout(int connectionType) {
    // Checking the type first matters because the hot array has five entries and is indexed
    // directly below.
    TimeoutKeysFor(connectionType);  // 1251 for a type without a time-out
    return impl_->ReadHot([connectionType](const config_detail::HotValues& h) {
        return h.sendReceiveTimeout[connectionType].load();
    });
}

int64_t LibraryConfigurations::GetZeroLengthArrayMode() {
    return impl_->ReadHot(
        [](const config_detail::HotValues& h) { return h.zeroLengthArrayMode.load(); });
}

int64_t LibraryConfigurations::GetOpenTimeout(int connectionType) {
    // Open time-outs have no hot copy; each call takes the mutex.
    return GetInt(TimeoutKeysFor(connectionType).open);
}

bool LibraryConfigurations::Update(const std::string& key, int64_t value) {
    ZRN_ConfigType type;
    // An unknown key returns false before any conversion.
    if (!impl_->FindType(key, type)) return false;
    switch (type) {
        case ConfigTypeInt:
            return impl_->UpdateTyped<int64_t>(key, value);
        case ConfigTypeReal:
            // An integer stored into a real key becomes a double; into a bool key, any non-zero
            // value is true, so 2 stores true.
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
            // For example, 2.9 stores 2 and -2.9 stores -2; NaN, infinities and values outside 64
            // bits throw.
            return impl_->UpdateTyped<int64_t>(key, TruncateToInt64(value));
        case ConfigTypeBool:
            // The truncated integer is non-zero exactly when |value| >= 1.
            if (std::isnan(value)) throw ZRNE_INVALID_VALUE;
            // For example, 0.5 stores false and -1.2 stores true.
            return impl_->UpdateTyped<bool>(key, std::fabs(value) >= 1.0);
        default:
            return false;
    }
}

bool LibraryConfigurations::Update(const std::string& key, const std::string& value) {
    Impl& d = *impl_;
    ZRN_ConfigType type = ConfigTypeInt;
    ConfigurationNamedValues::const_iterator named;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // A string key takes the text as it is, before any named-value or default look-up.
        if (d.dictionary.IsType(key, ConfigTypeString)) return d.dictionary.SetString(key, value);
        // An unknown key stores nothing whatever the text (1299 for the caller).
        if (!d.dictionary.FindType(key, type)) return false;
        // The named value is found under the lock but applied after it, because Update takes the
        // mutex again.
        named = d.namedValues.find(key + "=" + value);
    }
    // A symbolic value is applied as its number, through the key's validator and change
    // callbacks: storing it silently would leave a component that mirrors the key (the log
    // level and mode) unchanged while the call reports success.
    if (named != d.namedValues.end()) return Update(key, type, named->second);
    // "default" in any case restores the key's default through the typed path; a key without a
    // default returns false.
    if (EqualsIgnoringCase(value, "default")) {
        auto def = d.defaults.find(key);  // exact spelling
        if (def == d.defaults.end()) return false;
        return Update(key, def->second.first, def->second.second);
    }
    double number = 0.0;
    // Text that is neither a symbolic value nor a number: the unexpected-failure code, without
    // the frame's last-resort line on standard error.
    if (!ParseReal(value, number)) throw ZRNE_UNKNOWN_ERROR;
    // For example, "2.5" sent to an int key goes through the double overload and stores 2.
    return Update(key, number);
}

bool LibraryConfigurations::Update(const std::string& key, ZRN_ConfigType type,
                                   const Json::Value& value) {
    if (type == ConfigTypeString) {
        std::printf("ConfigTypeString not implemented\n");
        throw ZRNE_NOT_IMPLEMENTED;
    }
    // Only JSON numbers and booleans are converted; a string found as a default or a named value
    // throws.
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
    // Callbacks are appended, so registering the same callback twice keeps both.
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
    // The loader locks the mutex for each write, so this call must be made without holding it.
    impl_->loader->LoadFile(path, impl_->dictionary);
}

// Without an installed parser the path used is kept and the list stays empty.
void LibraryConfigurations::LoadSpecificIPs(const std::string& path,
                                            std::unique_lock<std::mutex>&) {
    Impl& d = *impl_;
    // An installed parser sets the file name, list and status itself.
    if (auto parse = ConfigurationFileHooks::SpecificIPsParser()) {
        parse(path, d.specificIPsFile, d.specificIPs, d.specificIPsStatus);
        return;
    }
    // An empty path or "default" resolves to the platform's file. The status is left as it was.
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

// Each getter returns a copy made under the mutex, so the caller gets a snapshot that later loads
// do not change.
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
    // The path is stored as given; unlike the start-up load, nothing resolves "default" here.
    impl_->autoIPsFile = path;
}

bool LibraryConfigurations::GetAllowsAutoCondenseAddresses() {
    return impl_->ReadHot([](const config_detail::HotValues& h) { return h.condense.load(); });
}
int64_t LibraryConfigurations::GetMaxStreamBufferNumSeconds() {
    // Values without a hot copy take the mutex on every call.
    return GetInt(ZRN_STREAM_BUFFER_MAX_NUM_SECONDS);
}
bool LibraryConfigurations::GetStreamAutoRecovery() {
    return GetBool(ZRN_STREAM_AUTO_RECOVERY);
}
int64_t LibraryConfigurations::GetStreamTransfersPerSecond() {
    return GetInt(ZRN_STREAM_TRANSFERS_PER_SECOND);
}
bool LibraryConfigurations::GetRetryOnTransactionIDMismatch() {
    return impl_->ReadHot(
        [](const config_detail::HotValues& h) { return h.retryOnMismatch.load(); });
}
bool LibraryConfigurations::GetShouldCheckForOldFirmware() {
    return impl_->ReadHot(
        [](const config_detail::HotValues& h) { return h.oldFirmwareCheck.load(); });
}

void LibraryConfigurations::SetLogLevel(int level) {
    // Goes through Update so the validator and change callbacks run as for any other call; the
    // bool result is dropped.
    Update(ZRN_DEBUG_LOG_LEVEL, static_cast<int64_t>(level));
}
void LibraryConfigurations::SetLogMode(int mode) {
    Update(ZRN_DEBUG_LOG_MODE, static_cast<int64_t>(mode));
}
