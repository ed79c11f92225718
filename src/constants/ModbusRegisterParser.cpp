/*
 * Turns one register object of a constants file into a ModbusRegister: the required address, type
 * and name first, then devices with their firmware limits and device-level constants, alternative
 * names, the buffer flag and register-level constants. Every refusal is thrown, so a register
 * comes back only when all its parts were accepted. The owner supplies the test for an address
 * already loaded and the sink for invalid-file details. ConstantErrorLogAndThrow ends every
 * malformed-constant path.
 */
#include "constants/ModbusRegisterParser.h"

#include <sstream>

#include "CorvaneM.h"
#include "constants/ConstantsTables.h"
#include "constants/Interpreter.h"
#include "services/Logger.h"

namespace {
// These are the limits for a device that gives none: a bare device name, or an object without a
// numeric fwmin or fwmax.
constexpr double kNoFirmwareMinimum = 0.0;
constexpr double kNoFirmwareMaximum = 9999.0;

// Elements of an array-valued key; absent or null keys (and any other kind) have none.
const Json::Value& ArrayOrEmpty(const Json::Value& object, const char* key) {
    // Static so that the returned reference outlives the call; an empty array makes the caller's
    // loop do nothing.
    static const Json::Value empty(Json::arrayValue);
    const Json::Value& v = object[key];
    return v.isArray() ? v : empty;
}
}  // namespace

const Json::Value& GetOrFail(const Json::Value& object, const char* key) {
    const Json::Value& v = object[key];
    // A key present with the value null fails just like a missing one.
    if (v.isNull()) throw ZRNE_INVALID_CONSTANTS_FILE;
    return v;
}

ModbusRegisterParser::ModbusRegisterParser(
    std::string fileName, std::function<bool(int32_t)> addressTaken,
    std::function<void(const std::string&)> reportInvalidFile)
    : fileName_(std::move(fileName)),
      addressTaken_(std::move(addressTaken)),
      reportInvalidFile_(std::move(reportInvalidFile)) {}

std::unique_ptr<ModbusRegister> ModbusRegisterParser::Parse(const Json::Value& element) const {
    if (!element.isObject()) throw ZRNE_INVALID_CONSTANTS_FILE;
    const int32_t address = GetOrFail(element, "address").asInt();
    const std::string typeName = Interpreter::ToUpperCase(GetOrFail(element, "type").asString());
    const std::string name = Interpreter::ToUpperCase(GetOrFail(element, "name").asString());

    int type = 0;
    // The type is checked before the address, so a register with both an unknown type and a taken
    // address fails with the unknown-type error rather than the invalid-file one.
    if (!DataTypeFromName(typeName.c_str(), &type)) {
        ZrnLog(ZRN_WARNING, "Unknown type in " + fileName_ + ": " + typeName);
        throw ZRNE_UNKNOWN_VALUE_TYPE;
    }
    if (addressTaken_(address)) {
        std::string message =
            "Duplicate register address in " + fileName_ + ": " + std::to_string(address);
        ZrnLog(ZRN_ERROR, message);
        // The detail goes to both the log and the error texts before the file is refused.
        reportInvalidFile_(message);
        throw ZRNE_INVALID_CONSTANTS_FILE;
    }

    auto reg = std::make_unique<ModbusRegister>(name, address, type);
    // Devices come first, so device-level constants enter the register before register-level ones,
    // and first-match look-ups reach them first.
    for (const auto& device : ArrayOrEmpty(element, "devices"))
        ParseDeviceIntoRegister(device, *reg);
    for (const auto& alt : ArrayOrEmpty(element, "altnames"))
        reg->AddAltName(Interpreter::ToUpperCase(alt.asString()));
    const Json::Value& isBuffer = element["isBuffer"];
    reg->SetIsBuffer(!isBuffer.isNull() && isBuffer.asBool());
    ParseAllConstants(element["constants"], ZRN_dtANY, *reg);
    return reg;
}

void ModbusRegisterParser::ParseDeviceIntoRegister(const Json::Value& device,
                                                   ModbusRegister& reg) const {
    ModbusRegister::DeviceWithFirmware entry{0, kNoFirmwareMinimum, kNoFirmwareMaximum};
    std::string deviceName;
    // A bare name carries neither firmware limits nor constants; an object needs device and may
    // add fwmin, fwmax and constants.
    if (device.isString()) {
        deviceName = device.asString();
    } else if (device.isObject()) {
        const Json::Value& name = device["device"];
        if (name.isNull()) {
            reportInvalidFile_("\"device\" not what it was expected to be. Register name: " +
                               reg.GetName());
            throw ZRNE_INVALID_CONSTANTS_FILE;
        }
        deviceName = name.asString();
        if (device["fwmin"].isNumeric()) entry.minFirmware = device["fwmin"].asDouble();
        if (device["fwmax"].isNumeric()) entry.maxFirmware = device["fwmax"].asDouble();
    } else {
        ZrnLog(ZRN_ERROR, "parsing device: not string or object");
        throw ZRNE_INVALID_CONSTANTS_FILE;
    }

    deviceName = Interpreter::ToUpperCase(deviceName);
    int code = 0;
    if (!DeviceTypeFromName(deviceName.c_str(), &code)) {
        ZrnLog(ZRN_WARNING, "Unknown device type in " + fileName_ + ": " + deviceName);
        throw ZRNE_INVALID_DEVICE_TYPE;
    }
    entry.deviceType = code;
    // The entry is stored before its constants are read, and those constants carry the device's
    // code instead of ZRN_dtANY.
    reg.AddDevice(entry);
    if (device.isObject()) ParseAllConstants(device["constants"], code, reg);
}

