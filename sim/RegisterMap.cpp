/*
 * Builds the register map from the JSON constants file and answers name lookups against it.
 * ParseEntry turns each register object into a RegisterEntry, and Add indexes its name and each
 * alternative name either in a hash map of plain names or in a list of parsed ranged names. A
 * malformed register aborts the load with ConfigError, while a register with an unknown type or
 * model is skipped and recorded as a warning.
 */
#include "RegisterMap.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ConfigError.h"

namespace zrnsim {

namespace {

struct DeviceRow {
    const char* name;
    int code;
};

constexpr DeviceRow kDevices[] = {{"R3", 3},        {"R6", 6},      {"K4", 4},
                                  {"K7", 7},        {"K8", 8},      {"RX9", 9},
                                  {"BRIDGE", 1000}, {"TALLY", 200}, {"QRB", 204}};

// Strips blanks, CR, LF and both quote characters from both ends, so " 'AIN0' " becomes AIN0; text
// made only of those gives an empty string.
std::string Trim(const std::string& text) {
    const char* junk = " \t\r\n\"'";
    size_t begin = text.find_first_not_of(junk);
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(junk);
    return text.substr(begin, end - begin + 1);
}

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The value of the constant marked "default" in a constants array, if any.
std::optional<double> DefaultConstant(const Json::Value& constants) {
    // Later constants marked default are ignored.
    for (const auto& c : constants)
        if (c.isObject() && c["default"].isBool() && c["default"].asBool() &&
            c["value"].isNumeric())
            return c["value"].asDouble();
    return std::nullopt;
}

// A wrong entry shape throws ConfigError and aborts the whole load, while an unknown model throws
// std::invalid_argument so only this register is skipped. Per-model defaults are stored under the
// model's code.
std::vector<int> ParseDevices(const Json::Value& devices, const std::string& regName,
                              std::map<int, double>& defaults) {
    std::vector<int> codes;
    for (const auto& device : devices) {
        std::string name;
        if (device.isString())
            name = device.asString();
        else if (device.isObject() && device["device"].isString())
            name = device["device"].asString();
        else
            throw ConfigError("register " + regName +
                              ": device entry is neither a name nor an "
                              "object with \"device\"");
        auto code = DeviceTypeFromName(name);
        if (!code) throw std::invalid_argument("unknown device " + name);
        codes.push_back(*code);
        if (device.isObject())
            if (auto value = DefaultConstant(device["constants"])) defaults[*code] = *value;
    }
    return codes;
}

// Name, address and type are required. A register-level default goes under key 0, the fallback
// DefaultFor uses for models without their own default, and non-string alternative names are
// dropped.
RegisterEntry ParseEntry(const Json::Value& reg) {
    if (!reg.isObject() || !reg["address"].isIntegral() || !reg["type"].isString() ||
        !reg["name"].isString())
        throw ConfigError("register without integer \"address\", string \"type\" and \"name\"");
    RegisterEntry entry;
    entry.name = ToUpper(reg["name"].asString());
    entry.address = reg["address"].asInt();
    auto type = DataTypeFromName(reg["type"].asString());
    if (!type) throw std::invalid_argument("unknown type " + reg["type"].asString());
    entry.type = *type;
    entry.devices = ParseDevices(reg["devices"], entry.name, entry.defaults);
    if (auto value = DefaultConstant(reg["constants"])) entry.defaults[0] = *value;
    for (const auto& alt : reg["altnames"])
        if (alt.isString()) entry.altnames.push_back(ToUpper(alt.asString()));
    entry.isBuffer = reg["isBuffer"].isBool() && reg["isBuffer"].asBool();
    return entry;
}

}  // namespace

// The cast to unsigned char keeps toupper defined for bytes above 0x7F.
std::string ToUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::optional<int> DeviceTypeFromName(const std::string& name) {
    const std::string upper = ToUpper(name);
    for (const auto& row : kDevices)
        if (upper == row.name) return row.code;
    return std::nullopt;
}

// Takes the first '#', '(', ':' and ')', which must come in that order. "DIO#(0:22)_EF_ENABLE"
// gives prefix DIO, suffix _EF_ENABLE, first 0 and last 22; atoi reads non-numeric bounds as 0.
std::optional<RangedName> RangedName::Parse(const std::string& name) {
    size_t hash = name.find('#'), open = name.find('('), colon = name.find(':'),
           close = name.find(')');
    if (hash == std::string::npos || open == std::string::npos || colon == std::string::npos ||
        close == std::string::npos || !(hash < open && open < colon && colon < close))
        return std::nullopt;
    RangedName ranged;
    ranged.first = std::atoi(name.substr(open + 1, colon - open - 1).c_str());
    ranged.last = std::atoi(name.substr(colon + 1, close - colon - 1).c_str());
    std::string base = name.substr(0, open) + name.substr(close + 1);
    size_t cut = base.find('#');
    ranged.prefix = base.substr(0, cut);
    ranged.suffix = base.substr(cut + 1);
    return ranged;
}

// Leading zeros go before the nine-digit limit that keeps atoi within int. With AIN#(0:254),
// "AIN007" gives 7, while "AIN255" is out of range and "AINX" fails.
std::optional<int> RangedName::Match(const std::string& candidate) const {
    if (candidate.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (candidate.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    std::string digits =
        candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    if (!AllDigits(digits) || digits.size() > 9) return std::nullopt;
    int n = std::atoi(digits.c_str());
    if (n < first || n > last) return std::nullopt;
    return n - first;
}

// Model 0 and an empty device list both mean every model.
bool RegisterEntry::ExistsOn(int deviceType) const {
    return deviceType == 0 || devices.empty() ||
           std::find(devices.begin(), devices.end(), deviceType) != devices.end();
}

std::optional<double> RegisterEntry::DefaultFor(int deviceType) const {
    auto own = defaults.find(deviceType);
    if (own != defaults.end()) return own->second;
    auto any = defaults.find(0);
    if (any != defaults.end()) return any->second;
    return std::nullopt;
}

int RegisterEntry::Elements() const {
    auto ranged = RangedName::Parse(name);
    return ranged ? ranged->Count() : 1;
}

RegisterMap RegisterMap::LoadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw ConfigError("cannot open constants file " + path);
    std::stringstream text;
    text << in.rdbuf();
    return LoadText(text.str(), path);
}

// A plain name defined in both arrays resolves to its "registers_beta" entry, since that array is
// added later and Lookup prefers later entries.
RegisterMap RegisterMap::LoadText(const std::string& json, const std::string& origin) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors))
        throw ConfigError("constants file " + origin + " is not valid JSON: " + errors);
    if (!root.isObject()) throw ConfigError("constants file " + origin + " is not an object");
    RegisterMap map;
    map.AddJsonArray(&root["registers"], origin);
    map.AddJsonArray(&root["registers_beta"], origin);
    return map;
}

