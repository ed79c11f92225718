/*
 * Keeps one register's names, address, devices and constants, and answers look-ups on them. The
 * parser adds devices, alternative names and constants while it reads a file, and AddConstant
 * refuses any constant that would make a later look-up ambiguous. Ranged names are split once, on
 * construction or when an alternative name is added. The split forms then serve address coverage,
 * element names and element indexes.
 */
#include "constants/ModbusRegister.h"

#include <strings.h>
#include <sstream>

#include "CorvaneM.h"
#include "constants/ConstantsTables.h"
#include "services/Logger.h"

const char* const ModbusRegister::READ_ONLY = "R";
const char* const ModbusRegister::WRITE_ONLY = "W";
const char* const ModbusRegister::READ_OR_WRITE = "RW";
const char* const ModbusRegister::DEFAULT_CONSTANT_STRING = "default";

namespace {
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool CloseEnough(double a, double b, double tolerance) {
    return a - b < tolerance && b - a < tolerance;
}

bool HasName(const ModbusRegister::Constant& c, const std::string& name) {
    if (EqualsIgnoringCase(c.name, name)) return true;
    for (const auto& alt : c.altNames)
        if (EqualsIgnoringCase(alt, name)) return true;
    return false;
}

template <class... Parts>
std::string Concat(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}
}  // namespace

ModbusRegister::ModbusRegister(std::string upperName, int32_t address, int type)
    : name_(std::move(upperName)), address_(address), type_(type) {
    // Split fills range_ only for a ranged name, and throws when its prefix or suffix is over
    // ZRN_MAX_NAME_SIZE.
    isRanged_ = RangedName::Split(name_, &range_);
}

void ModbusRegister::AddAltName(const std::string& upperName) {
    RangedName range;
    // altRanges_ holds only the ranged alternative names, in their order within altNames_;
    // ExpandAllNames pairs the two lists again by counting ranged entries.
    if (RangedName::Split(upperName, &range)) altRanges_.push_back(std::move(range));
    altNames_.push_back(upperName);
}

bool ModbusRegister::AddConstant(int32_t deviceType, const std::string& name, double value,
                                 bool isDefault) {
    std::string refusal;
    // The checks run in order and the first refusal wins: first a second default for a matching
    // device type, then a non-default named default in any case, then name, alternative-name and
    // value clashes.
    for (const auto& c : constants_) {
        if (isDefault && c.isDefault && DeviceTypeMatches(deviceType, c.deviceType)) {
            refusal = Concat(
                "Modbus register may not have more than one default constant, "
                "cannot add constant with name: ",
                name, ", value: ", value, ", deviceType: ", deviceType,
                ". Conflicting default constant: ", c.name, ", value: ", c.value,
                ", deviceType: ", c.deviceType);
            break;
        }
    }
    if (refusal.empty() && !isDefault && EqualsIgnoringCase(name, DEFAULT_CONSTANT_STRING)) {
        refusal = Concat("Invalid constant name for register ", name_,
                         " - non-default constants may not be named ", DEFAULT_CONSTANT_STRING);
    }
    for (const auto& c : constants_) {
        if (!refusal.empty()) break;
        // Constants of two different device types never clash, but a register-level one (type 0)
        // is checked against all of them: beside a register-level constant of value 1.0, a
        // differently named constant of 1.0004 for any device is refused.
        if (deviceType != 0 && c.deviceType != 0 && c.deviceType != deviceType) continue;
        if (EqualsIgnoringCase(c.name, name)) {
            refusal = Concat(
                "Register cannot have multiple constants with the same name. "
                "Duplicate constant name: ",
                name, ". Register name: ", name_);
        } else if (HasName(c, name)) {
            refusal = Concat(
                "Register cannot have constants with the same name as an altname. "
                "Constant named '",
                name, "' is duplicate with altname of constant named '", c.name,
                "'. Register name: ", name_);
        } else if (CloseEnough(c.value, value, CONSTANT_VALUE_TOLERANCE)) {
            refusal = Concat("Register cannot have multiple constants with the same value within ",
                             CONSTANT_VALUE_TOLERANCE, ". Duplicate value: ", value,
                             ". Register name: ", name_);
        }
    }
    if (!refusal.empty()) {
        ZrnLog(ZRN_ERROR, refusal);
        return false;
    }
    // The constant is stored without alternative names, which the parser adds afterwards; a later
    // push_back may reallocate constants_ and move constants that GetConstant pointed at.
    constants_.push_back(Constant{deviceType, name, value, isDefault, {}});
    return true;
}

