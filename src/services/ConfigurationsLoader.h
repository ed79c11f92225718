#pragma once
// Reads a configuration file (the start-up file's format) and applies its entries to the
// registry's dictionary; every rejected entry is collected into one message attached to 1290.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "services/ConfigurationDefaults.h"

#include "services/ConfigurationsDictionary.h"

class ConfigurationsLoader {
  public:
    static const char* const CONFIGS_KEY;  // "ZRN_CONFIG_VALUES"
    static const char* const IGNORE_KEY;   // "description"

    struct ErrorInfo {
        enum Kind { ByCode = 0, ByMessage = 1 };
        int32_t code = 0;
        std::string message;
        Kind kind = ByCode;
        std::string key;
        std::string value;  // the entry's value as styled JSON, without the final newline
    };

    // Applies a file key ("ZRN_DEBUG_LOG_FILE", the constants and address files) with its path;
    // called without the dictionary mutex held. May throw an error code.
    using FileKeyAction = std::function<void(const std::string& key, const std::string& path)>;

    // Where the loader's error messages go (the log when none is given).
    using LogSink = std::function<void(int level, const std::string& message)>;
    // Checks a converted value before it is stored, with the dictionary mutex held; throws the
    // error code that rejects it.
    using Validator =
        std::function<void(const std::string& key, const ConfigurationsDictionary::Value& value)>;

    // Told about each value stored, after the dictionary mutex is released, so that the
    // key's change callbacks can run.
    using StoreNotifier =
        std::function<void(const std::string& key, const ConfigurationsDictionary::Value& value)>;

    // `mutex` guards `dictionary`; it is held for each single write, never across a file key.
    ConfigurationsLoader(const ConfigurationDefaults& defaults,
                         const ConfigurationNamedValues& namedValues, std::mutex& mutex,
                         FileKeyAction fileKeyAction, LogSink log = nullptr,
                         Validator validator = nullptr, StoreNotifier notifier = nullptr);

    // "default" (any case) is the start-up file of the library directory. Fails with 1289
    // when the file cannot be opened (nothing changes), 1290 when it is not valid JSON or
    // holds rejected entries (every valid entry stays applied).
    void LoadFile(const std::string& path, ConfigurationsDictionary& dictionary);
    // Parses and applies a text of the same format (1290 on a parse error or rejected entries).
    void LoadString(const std::string& text, ConfigurationsDictionary& dictionary);
    void LoadConfigs(const Json::Value& root, ConfigurationsDictionary& dictionary);

    void ParseJsonEntry(const std::string& key, const Json::Value& value,
                        ConfigurationsDictionary& dictionary);
    bool SetFile(const std::string& key, const Json::Value& value);
    bool UpdateDefaultValue(const std::string& key, const Json::Value& value,
                            ConfigurationsDictionary& dictionary);
    bool InterpretValue(const std::string& key, const Json::Value& value,
                        ConfigurationsDictionary& dictionary);

    static std::string MakeMessage(const std::string& title, const std::vector<ErrorInfo>& errors);
    static bool IsFileKey(const std::string& key);

    // The rejected entries of the last load (for tests; not guarded against a running load).
    const std::vector<ErrorInfo>& Errors() const { return errors_; }

  private:
    void AddError(const std::string& key, const Json::Value& value, int code);
    void AddError(const std::string& key, const Json::Value& value, const std::string& message);
    void ParseText(const std::string& text, ConfigurationsDictionary& dictionary);
    // One validated write under the mutex; false when the value does not fit the key.
    bool Write(const std::string& key, const Json::Value& value,
               ConfigurationsDictionary& dictionary);

    const ConfigurationDefaults& defaults_;
    const ConfigurationNamedValues& namedValues_;
    std::mutex& mutex_;
    FileKeyAction fileKeyAction_;
    LogSink log_;
    Validator validator_;
    StoreNotifier notifier_;
    std::mutex loadMutex_;  // one load at a time: the error list belongs to that load
    std::vector<ErrorInfo> errors_;
};