void ModbusRegisterParser::ParseAllConstants(const Json::Value& constants, int32_t deviceType,
                                             ModbusRegister& reg) const {
    if (constants.isNull()) return;
    // A "constants" key that is not an array is a malformed constant list.
    if (!constants.isArray())
        ConstantErrorLogAndThrow("Error: constant was not a JSON object.", reg, constants);
    for (const auto& constant : constants) ParseConstantIntoRegister(constant, deviceType, reg);
}

void ModbusRegisterParser::ParseConstantIntoRegister(const Json::Value& constant,
                                                     int32_t deviceType,
                                                     ModbusRegister& reg) const {
    // A STRING register takes no constants at all, and this refusal comes before the constant's
    // own shape is examined.
    if (reg.GetType() == ZRN_STRING)
        ConstantErrorLogAndThrow("Error: Register has non-integer type of STRING.", reg, constant);
    if (!constant.isObject())
        ConstantErrorLogAndThrow("Error: constant was not a JSON object.", reg, constant);
    const Json::Value& nameValue = constant["name"];
    if (nameValue.isNull())
        ConstantErrorLogAndThrow("Error: Constant does not have name.", reg, constant);
    // A name written as a JSON number, such as 5, is refused; a quoted "5" passes this check.
    if (nameValue.isNumeric())
        ConstantErrorLogAndThrow("Error: Constant does not have alphabet characters in its name.",
                                 reg, constant);
    const std::string name = nameValue.asString();
    if (name.size() > ZRN_MAX_NAME_SIZE) {
        std::ostringstream message;
        message << "Constant named '" << name << "'(" << name.size()
                << " characters) name size exceeds ZRN_MAX_NAME_SIZE (" << ZRN_MAX_NAME_SIZE
                << " characters).";
        ConstantErrorLogAndThrow(message.str(), reg, constant);
    }
    const Json::Value& value = constant["value"];
    if (value.isNull())
        ConstantErrorLogAndThrow("Error: Constant does not have value.", reg, constant);
    if (!value.isNumeric())
        ConstantErrorLogAndThrow("Error: Constant value is not numeric.", reg, constant);

    const Json::Value& isDefault = constant["default"];
    // AddConstant has already logged its reason, so the file is refused without the usage text.
    if (!reg.AddConstant(deviceType, name, value.asDouble(),
                         !isDefault.isNull() && isDefault.asBool()))
        throw ZRNE_INVALID_CONSTANTS_FILE;

    // Alternative names are kept as written, since constant names are matched ignoring case.
    const Json::Value& altNames = constant["altnames"];
    if (altNames.isNull()) return;
    if (!altNames.isArray())
        ConstantErrorLogAndThrow("Error: altnames is not array.", reg, constant);
    for (const auto& alt : altNames) {
        if (!alt.isString())
            ConstantErrorLogAndThrow("Error: altname is not string.", reg, constant);
        // The constant is looked up again for each alternative name; the pointer holds through the
        // loop because only that constant's altNames grows.
        ModbusRegister::Constant* target = reg.GetConstant(deviceType, name);
        if (target == nullptr)
            ConstantErrorLogAndThrow("Error: could not add altname.", reg, constant);
        target->altNames.push_back(alt.asString());
    }
}

void ModbusRegisterParser::ConstantErrorLogAndThrow(const std::string& message,
                                                    const ModbusRegister& reg,
                                                    const Json::Value& constant) const {
    // The message, the expected constant form, the register name and the offending JSON all go
    // into one ERROR entry; nothing is passed to reportInvalidFile_.
    std::string text = message;
    text += "\n\nConstant must be a JSON object of the form:\n";
    text += "\t{\"name\":\"<NAME>\", \"value\":<value> <options>}\n";
    text += "\n\twhere:\n";
    text += "\t\t<NAME>     is a string of size ZRN_MAX_NAME_SIZE or less.\n";
    text += "\t\t<value>    is a numerical value.\n";
    text +=
        "\t\t<options>  is optional and is a coma-separated list including '\"default\":true'\n";
    text += "Register name: " + reg.GetName() + "\n";
    text += "Invalid constant: " + constant.toStyledString();
    ZrnLog(ZRN_ERROR, text);
    throw ZRNE_INVALID_CONSTANTS_FILE;
}
