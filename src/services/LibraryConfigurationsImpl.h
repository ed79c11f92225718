#pragma once
// The registry's state, shared by the files that implement LibraryConfigurations.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "CorvaneM.h"
#include "services/ConfigurationDefaults.h"
#include "services/ConfigurationFileHooks.h"
#include "services/ConfigurationsDictionary.h"
#include "services/ConfigurationsLoader.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"

namespace config_detail {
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

// Keys read by every register request, copied into atomics and checked against the
// dictionary's generation: requests from many threads read them without the registry's lock.
struct HotValues {
    static constexpr uint64_t kNever = ~uint64_t{0};
    std::atomic<uint64_t> generation{kNever};  // the dictionary generation copied
    std::atomic<bool> retryOnMismatch{false};
    std::atomic<bool> oldFirmwareCheck{false};
    std::atomic<bool> condense{false};
    std::atomic<int64_t> zeroLengthArrayMode{0};
    std::atomic<int64_t> sendReceiveTimeout[5] = {};  // by internal connection type
};

}  // namespace config_detail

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
    config_detail::HotValues hot;

    // Reads hot values with `read`; copies them again from the dictionary when it changed.
    template <class Read>
    auto ReadHot(Read read) -> decltype(read(hot)) {
        for (;;) {
            const uint64_t generation = dictionary.Generation();
            if (hot.generation.load(std::memory_order_acquire) == generation) {
                auto value = read(hot);
                // A store meanwhile may have mixed old and new values: read again.
                if (dictionary.Generation() == generation) return value;
            }
            RefreshHot();
        }
    }
    void RefreshHot();
    std::unique_ptr<ConfigurationsLoader> loader;

    std::string specificIPsFile, specificIPsStatus;
    std::vector<std::string> specificIPs;
    std::string deepSearchIPsFile, deepSearchIPsStatus;
    std::vector<std::string> deepSearchIPs;
    std::string autoIPsFile;
    // Constants file paths, answered by reads while the constants have installed no hook.
    std::string registerConstantsFile, errorConstantsFile;

    config_detail::KeyHooks<int64_t> intHooks;
    config_detail::KeyHooks<double> realHooks;
    config_detail::KeyHooks<bool> boolHooks;
    CaseInsensitiveMap<std::vector<StringCallback>> stringCallbacks;

    // While the creating thread reads the start-up files, log entries and the log path are
    // deferred until the creation lock is released: the logger takes this registry when it
    // is created, and another thread may be creating it.
    std::atomic<bool> creating{false};
    std::vector<std::function<void()>> deferred;

    template <class T>
    config_detail::KeyHooks<T>& HooksFor() {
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
        if (!dictionary.IsType(key, config_detail::TypeOf<T>())) return false;
        config_detail::KeyHooks<T>& hooks = HooksFor<T>();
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
    // Runs the change callbacks of a value stored by the configuration-file loader.
    void RunCallbacks(const std::string& key, const ConfigurationsDictionary::Value& value) {
        std::lock_guard<std::recursive_mutex> write(writeMutex);
        switch (value.type) {
            case ConfigTypeInt:
                return RunCallbacksOf(intHooks, key, value.intValue);
            case ConfigTypeReal:
                return RunCallbacksOf(realHooks, key, value.realValue);
            case ConfigTypeBool:
                return RunCallbacksOf(boolHooks, key, value.boolValue);
            default:
                return;
        }
    }
    template <class T>
    void RunCallbacksOf(config_detail::KeyHooks<T>& hooks, const std::string& key, T value) {
        std::vector<std::function<void(T)>> toRun;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto callbacks = hooks.callbacks.find(key);
            if (callbacks == hooks.callbacks.end()) return;
            toRun = callbacks->second;
        }
        for (auto& callback : toRun) callback(value);
    }

    template <class T>
    static void RunValidator(config_detail::KeyHooks<T>& hooks, const std::string& key, T value) {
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
        // Through the interval clock's setter; without one (a test that cleared it) the same
        // check it makes, so the caller sees 1255 for an unknown clock (the value stays stored).
        intHooks.callbacks[ZRN_INTERVAL_CLOCK_TYPE].push_back([](int64_t v) {
            if (auto setter = ConfigurationFileHooks::IntervalClockTypeSetter()) return setter(v);
            if (v != ZRN_INTERVAL_CLOCK_TYPE_STEADY && v != ZRN_INTERVAL_CLOCK_TYPE_SYSTEM)
                throw ZRNE_INVALID_PARAMETER;
        });
    }
};
