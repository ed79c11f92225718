#pragma once
// Builds ModbusRegister objects from the register objects of a constants file, applying the
// file's rules. A failure thrown as 1293 makes the whole file invalid; 1259 (unknown type),
// 1222 (unknown device) and 1221 (unusable ranged name) only leave the register out.
#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

#include "constants/ModbusRegister.h"

class ModbusRegisterParser {
  public:
    // `fileName` names the source in messages; `addressTaken` tells whether a base address is
    // already loaded; `reportInvalidFile` hands a detail to the error texts of 1293.
    ModbusRegisterParser(std::string fileName, std::function<bool(int32_t)> addressTaken,
                         std::function<void(const std::string&)> reportInvalidFile);

    std::unique_ptr<ModbusRegister> Parse(const Json::Value& element) const;

  private:
    void ParseDeviceIntoRegister(const Json::Value& device, ModbusRegister& reg) const;
    void ParseAllConstants(const Json::Value& constants, int32_t deviceType,
                           ModbusRegister& reg) const;
    void ParseConstantIntoRegister(const Json::Value& constant, int32_t deviceType,
                                   ModbusRegister& reg) const;
    [[noreturn]] void ConstantErrorLogAndThrow(const std::string& message,
                                               const ModbusRegister& reg,
                                               const Json::Value& constant) const;

    std::string fileName_;
    std::function<bool(int32_t)> addressTaken_;
    std::function<void(const std::string&)> reportInvalidFile_;
};

// Reads a required key; a missing or null key fails with 1293.
const Json::Value& GetOrFail(const Json::Value& object, const char* key);
