#pragma once
// The process-wide registry of configuration keys (typed values, defaults, symbolic values,
// validators and change callbacks), created on first use; creating it reads the start-up
// configuration file.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

enum ZRN_ConfigType { ConfigTypeString = 0, ConfigTypeInt = 1, ConfigTypeReal = 2, ConfigTypeBool = 3 };
enum ZRN_TransactionIDMode { TransactionIDZero = 0, TransactionIDUnique = 1 };

class ConfigurationsDictionary;
class ConfigurationsLoader;

class LibraryConfigurations {
public:
    using IntCallback = std::function<void(int64_t)>;
    using BoolCallback = std::function<void(bool)>;
    using RealCallback = std::function<void(double)>;

    static std::shared_ptr<LibraryConfigurations> GetInstance();

    int64_t GetInt(const std::string& key);
    double GetFloat(const std::string& key);
    bool GetBool(const std::string& key);
    double GetAndConvertToDouble(const std::string& key);  // 1299 for an unknown key

    // Time-out in milliseconds for an internal connection type (ANY, USB, NETWORK, ETHERNET,
    // WIFI = 0..4); 1251 for any other.
    int64_t GetSendReceiveTimeout(int connectionType);
    int64_t GetOpenTimeout(int connectionType);

    // True when a value was stored.
    bool Update(const std::string& key, int64_t value);
    bool Update(const std::string& key, bool value);
    bool Update(const std::string& key, double value);
    bool Update(const std::string& key, const std::string& value);
    bool Update(const std::string& key, ZRN_ConfigType type, const Json::Value& value);

    uint16_t GenerateTransactionID(ZRN_TransactionIDMode mode);

    // Components that mirror a key register a change callback on first use.
    void RegisterCallback(const std::string& key, IntCallback callback);
    void RegisterCallback(const std::string& key, BoolCallback callback);
    void RegisterCallback(const std::string& key, RealCallback callback);

    std::mutex& GetMutex();

    void LoadFile(const std::string& path);  // 1289 or 1290

    // Address files of device discovery; the Load* calls expect the registry mutex held.
    void LoadSpecificIPs(const std::string& path, std::unique_lock<std::mutex>& held);
    void LoadDeepSearchIPs(const std::string& path, std::unique_lock<std::mutex>& held);
    std::vector<std::string> GetSpecificIPs();
    std::vector<std::string> GetDeepSearchIPs();
    std::string GetSpecificIPsFile();
    std::string GetSpecificIPsStatus();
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
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
