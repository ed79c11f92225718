#pragma once
// The process-wide registry of configuration keys (typed values, defaults, symbolic values,
// validators and change callbacks), created on first use; creating it reads the start-up
// configuration file.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <json/value.h>

enum ZRN_ConfigType {
    ConfigTypeString = 0,
    ConfigTypeInt = 1,
    ConfigTypeReal = 2,
    ConfigTypeBool = 3
};
enum ZRN_TransactionIDMode { TransactionIDZero = 0, TransactionIDUnique = 1 };

class ConfigurationsDictionary;
class ConfigurationsLoader;

namespace config_detail {
using IntCallback = std::function<void(int64_t)>;
using BoolCallback = std::function<void(bool)>;
using RealCallback = std::function<void(double)>;
using StringCallback = std::function<void(const std::string&)>;

template <class T>
struct IsCallbackType
    : std::disjunction<std::is_same<T, IntCallback>, std::is_same<T, BoolCallback>,
                       std::is_same<T, RealCallback>, std::is_same<T, StringCallback>> {};

// The parameter type of a callable with one parameter (lambda, functor or function pointer).
template <class T>
struct ArgOf : ArgOf<decltype(&T::operator())> {};
template <class C, class R, class A>
struct ArgOf<R (C::*)(A) const> {
    using type = std::decay_t<A>;
};
template <class C, class R, class A>
struct ArgOf<R (C::*)(A)> {
    using type = std::decay_t<A>;
};
template <class R, class A>
struct ArgOf<R (*)(A)> {
    using type = std::decay_t<A>;
};

template <class F, class A = typename ArgOf<F>::type>
struct CallbackFor {
    using type =
        std::conditional_t<std::is_same<A, bool>::value, BoolCallback,
                           std::conditional_t<std::is_floating_point<A>::value, RealCallback,
                                              std::conditional_t<std::is_integral<A>::value,
                                                                 IntCallback, StringCallback>>>;
};
}  // namespace config_detail

class LibraryConfigurations {
  public:
    using IntCallback = config_detail::IntCallback;
    using BoolCallback = config_detail::BoolCallback;
    using RealCallback = config_detail::RealCallback;
    using StringCallback = config_detail::StringCallback;

    static constexpr int64_t DEFAULT_INTERVAL_CLOCK_TYPE = 1;
    static constexpr double LIBRARY_VERSION = 1.2304;

    // Throws 1221 once the library is being unloaded.
    static std::shared_ptr<LibraryConfigurations> GetInstance();

    // The same registry without touching its reference count (for hot paths): the registry
    // lives until the process ends, so the reference stays valid.
    static LibraryConfigurations& GetInstanceReference();

    int64_t GetInt(std::string_view key);
    double GetFloat(std::string_view key);
    bool GetBool(std::string_view key);
    double GetAndConvertToDouble(std::string_view key);  // 1299 for an unknown key

    // Time-out in milliseconds for an internal connection type (ANY, USB, NETWORK, ETHERNET,
    // WIFI = 0..4); 1251 for any other.
    int64_t GetSendReceiveTimeout(int connectionType);
    // "ZRN_ZERO_LENGTH_ARRAY_MODE" (read by every request, like the time-outs and the
    // retry, firmware-check and condensing getters below, without the registry's lock).
    int64_t GetZeroLengthArrayMode();
    int64_t GetOpenTimeout(int connectionType);

    // True when a value was stored. Validators run first and throw (nothing stored);
    // callbacks run after the store, outside the registry mutex, and their failure is thrown
    // with the value kept. A double goes to a real key, else truncated to an integer key,
    // else (|value| >= 1) to a boolean key; 1305 when the number does not fit the key.
    bool Update(const std::string& key, int64_t value);
    bool Update(const std::string& key, int value) {
        return Update(key, static_cast<int64_t>(value));
    }
    bool Update(const std::string& key, bool value);
    bool Update(const std::string& key, double value);
    // Text: a symbolic value (exact spelling, no callbacks), "default" (any case), or a number;
    // other text for a known key throws 1221.
    bool Update(const std::string& key, const std::string& value);
    bool Update(const std::string& key, const char* value) {
        return Update(key, std::string(value));
    }
    bool Update(const std::string& key, ZRN_ConfigType type, const Json::Value& value);

    // The string-valued keys ("ZRN_DEBUG_LOG_FILE", the constants and address files) by name,
    // any other key as Update with text. True when stored.
    bool WriteString(const std::string& key, const std::string& value);
    // The string-valued keys by name; 1299 for any other key.
    std::string ReadString(const std::string& key);

    uint16_t GenerateTransactionID(ZRN_TransactionIDMode mode);

    // Components that mirror a key register a change callback on first use. Several
    // callbacks may be registered for one key; they run in registration order after each
    // store through Update (not for symbolic values or configuration files). String
    // callbacks fire when a string-valued key is written. A lambda is routed by its parameter
    // type: bool, a floating-point type, another integer type, or std::string.
    void RegisterCallback(const std::string& key, IntCallback callback);
    void RegisterCallback(const std::string& key, BoolCallback callback);
    void RegisterCallback(const std::string& key, RealCallback callback);
    void RegisterCallback(const std::string& key, StringCallback callback);
    template <class F,
              class = std::enable_if_t<!config_detail::IsCallbackType<std::decay_t<F>>::value>>
    void RegisterCallback(const std::string& key, F&& callback) {
        using Callback = typename config_detail::CallbackFor<std::decay_t<F>>::type;
        RegisterCallback(key, Callback(std::forward<F>(callback)));
    }

    std::mutex& GetMutex();

    void LoadFile(const std::string& path);  // 1289 or 1290

    // Address files of device discovery; the Load* calls expect the registry mutex held.
    void LoadSpecificIPs(const std::string& path, std::unique_lock<std::mutex>& held);
    void LoadDeepSearchIPs(const std::string& path, std::unique_lock<std::mutex>& held);
    std::vector<std::string> GetSpecificIPs();
    std::vector<std::string> GetDeepSearchIPs();
    std::string GetSpecificIPsFile();
    std::string GetSpecificIPsStatus();
    std::string GetDeepSearchIPsFile();
    std::string GetDeepSearchIPsStatus();
    std::string GetAutoIPsFile();
    void SetAutoIPsFile(const std::string& path);

    bool GetAllowsAutoCondenseAddresses();
    int64_t GetMaxStreamBufferNumSeconds();
    bool GetStreamAutoRecovery();
    int64_t GetStreamTransfersPerSecond();
    bool GetRetryOnTransactionIDMismatch();
    bool GetShouldCheckForOldFirmware();

    void SetLogLevel(int level);
    void SetLogMode(int mode);

    ~LibraryConfigurations();

  private:
    LibraryConfigurations();
    void LoadStartupFiles();
    void ApplyFileKey(const std::string& key, const std::string& path);
    friend struct LibraryConfigurationsStringKeys;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
