/*
 * Typed key-value store for configuration, plus case-insensitive ASCII helpers. Each entry's type
 * is fixed when it is first stored, and later writes of another type are refused. Typed getters
 * return 0, false or empty for a missing or mistyped key. UpdateValue converts a Json value to the
 * key's existing type through ConvertValue, then stores it. Slot increments generation_ on every
 * write attempt, even a refused one.
 */
#include "services/ConfigurationsDictionary.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {
// ASCII only, without the locale look-up of toupper: key names are plain ASCII.
inline char Upper(char c) {
    // Example: 'q' becomes 'Q'; bytes above 127 pass unchanged.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A JSON value as a boolean for a boolean key; false when it has no boolean reading.
bool JsonToBool(const Json::Value& v, bool& out) {
    // Null reads as false and any number as nonzero, so 0.5 gives true.
    if (v.isBool() || v.isNull() || v.isNumeric()) {
        out = v.isNull() ? false : (v.isBool() ? v.asBool() : v.asDouble() != 0.0);
        return true;
    }
    if (!v.isString()) return false;
    const std::string s = v.asString();
    // "TRUE" and "True" are accepted. Numeric text such as "1" is left to ConvertValue's decimal
    // fallback.
    if (EqualsIgnoringCase(s, "true")) return out = true, true;
    if (EqualsIgnoringCase(s, "false")) return out = false, true;
    return false;
}

// Integers of any size that fit 64 bits, booleans, null, and reals within the 32-bit range
// (truncated toward zero).
bool JsonToInt(const Json::Value& v, int64_t& out) {
    // Examples: 3.9 gives 3, -3.9 gives -3, and 3e9 is refused by the 32-bit range test. NaN also
    // fails that test, because every comparison with it is false.
    if (v.isNull()) return out = 0, true;
    if (v.isBool()) return out = v.asBool() ? 1 : 0, true;
    if (v.isInt64()) return out = v.asInt64(), true;
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (!(d >= static_cast<double>(INT_MIN) && d <= static_cast<double>(INT_MAX))) return false;
        return out = static_cast<int64_t>(std::trunc(d)), true;
    }
    return false;
}
}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char x = Upper(a[i]), y = Upper(b[i]);
        // Bytes are compared as unsigned, so bytes above 127 sort after ASCII. When one key is a
        // prefix of the other, the shorter sorts first: "ab" < "abc".
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// Strips leading zeros, then demands an exact round trip through to_string. Examples: "007" gives
// 7 and "000" gives 0. Empty text, "+5", " 5", "5x" and "-05" are refused; for "-05", strtoll
// reads -5 but "-5" differs from the text.
bool ReadsAsDecimalInt(const std::string& text, int& out) {
    std::string s = text;
    const std::size_t first = s.find_first_not_of('0');
    if (first == std::string::npos) {
        if (s.size() > 1) s = "0";
    } else {
        s.erase(0, first);
    }
    if (s.empty()) return false;
    char* end = nullptr;
    const long long n = std::strtoll(s.c_str(), &end, 10);
    // strtoll saturates on overflow; this check and the round trip both refuse such text.
    if (n < INT_MIN || n > INT_MAX) return false;
    if (std::to_string(n) != s) return false;
    out = static_cast<int>(n);
    return true;
}

const ConfigurationsDictionary::Entry* ConfigurationsDictionary::Find(std::string_view key,
                                                                      ZRN_ConfigType type) const {
    auto it = entries_.find(key);
    // A key holding another type is treated like a missing key.
    if (it == entries_.end() || it->second.type != type) return nullptr;
    return &it->second;
}

ConfigurationsDictionary::Entry* ConfigurationsDictionary::Slot(const std::string& key,
                                                                ZRN_ConfigType type) {
    // Counted before the lookup, so a write refused for its type still changes the generation.
    generation_.fetch_add(1, std::memory_order_acq_rel);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        Entry e;
        e.type = type;
        return &entries_.emplace(key, std::move(e)).first->second;
    }
    // An existing key keeps its type; a mismatch yields null, and the setters then report false.
    return it->second.type == type ? &it->second : nullptr;
}

