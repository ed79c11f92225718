#pragma once
// Current values of the configuration keys. Every key lives in exactly one typed slot (its
// type is its map); names compare ignoring case. Not thread-safe: the registry guards it with
// its mutex.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <json/value.h>

#include "services/LibraryConfigurations.h"

// Key names compare ignoring ASCII case. The order is transparent, so look-ups by a
// string_view (a caller's C string) need no std::string.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept;
struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};
template <class T>
using CaseInsensitiveMap = std::map<std::string, T, CaseInsensitiveLess>;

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
    bool FindType(std::string_view key, ZRN_ConfigType& type) const;
    bool Has(std::string_view key) const;
    bool IsType(std::string_view key, ZRN_ConfigType type) const;

    // Reads of a key that is absent or of another type give 0, 0.0, false or "".
    int64_t GetInt(std::string_view key) const;
    double GetReal(std::string_view key) const;
    bool GetBool(std::string_view key) const;
    std::string GetString(std::string_view key) const;

    // A key of any number type as a double (booleans 0 or 1); false when none holds it.
    bool TryGetAsDouble(std::string_view key, double& out) const;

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
    bool ConvertValue(std::string_view key, const Json::Value& value, Value& out) const;
    void Store(const std::string& key, const Value& value);

    std::size_t Size() const { return entries_.size(); }

    // Grows with every store (all stores go through one slot look-up), so that a copy of
    // some values can tell, without the registry's lock, whether it is still current.
    uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

    ConfigurationsDictionary() = default;
    ConfigurationsDictionary(const ConfigurationsDictionary& other)
        : entries_(other.entries_), generation_(other.Generation()) {}
    ConfigurationsDictionary& operator=(const ConfigurationsDictionary& other) {
        entries_ = other.entries_;
        generation_.fetch_add(1, std::memory_order_acq_rel);
        return *this;
    }

  private:
    using Entry = Value;
    const Entry* Find(std::string_view key, ZRN_ConfigType type) const;
    Entry* Slot(const std::string& key, ZRN_ConfigType type);

    CaseInsensitiveMap<Entry> entries_;
    std::atomic<uint64_t> generation_{0};
};

// The library's rule for decimal integer text: leading zeros dropped, an optional minus sign,
// digits only, within the int range ("007" reads 7; "+1", " 1", "1.0", "-012" do not read).
bool ReadsAsDecimalInt(const std::string& text, int& out);