void RegisterMap::AddJsonArray(const void* jsonArray, const std::string& origin) {
    const auto& array = *static_cast<const Json::Value*>(jsonArray);
    for (const auto& reg : array) {
        try {
            Add(ParseEntry(reg));
        } catch (const ConfigError& e) {
            throw ConfigError("constants file " + origin + ": " + e.what());
        } catch (const std::invalid_argument& e) {
            // Registers of unknown types or models are skipped, as the library skips them.
            warnings_.push_back(reg["name"].asString() + ": " + e.what());
        }
    }
}

// The index is the entry's position once pushed, so names can point at it before the move.
void RegisterMap::Add(RegisterEntry entry) {
    size_t index = entries_.size();
    auto addName = [&](const std::string& name) {
        if (auto ranged = RangedName::Parse(name))
            ranged_.push_back({*ranged, index});
        else
            plain_[name].push_back(index);
    };
    addName(entry.name);
    for (const auto& alt : entry.altnames) addName(alt);
    entries_.push_back(std::move(entry));
}

// Plain names are tried before ranged ones, each newest first, and a match is passed over when its
// register does not exist on the model.
std::optional<ResolvedRegister> RegisterMap::Lookup(const std::string& rawName,
                                                    int deviceType) const {
    const std::string name = ToUpper(Trim(rawName));
    // Element 3 of a ranged register whose type takes two registers per value lies six registers
    // above its first address.
    auto resolve = [this](size_t entry, int index) {
        const RegisterEntry& e = entries_[entry];
        return ResolvedRegister{e.address + index * RegistersPerValue(e.type), e.type, e.isBuffer};
    };
    // Later registers answer for a name defined twice, as in the library's name index.
    auto plain = plain_.find(name);
    if (plain != plain_.end())
        for (auto it = plain->second.rbegin(); it != plain->second.rend(); ++it)
            if (entries_[*it].ExistsOn(deviceType)) return resolve(*it, 0);
    for (auto it = ranged_.rbegin(); it != ranged_.rend(); ++it) {
        if (!entries_[it->entry].ExistsOn(deviceType)) continue;
        if (auto index = it->ranged.Match(name)) return resolve(it->entry, *index);
    }
    return std::nullopt;
}

}  // namespace zrnsim
