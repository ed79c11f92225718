#pragma once
// One register of the constants file: its name (possibly ranged), base address, data type,
// the devices that have it with their firmware minimums, alternative names, buffer flag and
// the symbolic values ("constants") it accepts.
#include <cstdint>
#include <string>
#include <vector>

#include "constants/RangedName.h"

class ModbusRegister {
  public:
    struct DeviceWithFirmware {
        int32_t deviceType = 0;
        double minFirmware = 0.0;
        double maxFirmware = 9999.0;  // stored; nothing checks it
    };

    struct Constant {
        int32_t deviceType = 0;  // 0 for constants given at register level
        std::string name;        // as written
        double value = 0.0;
        bool isDefault = false;
        std::vector<std::string> altNames;  // as written
    };

    enum NameMatchOption { EXACT_NAME = 0, RANGED_NAME = 1, EXACT_ALTNAME = 2, RANGED_ALTNAME = 3 };

    static const char* const READ_ONLY;
    static const char* const WRITE_ONLY;
    static const char* const READ_OR_WRITE;
    static const char* const DEFAULT_CONSTANT_STRING;

    // Two constants closer than this are the same value.
    static constexpr double CONSTANT_VALUE_TOLERANCE = 0.001;
    // A value looked up by GetConstantName matches a constant this close.
    static constexpr double CONSTANT_LOOKUP_TOLERANCE = 0.01;

    ModbusRegister(std::string upperName, int32_t address, int type);

    const std::string& GetName() const { return name_; }
    int32_t GetAddress() const { return address_; }
    int GetType() const { return type_; }
    bool IsBuffer() const { return isBuffer_; }
    bool IsRanged() const { return isRanged_; }
    const std::vector<std::string>& GetAltNames() const { return altNames_; }
    const std::vector<DeviceWithFirmware>& GetDevices() const { return devices_; }
    const std::vector<Constant>& GetConstants() const { return constants_; }

    void SetIsBuffer(bool isBuffer) { isBuffer_ = isBuffer; }
    void AddDevice(const DeviceWithFirmware& device) { devices_.push_back(device); }
    // Throws 1221 when a ranged alternative name has a part over ZRN_MAX_NAME_SIZE.
    void AddAltName(const std::string& upperName);

    // Checks a new constant against the existing ones; on refusal logs the reason at ERROR
    // level and returns false.
    bool AddConstant(int32_t deviceType, const std::string& name, double value, bool isDefault);
    // The first constant, in file order, valid for the device type whose name or alternative
    // name equals `name` ignoring case; for "default", the default constant. Null when none.
    const Constant* GetConstant(int32_t deviceType, const std::string& name) const;
    Constant* GetConstant(int32_t deviceType, const std::string& name);
    // The first constant valid for the device type whose value is within the lookup
    // tolerance; null when none.
    const Constant* GetConstantByValue(int32_t deviceType, double value) const;

    // The device entry that covers a device type, or null.
    const DeviceWithFirmware* GetDevice(int32_t deviceType) const;

    // Whether this register covers an address: its base address, or for a ranged register
    // any element's address.
    bool MatchesAddress(int32_t address) const;
    // The name of the element at a covered address: for a ranged register the unpadded
    // element name (AIN#(0:13) at 4 gives AIN2), otherwise the register name.
    std::string ElementName(int32_t address) const;
    // Element index of a name that resolved to this ranged register; throws 1294 when the
    // name matches neither the register name nor a ranged alternative name as a range.
    int GetNumSteps(const std::string& upperName) const;
    // Whether a name (upper case) matches this register by the given rule.
    bool MatchesName(const std::string& upperName, NameMatchOption option) const;

    // Hands every name the register answers to, to `sink`: expansions of its name, then of
    // each alternative name.
    template <class Sink>
    void ExpandAllNames(Sink&& sink) const;

  private:
    std::string name_;
    int32_t address_;
    int type_;
    bool isBuffer_ = false;
    bool isRanged_ = false;
    RangedName range_;  // split form of the name, when ranged
    std::vector<std::string> altNames_;
    std::vector<RangedName> altRanges_;  // split form of each ranged alternative name
    std::vector<DeviceWithFirmware> devices_;
    std::vector<Constant> constants_;
};

template <class Sink>
void ModbusRegister::ExpandAllNames(Sink&& sink) const {
    if (isRanged_)
        range_.ExpandTo(sink);
    else
        sink(std::string_view(name_));
    std::size_t ranged = 0;
    for (const auto& alt : altNames_) {
        if (RangedName::IsRangedName(alt))
            altRanges_[ranged++].ExpandTo(sink);
        else
            sink(std::string_view(alt));
    }
}