ModbusRegister::Constant* ModbusRegister::GetConstant(int32_t deviceType, const std::string& name) {
    // Name matches come first, so a default constant is also found under its own name; only the
    // name default goes on to the default searches.
    for (auto& c : constants_)
        if (DeviceTypeMatches(c.deviceType, deviceType) && HasName(c, name)) return &c;
    if (!EqualsIgnoringCase(name, DEFAULT_CONSTANT_STRING)) return nullptr;
    for (auto& c : constants_)
        if (c.isDefault && DeviceTypeMatches(deviceType, c.deviceType)) return &c;
    // A device-prefixed scope also takes a register-level default when no default is given
    // for its device (the rule above alone would never look at register level for it).
    for (auto& c : constants_)
        if (c.isDefault && c.deviceType == 0) return &c;
    return nullptr;
}

const ModbusRegister::Constant* ModbusRegister::GetConstant(int32_t deviceType,
                                                            const std::string& name) const {
    return const_cast<ModbusRegister*>(this)->GetConstant(deviceType, name);
}

const ModbusRegister::Constant* ModbusRegister::GetConstantByValue(int32_t deviceType,
                                                                   double value) const {
    // This tolerance is wider than the one AddConstant enforces, so a value can lie near two
    // constants and the first in file order wins: with constants 1.0 and 1.005, a value of 1.004
    // gives 1.0.
    for (const auto& c : constants_)
        if (DeviceTypeMatches(c.deviceType, deviceType) &&
            CloseEnough(c.value, value, CONSTANT_LOOKUP_TOLERANCE))
            return &c;
    return nullptr;
}

const ModbusRegister::DeviceWithFirmware* ModbusRegister::GetDevice(int32_t deviceType) const {
    for (const auto& d : devices_)
        if (DeviceTypeMatches(d.deviceType, deviceType)) return &d;
    return nullptr;
}

bool ModbusRegister::MatchesAddress(int32_t address) const {
    if (address == address_) return true;
    if (!isRanged_ || address < address_) return false;
    // Ranged text or byte registers have no element width: only the base address is theirs.
    if (type_ == ZRN_STRING || type_ == ZRN_BYTE) return false;
    // Computed in long long so that the difference of two int32_t addresses cannot overflow. With
    // a width of 2 and 14 elements from base 0, address 4 is element 2, address 5 falls off an
    // element boundary, and address 28 lies past the last element.
    long long offset = static_cast<long long>(address) - address_;
    int width = RegistersPerValue(type_);
    return offset % width == 0 && offset / width < range_.NumElements();
}

std::string ModbusRegister::ElementName(int32_t address) const {
    // Expects an address that MatchesAddress accepted, because the index below is not
    // range-checked; a ranged text or byte register, and the base address, both give the first
    // element's name.
    if (!isRanged_ || address == address_ || type_ == ZRN_STRING || type_ == ZRN_BYTE)
        return isRanged_ ? range_.prefix + std::to_string(range_.first) + range_.suffix : name_;
    const long long k = (static_cast<long long>(address) - address_) / RegistersPerValue(type_);
    return range_.prefix + std::to_string(range_.first + k) + range_.suffix;
}

// The index counts from the range's first number, so a range (2:4) matched by an element name
// ending in 3 gives 1.
int ModbusRegister::GetNumSteps(const std::string& upperName) const {
    int k = range_.Match(upperName);
    if (k >= 0) return k;
    for (const auto& alt : altRanges_) {
        k = alt.Match(upperName);
        if (k >= 0) return k;
    }
    throw ZRNE_INVALID_NAME;
}

bool ModbusRegister::MatchesName(const std::string& upperName, NameMatchOption option) const {
    // Every case compares exactly with stored upper-case names, so callers must upper-case the
    // name first.
    switch (option) {
        case EXACT_NAME:
            return name_ == upperName;
        case RANGED_NAME:
            return isRanged_ && range_.Match(upperName) >= 0;
        case EXACT_ALTNAME:
            for (const auto& alt : altNames_)
                if (alt == upperName) return true;
            return false;
        case RANGED_ALTNAME:
            for (const auto& alt : altRanges_)
                if (alt.Match(upperName) >= 0) return true;
            return false;
    }
    return false;
}