bool ConfigurationsDictionary::FindType(std::string_view key, ZRN_ConfigType& type) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    type = it->second.type;
    return true;
}

bool ConfigurationsDictionary::Has(std::string_view key) const {
    return entries_.find(key) != entries_.end();
}

bool ConfigurationsDictionary::IsType(std::string_view key, ZRN_ConfigType type) const {
    return Find(key, type) != nullptr;
}

int64_t ConfigurationsDictionary::GetInt(std::string_view key) const {
    const Entry* e = Find(key, ConfigTypeInt);
    return e ? e->intValue : 0;
}

double ConfigurationsDictionary::GetReal(std::string_view key) const {
    const Entry* e = Find(key, ConfigTypeReal);
    return e ? e->realValue : 0.0;
}

bool ConfigurationsDictionary::GetBool(std::string_view key) const {
    const Entry* e = Find(key, ConfigTypeBool);
    return e ? e->boolValue : false;
}

std::string ConfigurationsDictionary::GetString(std::string_view key) const {
    const Entry* e = Find(key, ConfigTypeString);
    return e ? e->stringValue : std::string();
}

bool ConfigurationsDictionary::TryGetAsDouble(std::string_view key, double& out) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    const Entry& e = it->second;
    // String entries have no numeric reading and report false.
    switch (e.type) {
        case ConfigTypeInt:
            out = static_cast<double>(e.intValue);
            return true;
        case ConfigTypeReal:
            out = e.realValue;
            return true;
        case ConfigTypeBool:
            out = e.boolValue ? 1.0 : 0.0;
            return true;
        default:
            return false;
    }
}

bool ConfigurationsDictionary::SetInt(const std::string& key, int64_t value) {
    Entry* e = Slot(key, ConfigTypeInt);
    if (e) e->intValue = value;
    return e != nullptr;
}

bool ConfigurationsDictionary::SetReal(const std::string& key, double value) {
    Entry* e = Slot(key, ConfigTypeReal);
    if (e) e->realValue = value;
    return e != nullptr;
}

bool ConfigurationsDictionary::SetBool(const std::string& key, bool value) {
    Entry* e = Slot(key, ConfigTypeBool);
    if (e) e->boolValue = value;
    return e != nullptr;
}

bool ConfigurationsDictionary::SetString(const std::string& key, const std::string& value) {
    Entry* e = Slot(key, ConfigTypeString);
    if (e) e->stringValue = value;
    return e != nullptr;
}

bool ConfigurationsDictionary::UpdateValue(const std::string& key, const Json::Value& value) {
    Value converted;
    if (!ConvertValue(key, value, converted)) return false;
    Store(key, converted);
    return true;
}

void ConfigurationsDictionary::Store(const std::string& key, const Value& value) {
    Entry* e = Slot(key, value.type);
    // value.type comes from the key's own type in ConvertValue, so Slot finds a matching entry
    // here.
    if (e) *e = value;
}

bool ConfigurationsDictionary::ConvertValue(std::string_view key, const Json::Value& value,
                                            Value& out) const {
    ZRN_ConfigType type;
    if (!FindType(key, type)) return false;
    // Reset first, so fields of the other types read as zero.
    out = Value();
    out.type = type;
    if (type == ConfigTypeBool && JsonToBool(value, out.boolValue)) return true;
    if (type == ConfigTypeInt && JsonToInt(value, out.intValue)) return true;
    if (type == ConfigTypeReal && (value.isNumeric() || value.isBool() || value.isNull())) {
        out.realValue = value.isNull() ? 0.0 : value.asDouble();
        return true;
    }
    if (type == ConfigTypeString && value.isConvertibleTo(Json::stringValue)) {
        out.stringValue = value.asString();
        return true;
    }
    // Reached when the typed readings fail. Decimal text then still works: "007" gives 7 for an
    // int key, and "2" gives true for a bool key. A real key never accepts text: "5" is read, then
    // refused below.
    int n = 0;
    if (!value.isString() || !ReadsAsDecimalInt(value.asString(), n)) return false;
    if (type == ConfigTypeBool) return out.boolValue = (n != 0), true;
    if (type == ConfigTypeInt) return out.intValue = n, true;
    return false;
}
