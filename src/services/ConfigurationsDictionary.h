#pragma once
// Current values of the configuration keys. Every key lives in exactly one typed slot (its
// type is its map); names compare ignoring case. Not thread-safe: the registry guards it with
// its mutex.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <json/value.h>

#include "services/LibraryConfigurations.h"

// Case-insensitive hashing and equality for key names (ASCII).
struct CaseInsensitiveHash {
    std::size_t operator()(const std::string& s) const noexcept;
};
struct CaseInsensitiveEqual {
    bool operator()(const std::string& a, const std::string& b) const noexcept;
};
template <class T>
using CaseInsensitiveMap =
    std::unordered_map<std::string, T, CaseInsensitiveHash, CaseInsensitiveEqual>;

bool EqualsIgnoringCase(const std::string& a, const std::string& b) noexcept;

class ConfigurationsDictionary {
  public:
    // One typed value; only the member of its type is meaningful.
    struct Value {
        ZRN_ConfigType type = ConfigTypeInt;
        int64_t intValue = 0;
        double realValue = 0.0;
        bool boolValue = false;
        std::string stringValue;
    };

    // The type of a key's slot; false when no slot holds the key.
    bool FindType(const std::string& key, ZRN_ConfigType& type) const;
    bool Has(const std::string& key) const;
    bool IsType(const std::string& key, ZRN_ConfigType type) const;

    // Reads of a key that is absent or of another type give 0, 0.0, false or "".
    int64_t GetInt(const std::string& key) const;
    double GetReal(const std::string& key) const;
    bool GetBool(const std::string& key) const;
    std::string GetString(const std::string& key) const;

    // A key of any number type as a double (booleans 0 or 1); false when none holds it.
    bool TryGetAsDouble(const std::string& key, double& out) const;

    // Store into the key's slot; a key that is absent is inserted with that type (used when
    // the defaults are applied), a key of another type is left alone and false returned.
    bool SetInt(const std::string& key, int64_t value);
    bool SetReal(const std::string& key, double value);
    bool SetBool(const std::string& key, bool value);
    bool SetString(const std::string& key, const std::string& value);

    // Stores a JSON value with the conversion rules of configuration files; false (nothing
    // stored) when the value does not fit the key's type or the key is absent.
    bool UpdateValue(const std::string& key, const Json::Value& value);
    // The two halves of UpdateValue, so that a value can be checked before it is stored.
    bool ConvertValue(const std::string& key, const Json::Value& value, Value& out) const;
    void Store(const std::string& key, const Value& value);

    std::size_t Size() const { return entries_.size(); }

  private:
    using Entry = Value;
    const Entry* Find(const std::string& key, ZRN_ConfigType type) const;
    Entry* Slot(const std::string& key, ZRN_ConfigType type);

    CaseInsensitiveMap<Entry> entries_;
};

// The library's rule for decimal integer text: leading zeros dropped, an optional minus sign,
// digits only, within the int range ("007" reads 7; "+1", " 1", "1.0", "-012" do not read).
bool ReadsAsDecimalInt(const std::string& text, int& out);
