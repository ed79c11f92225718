// The register map of the constants file: names (plain and ranged such as AIN#(0:254)),
// addresses, data types, buffer flags and the device models each register exists on.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "DataType.h"

namespace zrnsim {

// A ranged name "PREFIX#(FIRST:LAST)SUFFIX" split into its parts.
struct RangedName {
    std::string prefix;
    std::string suffix;
    int first = 0;
    int last = -1;

    static std::optional<RangedName> Parse(const std::string& name);
    // Element index of a candidate name (PREFIX, the number, SUFFIX), if it is in range.
    std::optional<int> Match(const std::string& candidate) const;
    int Count() const { return last >= first ? last - first + 1 : 0; }
};

struct RegisterEntry {
    std::string name;  // upper case, possibly ranged
    int address = 0;   // of the first element
    DataType type = DataType::kUint16;
    bool isBuffer = false;
    std::vector<int> devices;  // device-type codes; empty means every model
    std::vector<std::string> altnames;
    std::map<int, double> defaults;  // value of the "default" constant, by model (0: any)

    bool ExistsOn(int deviceType) const;
    std::optional<double> DefaultFor(int deviceType) const;
    // Number of elements: 1, or the count of a ranged name.
    int Elements() const;
    int SpanRegisters() const { return Elements() * RegistersPerValue(type); }
};

struct ResolvedRegister {
    int address = 0;
    DataType type = DataType::kUint16;
    bool isBuffer = false;
};

class RegisterMap {
  public:
    // Throws ConfigError when the file cannot be read or is not a register map.
    static RegisterMap LoadFile(const std::string& path);
    static RegisterMap LoadText(const std::string& json, const std::string& origin);

    void Add(RegisterEntry entry);
    const std::vector<RegisterEntry>& Entries() const { return entries_; }

    // Resolves a name (any case, plain, ranged element or alternative name) for a model;
    // a deviceType of 0 accepts every register.
    std::optional<ResolvedRegister> Lookup(const std::string& name, int deviceType) const;

    // Registers skipped while loading (unknown type or model), for diagnostics.
    const std::vector<std::string>& Warnings() const { return warnings_; }

  private:
    void AddJsonArray(const void* jsonArray, const std::string& origin);

    // Name index: plain names to the entries bearing them (load order), and every ranged
    // name with its entry, so that a lookup does not re-parse the whole map.
    struct RangedIndex {
        RangedName ranged;
        size_t entry;
    };
    std::unordered_map<std::string, std::vector<size_t>> plain_;
    std::vector<RangedIndex> ranged_;
    std::vector<RegisterEntry> entries_;
    std::vector<std::string> warnings_;
};

std::string ToUpper(std::string text);

// Device-type code of a model name ("K7" -> 7), as the constants file names them.
std::optional<int> DeviceTypeFromName(const std::string& name);

}  // namespace zrnsim
