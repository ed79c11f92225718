// The register half of the constants through the C interface: name resolution, address
// look-ups, constants and scopes, loads and their failures, the configuration keys that name
// constants files, and the firmware check.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "constants/ModbusInterpreter.h"
#include "lifecycle/SingletonDestroyerManager.h"
#include "support/TestLibraryDir.h"
#include "unit/ConstantsTestSupport.h"

namespace {

using constantstest::ConstantsJson;
using constantstest::Contains;
using constantstest::ErrorText;

// AIN#(0:13) expands to AIN0 to AIN13 at addresses 0 to 26 in steps of 2, since FLOAT32 elements
// are two apart. X#(2:4) is UINT16, so X2 to X4 sit at 100 to 102 in steps of 1, and ALT12 to
// ALT14 name the same three elements. REG holds register-level and device-level constants.
// NEEDS_NEW_FW has a K7 firmware minimum and a K8 entry without one.
const char* const kRegisters = R"J(
    {"address": 0, "name": "AIN#(0:13)", "type": "FLOAT32", "devices": ["K4", "K7"]},
    {"address": 100, "name": "X#(2:4)", "type": "UINT16", "altnames": ["ALT#(12:14)"]},
    {"address": 200, "name": "PLAIN", "type": "uint32", "altnames": ["OTHER_NAME"]},
    {"address": 300, "name": "BUF", "type": "BYTE", "isBuffer": true},
    {"address": 400, "name": "REG", "type": "UINT16",
     "constants": [{"name": "ALL", "value": 1, "altnames": ["EVERYONE"]}],
     "devices": [{"device": "K7", "constants": [{"name": "ONLY_K7", "value": 2, "default": true}]},
                 {"device": "K4", "fwmin": 1.5, "constants": [{"name": "ONLY_K4", "value": 3}]}]},
    {"address": 500, "name": "NEEDS_NEW_FW", "type": "UINT32",
     "devices": [{"device": "K7", "fwmin": 1.05}, "K8"]},
    {"address": 600, "name": "TEXT", "type": "STRING"})J";

class ModbusInterpreterTest : public ::testing::Test {
  protected:
    // Each test starts from this table loaded from a string. A later load replaces it, as
    // TextWithoutRegistersEmptiesTheTable shows.
    void SetUp() override {
        ASSERT_EQ(ZRN_LoadConstantsFromString(ConstantsJson(kRegisters).c_str()), 0);
    }
    // The outputs are first set to 12345, so a test can see whether a failed call overwrote them
    // with -1.
    static int Resolve(const char* name, int* address, int* type) {
        *address = *type = 12345;
        return ZRN_NameToAddress(name, address, type);
    }
};

// Case is ignored. Surrounding whitespace and single or double quotes are stripped. AIN05, AIN005
// and AIN0005 match, but AIN00005 does not. Index 14 is out of range, and neither the bare base
// name nor the template itself resolves.
TEST_F(ModbusInterpreterTest, RangedNamesResolveInEverySpellingInRange) {
    const struct {
        const char* name;
        int address;  // -1: unmatched
    } cases[] = {{"AIN5", 10},       {"ain5", 10},       {" AIN5\t", 10}, {"'AIN5'", 10},
                 {"\"AIN5\"", 10},   {"AIN05", 10},      {"AIN005", 10},  {"AIN0005", 10},
                 {"AIN0", 0},        {"AIN13", 26},      {"AIN14", -1},   {"AIN00005", -1},
                 {"AIN", -1},        {"AIN#(0:13)", -1}, {"X2", 100},     {"X4", 102},
                 {"X5", -1},         {"ALT12", 100},     {"alt14", 102},  {"PLAIN", 200},
                 {"other_name", 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int address, type;
        int code = Resolve(c.name, &address, &type);
        // A failed name sets both outputs to -1, and the return value is ZRNE_INVALID_NAME.
        if (c.address < 0) {
            EXPECT_EQ(code, ZRNE_INVALID_NAME);
            EXPECT_EQ(address, -1);
            EXPECT_EQ(type, -1);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(address, c.address);
        }
    }
    int address, type;
    ASSERT_EQ(Resolve("AIN5", &address, &type), 0);
    EXPECT_EQ(type, ZRN_FLOAT32);
    ASSERT_EQ(Resolve("PLAIN", &address, &type), 0);
    EXPECT_EQ(type, ZRN_UINT32);  // type name written in lower case
}

TEST_F(ModbusInterpreterTest, OneBadNameFailsTheCallButTheOthersResolve) {
    const char* names[] = {"X3", "NO_SUCH_REG", "AIN1"};
    int addresses[3] = {0, 0, 0};
    int types[3] = {0, 0, 0};
    // Each name is converted on its own: X3 still gives 101 and AIN1 gives 2, while the unknown
    // name gets -1 for both. The call as a whole returns ZRNE_INVALID_NAME.
    EXPECT_EQ(ZRN_NamesToAddresses(3, names, addresses, types), ZRNE_INVALID_NAME);
    EXPECT_EQ(addresses[0], 101);
    EXPECT_EQ(types[0], ZRN_UINT16);
    EXPECT_EQ(addresses[1], -1);
    EXPECT_EQ(types[1], -1);
    EXPECT_EQ(addresses[2], 2);
    // The error text lists the failed name in brackets.
    EXPECT_EQ(ErrorText(ZRNE_INVALID_NAME), "ZRNE_INVALID_NAME: [NO_SUCH_REG]");
    // Reading the text does not consume the list.
    EXPECT_EQ(ErrorText(ZRNE_INVALID_NAME), "ZRNE_INVALID_NAME: [NO_SUCH_REG]");

    // Either output array may be null.
    EXPECT_EQ(ZRN_NamesToAddresses(1, names, nullptr, nullptr), 0);
    int address = 0;
    // A null type pointer is allowed for the single-name call as well.
    EXPECT_EQ(ZRN_NameToAddress("X4", &address, nullptr), 0);
    EXPECT_EQ(address, 102);
}

TEST_F(ModbusInterpreterTest, ArgumentChecks) {
    const char* withNull[] = {"AIN0", nullptr};
    const char* good[] = {"AIN0"};
    int address, type;
    double value;
    char name[ZRN_MAX_NAME_SIZE];
    // Null arrays, null entries and null outputs give ZRNE_NULL_POINTER. A count of zero or less
    // gives ZRNE_INVALID_PARAMETER.
    EXPECT_EQ(ZRN_NamesToAddresses(2, withNull, &address, &type), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_NamesToAddresses(1, nullptr, &address, &type), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_NamesToAddresses(0, good, &address, &type), ZRNE_INVALID_PARAMETER);
    EXPECT_EQ(ZRN_NamesToAddresses(-1, good, &address, &type), ZRNE_INVALID_PARAMETER);
    EXPECT_EQ(ZRN_NameToAddress(nullptr, &address, &type), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_AddressToType(0, nullptr), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_AddressesToTypes(1, nullptr, &type), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_AddressesToTypes(0, &address, &type), ZRNE_INVALID_PARAMETER);
    EXPECT_EQ(ZRN_LookupConstantValue(nullptr, "ALL", &value), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_LookupConstantValue("REG", nullptr, &value), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_LookupConstantValue("REG", "ALL", nullptr), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_LookupConstantName(nullptr, 1, name), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_LookupConstantName("REG", 1, nullptr), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_LoadConstantsFromString(nullptr), ZRNE_NULL_POINTER);
}

TEST_F(ModbusInterpreterTest, NamesLongerThanTheNameSizeAreRefused) {
    // A name of 257 characters is refused without a lookup, and the error text names the size
    // limit.
    const std::string tooLong(ZRN_MAX_NAME_SIZE + 1, 'A');
    int address, type;
    EXPECT_EQ(Resolve(tooLong.c_str(), &address, &type), ZRNE_INVALID_NAME);
    EXPECT_EQ(ErrorText(ZRNE_INVALID_NAME),
              "ZRNE_INVALID_NAME: [Name exceeds the max size of ZRN_MAX_NAME_SIZE (which is "
              "256).]");
    // At the limit the name is looked up like any other.
    const std::string atLimit(ZRN_MAX_NAME_SIZE, 'A');
    EXPECT_EQ(Resolve(atLimit.c_str(), &address, &type), ZRNE_INVALID_NAME);
    // The 256-character name fails like any unknown name. Its error text, "ZRNE_INVALID_NAME: ["
    // followed by the name, comes back cut to 255 characters.
    EXPECT_EQ(ErrorText(ZRNE_INVALID_NAME), ("ZRNE_INVALID_NAME: [" + atLimit).substr(0, 255));
}

// 26 is the last AIN element. 1 and 28 fall between or after FLOAT32 elements, 103 lies past X4,
// and 201 lies inside PLAIN but is not its start. None of these name a register.
TEST_F(ModbusInterpreterTest, AddressesMapBackToRegisters) {
    const struct {
        int address;
        int type;  // -1: no register
    } cases[] = {{0, ZRN_FLOAT32},  {26, ZRN_FLOAT32}, {1, -1},           {28, -1},
                 {100, ZRN_UINT16}, {102, ZRN_UINT16}, {103, -1},         {200, ZRN_UINT32},
                 {201, -1},         {300, ZRN_BYTE},   {600, ZRN_STRING}, {-5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        int type = 777;
        int code = ZRN_AddressToType(c.address, &type);
        EXPECT_EQ(code, c.type < 0 ? ZRNE_INVALID_ADDRESS : 0);
        // Address lookups leave the type untouched on failure, unlike name lookups, which write
        // -1.
        EXPECT_EQ(type, c.type < 0 ? 777 : c.type);  // unchanged on failure
    }
}

TEST_F(ModbusInterpreterTest, UnknownAddressIsNamedOnceInTheErrorText) {
    int type;
    EXPECT_EQ(ZRN_AddressToType(103, &type), ZRNE_INVALID_ADDRESS);
    EXPECT_EQ(ErrorText(ZRNE_INVALID_ADDRESS), "ZRNE_INVALID_ADDRESS: 103");
    // The address appears only in the first read of the text, which then falls back to the bare
    // code name. This differs from the invalid-name list, which stays after being read.
    EXPECT_EQ(ErrorText(ZRNE_INVALID_ADDRESS), "ZRNE_INVALID_ADDRESS");
}

TEST_F(ModbusInterpreterTest, AddressesToTypesConvertsEachOnItsOwn) {
    const int addresses[] = {100, 999, 200};
    int types[3] = {0, 0, 0};
    // 999 gets -1 while 100 and 200 still convert, and the call returns ZRNE_INVALID_ADDRESS for
    // the one failure.
    EXPECT_EQ(ZRN_AddressesToTypes(3, addresses, types), ZRNE_INVALID_ADDRESS);
    EXPECT_EQ(types[0], ZRN_UINT16);
    EXPECT_EQ(types[1], -1);
    EXPECT_EQ(types[2], ZRN_UINT32);
    const int good[] = {0, 2};
    // With every address known, the call returns 0.
    EXPECT_EQ(ZRN_AddressesToTypes(2, good, types), 0);
}

TEST_F(ModbusInterpreterTest, BufferFlagOfAnAddress) {
    // LOAD_IF_NEEDED with "any" gives the table SetUp has already loaded, as the BUF and PLAIN
    // answers show.
    auto registers = ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, "any");
    EXPECT_TRUE(registers->GetIsBuffer(300));
    EXPECT_FALSE(registers->GetIsBuffer(200));
    EXPECT_FALSE(registers->GetIsBuffer(102));
    EXPECT_TRUE(registers->GetIsBuffer(12345));  // unknown addresses count as buffers
    EXPECT_EQ(registers->AddressToRegisterName(101), "X#(2:4)");
    // An unknown address makes AddressToRegisterName throw the error code as an int.
    EXPECT_THROW(registers->AddressToRegisterName(103), int);
}

// A scope is the register name with an optional "device:" prefix, and case is ignored on both
// parts. Device constants need that prefix, while register-level constants hold under every device
// prefix. "default" picks the default constant, and an unprefixed scope takes the first default,
// K7's value 2. An unknown device such as K9 gives ZRNE_INVALID_DEVICE_TYPE.
TEST_F(ModbusInterpreterTest, ConstantsByScope) {
    const struct {
        const char* scope;
        const char* constant;
        int code;
        double value;
    } cases[] = {
        {"REG", "ALL", 0, 1},
        {"reg", " all ", 0, 1},
        {"REG", "everyone", 0, 1},                 // alternative name of the constant
        {"REG", "ONLY_K7", ZRNE_INVALID_NAME, 0},  // device constants need a device scope
        {"K7:REG", "ONLY_K7", 0, 2},
        {"K7:REG", "ALL", 0, 1},  // register-level constants hold for every device
        {"K7:REG", "ONLY_K4", ZRNE_INVALID_NAME, 0},
        {"k4:REG", "ONLY_K4", 0, 3},
        {"K7:REG", "default", 0, 2},
        {"REG", "DEFAULT", 0, 2},  // without a prefix, the first default
        {"K9:REG", "ALL", ZRNE_INVALID_DEVICE_TYPE, 0},
        {"NOPE", "ALL", ZRNE_INVALID_NAME, 0},
        {"X3", "ALL", ZRNE_INVALID_NAME, 0},  // a register without that constant
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scope) + " / " + c.constant);
        double value = -1;
        EXPECT_EQ(ZRN_LookupConstantValue(c.scope, c.constant, &value), c.code);
        if (c.code == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// A value matches a constant within a small window: 1.009 and 0.991 find ALL (1), but 1.011 does
// not. The device constant 2 is found only under the K7 prefix.
TEST_F(ModbusInterpreterTest, ConstantNamesByValue) {
    const struct {
        const char* scope;
        double value;
        int code;
        const char* name;
    } cases[] = {
        {"REG", 1.0, 0, "ALL"},        {"REG", 1.009, 0, "ALL"},
        {"REG", 0.991, 0, "ALL"},      {"REG", 1.011, ZRNE_INVALID_VALUE, ""},
        {"K7:REG", 2.0, 0, "ONLY_K7"}, {"REG", 2.0, ZRNE_INVALID_VALUE, ""},
        {"k7:reg", 2.0, 0, "ONLY_K7"}, {"NOPE", 1.0, ZRNE_INVALID_NAME, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scope) + " / " + std::to_string(c.value));
        char name[ZRN_MAX_NAME_SIZE] = "";
        EXPECT_EQ(ZRN_LookupConstantName(c.scope, c.value, name), c.code);
        if (c.code == 0) {
            EXPECT_STREQ(name, c.name);
        }
    }
}

TEST_F(ModbusInterpreterTest, ScopeMatchingSeveralRegistersIsRefused) {
    ASSERT_EQ(ZRN_LoadConstantsFromString(ConstantsJson(R"J(
        {"address": 1, "name": "A#(0:3)", "type": "UINT16", "constants": [{"name": "C", "value": 1}]},
        {"address": 10, "name": "B", "type": "UINT16", "altnames": ["A2"],
         "constants": [{"name": "C", "value": 1}]})J")
                                              .c_str()),
              0);
    double value;
    // A2 names both element 2 of A#(0:3) and an alternative name of B. Such a scope is refused,
    // while scopes that match one register still work.
    EXPECT_EQ(ZRN_LookupConstantValue("A2", "C", &value), ZRNE_INVALID_NAME);
    EXPECT_EQ(ZRN_LookupConstantValue("A1", "C", &value), 0);
    EXPECT_EQ(ZRN_LookupConstantValue("B", "C", &value), 0);
}

TEST_F(ModbusInterpreterTest, RegistersSharingANameAnswerForTheLaterOne) {
    ASSERT_EQ(ZRN_LoadConstantsFromString(ConstantsJson(R"J(
        {"address": 1, "name": "SAME", "type": "UINT16"},
        {"address": 2, "name": "OTHER", "type": "UINT32", "altnames": ["SAME"]})J")
                                              .c_str()),
              0);
    int address, type;
    ASSERT_EQ(Resolve("SAME", &address, &type), 0);
    // SAME is the name of register 1 and an alternative name of register 2. The later register in
    // the list wins, with its own address and type.
    EXPECT_EQ(address, 2);
    EXPECT_EQ(type, ZRN_UINT32);
}

TEST_F(ModbusInterpreterTest, RegistersWithUnknownTypesOrDevicesAreLeftOut) {
    // The log is enabled at WARNING so that the warnings for left-out registers can be read back
    // through LogSoFar.
    constantstest::EnableLog(ZRN_WARNING);
    // Only the registers with the unknown type FLOAT or the unknown device K9 are left out. The
    // load still returns 0, and type names are matched without regard to case, as "Float32" shows.
    ASSERT_EQ(ZRN_LoadConstantsFromString(ConstantsJson(R"J(
        {"address": 1, "name": "GOOD1", "type": "uint16"},
        {"address": 2, "name": "BADTYPE", "type": "FLOAT"},
        {"address": 3, "name": "BADDEVICE", "type": "UINT16", "devices": ["K7", "K9"]},
        {"address": 4, "name": "GOOD2", "type": "Float32"})J")
                                              .c_str()),
              0);
    int address, type;
    EXPECT_EQ(Resolve("GOOD1", &address, &type), 0);
    EXPECT_EQ(Resolve("GOOD2", &address, &type), 0);
    EXPECT_EQ(type, ZRN_FLOAT32);
    EXPECT_EQ(Resolve("BADTYPE", &address, &type), ZRNE_INVALID_NAME);
    EXPECT_EQ(Resolve("BADDEVICE", &address, &type), ZRNE_INVALID_NAME);
    EXPECT_EQ(ZRN_AddressToType(2, &type), ZRNE_INVALID_ADDRESS);
    const std::string log = constantstest::LogSoFar();
    EXPECT_TRUE(Contains(log,
                         "WARNING - Unknown type in A JSON string has been loaded as the "
                         "Modbus constants via ZRN_LoadConstantsFromString.: FLOAT"))
        << log;
    EXPECT_TRUE(Contains(log, "WARNING - Unknown device type in A JSON string")) << log;
}

// Register maps that make the whole load fail with 1293, and what ZRN_ErrorToString(1293)
// then says.
TEST_F(ModbusInterpreterTest, InvalidRegisterMapsFailTheLoadWithTheirDetail) {
    const struct {
        const char* what;
        const char* registers;
        // Each detail needs only to be contained in the error text. The text must also start with
        // the code name, as the loop checks below.
        const char* detail;
    } cases[] = {
        {"duplicate base address",
         R"J({"address": 5, "name": "A", "type": "UINT16"}, {"address": 5, "name": "B", "type": "UINT16"})J",
         "Duplicate register address in A JSON string has been loaded as the Modbus constants "
         "via ZRN_LoadConstantsFromString.: 5"},
        {"duplicate base address, second half", R"J({"address": 5, "name": "B", "type": "UINT16"},
          {"address": 5, "name": "C", "type": "UINT16"})J",
         "Failed to add register: \"name\":\"C\", \"address\":\"5\""},
        {"missing address", R"J({"name": "A", "type": "UINT16"})J",
         "ZRNE_INVALID_CONSTANTS_FILE: Failed to add register: \"name\":\"A\""},
        {"missing name", R"J({"address": 7, "type": "UINT16"})J",
         "ZRNE_INVALID_CONSTANTS_FILE: Failed to add register: \"address\":\"7\""},
        {"missing type", R"J({"address": 7, "name": "A"})J",
         "Failed to add register: \"name\":\"A\", \"address\":\"7\""},
        {"not an object", R"J(17)J",
         "ZRNE_INVALID_CONSTANTS_FILE: Failed to add register: unknown Json::Value"},
        {"address of the wrong kind", R"J({"address": "x", "name": "A", "type": "UINT16"})J",
         // its text cannot be read as the integer the detail shows
         "ZRNE_INVALID_CONSTANTS_FILE: Unknown error"},
        {"device entry without device",
         R"J({"address": 1, "name": "A", "type": "UINT16", "devices": [{"fwmin": 1}]})J",
         "\"device\" not what it was expected to be. Register name: A"},
        {"device entry of a wrong kind",
         R"J({"address": 1, "name": "A", "type": "UINT16", "devices": [7]})J",
         "Failed to add register: \"name\":\"A\", \"address\":\"1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case fails the whole load with ZRNE_INVALID_CONSTANTS_FILE, not only the faulty
        // entry.
        EXPECT_EQ(ZRN_LoadConstantsFromString(ConstantsJson(c.registers).c_str()),
                  ZRNE_INVALID_CONSTANTS_FILE);
        std::string text = ErrorText(ZRNE_INVALID_CONSTANTS_FILE);
        EXPECT_TRUE(Contains(text, c.detail)) << text;
        EXPECT_EQ(text.rfind("ZRNE_INVALID_CONSTANTS_FILE: ", 0), 0u) << text;
        int address, type;
        // After the failed load, "A" does not resolve, even in cases where it was not the faulty
        // entry.
        EXPECT_NE(Resolve("A", &address, &type), 0);
    }
}

// Constant rules: each rejection fails the load with 1293; the reason is in the log.
TEST_F(ModbusInterpreterTest, ConstantRejections) {
    // The reasons for rejecting constants are logged at error level, so the log is enabled there
    // and read back through LogSoFar.
    constantstest::EnableLog(ZRN_ERROR);
    const std::string tooLong(ZRN_MAX_NAME_SIZE + 1, 'N');
    const struct {
        const char* what;
        // Each entry is spliced into a register named R at address 9. An empty message means the
        // load must succeed.
        std::string constants;
        std::string message;  // empty: accepted
    } cases[] = {
        {"string register", R"J("type": "STRING", "constants": [{"name": "A", "value": 1}])J",
         "Error: Register has non-integer type of STRING."},
        {"not an object", R"J("type": "UINT16", "constants": [3])J",
         "Error: constant was not a JSON object."},
        {"no name", R"J("type": "UINT16", "constants": [{"value": 1}])J",
         "Error: Constant does not have name."},
        {"null name", R"J("type": "UINT16", "constants": [{"name": null, "value": 1}])J",
         "Error: Constant does not have name."},
        {"numeric name", R"J("type": "UINT16", "constants": [{"name": 12, "value": 1}])J",
         "Error: Constant does not have alphabet characters in its name."},
        {"long name",
         R"J("type": "UINT16", "constants": [{"name": ")J" + tooLong + R"J(", "value": 1}])J",
         "Constant named '" + tooLong +
             "'(257 characters) name size exceeds ZRN_MAX_NAME_SIZE (256 characters)."},
        {"no value", R"J("type": "UINT16", "constants": [{"name": "A"}])J",
         "Error: Constant does not have value."},
        {"text value", R"J("type": "UINT16", "constants": [{"name": "A", "value": "1"}])J",
         "Error: Constant value is not numeric."},
        {"altnames not array",
         R"J("type": "UINT16", "constants": [{"name": "A", "value": 1, "altnames": "B"}])J",
         "Error: altnames is not array."},
        {"altname not string",
         R"J("type": "UINT16", "constants": [{"name": "A", "value": 1, "altnames": [5]}])J",
         "Error: altname is not string."},
        {"two defaults",
         R"J("type": "UINT16", "constants": [{"name": "A", "value": 1, "default": true},
                                            {"name": "B", "value": 2, "default": true}])J",
         "Modbus register may not have more than one default constant, cannot add constant "
         "with name: B, value: 2, deviceType: 0. Conflicting default constant: A, value: 1, "
         "deviceType: 0"},
        {"named default", R"J("type": "UINT16", "constants": [{"name": "Default", "value": 1}])J",
         "Invalid constant name for register R - non-default constants may not be named "
         "default"},
        {"same name",
         R"J("type": "UINT16", "constants": [{"name": "A", "value": 1}, {"name": "a", "value": 2}])J",
         "Register cannot have multiple constants with the same name. Duplicate constant name: "
         "a. Register name: R"},
        {"name of an altname",
         R"J("type": "UINT16", "constants": [{"name": "A", "value": 1, "altnames": ["B"]},
                                            {"name": "b", "value": 2}])J",
         "Register cannot have constants with the same name as an altname. Constant named 'b' "
         "is duplicate with altname of constant named 'A'. Register name: R"},
        {"values 0.0005 apart",
         R"J("type": "UINT16", "constants": [{"name": "A", "value": 1}, {"name": "B", "value": 1.0005}])J",
         "Register cannot have multiple constants with the same value within 0.001. Duplicate "
         "value: 1.0005. Register name: R"},
        {"same value for the same device",
         R"J("type": "UINT16", "constants": [{"name": "A", "value": 1}],
            "devices": [{"device": "K7", "constants": [{"name": "B", "value": 1}]}])J",
         "Register cannot have multiple constants with the same value within 0.001."},
        {"values 0.002 apart",
         R"J("type": "UINT16", "constants": [{"name": "A", "value": 1}, {"name": "B", "value": 1.002}])J",
         ""},
        {"same value on different devices",
         R"J("type": "UINT16", "devices": [{"device": "K4", "constants": [{"name": "A", "value": 1}]},
                                          {"device": "K7", "constants": [{"name": "A", "value": 1, "default": true}]},
                                          {"device": "K8", "constants": [{"name": "A", "value": 1, "default": true}]}])J",
         ""},
        {"default named default",
         R"J("type": "UINT16", "constants": [{"name": "default", "value": 1, "default": true}])J",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case text follows the name field, giving {"address": 9, "name": "R", ...}.
        std::string reg = R"J({"address": 9, "name": "R", )J" + c.constants + "}";
        int expected = c.message.empty() ? 0 : ZRNE_INVALID_CONSTANTS_FILE;
        ASSERT_EQ(ZRN_LoadConstantsFromString(ConstantsJson(reg).c_str()), expected);
        // Accepted cases show the limits. Values 0.002 apart lie outside the 0.001 window. The
        // same value and a default each are allowed on different devices. A default constant may
        // itself be named default.
        if (c.message.empty()) continue;
        EXPECT_TRUE(Contains(ErrorText(ZRNE_INVALID_CONSTANTS_FILE),
                             "Failed to add register: \"name\":\"R\", \"address\":\"9\""));
        std::string log = constantstest::LogSoFar();
        EXPECT_TRUE(Contains(log, c.message))
            << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }
    // The template that follows a rejected constant's reason.
    std::string log = constantstest::LogSoFar();
    // Rejected constants are followed in the log by a template of the expected form, the register
    // name and the constant that was refused.
    EXPECT_TRUE(Contains(log, "Constant must be a JSON object of the form:"));
    EXPECT_TRUE(Contains(log, "Register name: R\nInvalid constant: "));
}

TEST_F(ModbusInterpreterTest, FailedStringLoadKeepsTheTableMarkedFailed) {
    // Invalid JSON: the table is marked failed and the reason is kept.
    EXPECT_EQ(ZRN_LoadConstantsFromString("{\"registers\": [ "), ZRNE_INVALID_CONSTANTS_FILE);
    const std::string reason = ErrorText(ZRNE_INVALID_CONSTANTS_FILE);
    EXPECT_TRUE(Contains(reason, "ZRNE_INVALID_CONSTANTS_FILE: ")) << reason;
    EXPECT_TRUE(Contains(reason, "Line 1")) << reason;
    // The next request retries a load of the configured file (here: none).
    int address, type;
    // The look-up does not answer from the failed text. It reloads the configured file, and since
    // there is none, it fails with ZRNE_CONSTANTS_FILE_NOT_FOUND.
    EXPECT_EQ(Resolve("AIN0", &address, &type), ZRNE_CONSTANTS_FILE_NOT_FOUND);
    ASSERT_EQ(ZRN_LoadConstantsFromString(ConstantsJson(kRegisters).c_str()), 0);
    EXPECT_EQ(Resolve("AIN0", &address, &type), 0);
}

TEST(ModbusInterpreterFile, BadFileKeepsEveryLookupFailingUntilItIsGood) {
    // Writing zrn_constants.json with two registers at address 5 makes the default file fail to
    // load for every kind of request.
    const std::string path = zrntest::WriteLibraryFile(
        "zrn_constants.json", ConstantsJson(R"J({"address": 5, "name": "A", "type": "UINT16"},
                                                {"address": 5, "name": "B", "type": "UINT16"})J"));
    int address, type;
    double value;
    char name[ZRN_MAX_NAME_SIZE];
    for (int attempt = 0; attempt < 2; ++attempt) {  // each request retries, and fails again
        EXPECT_EQ(ZRN_NameToAddress("A", &address, &type), ZRNE_INVALID_CONSTANTS_FILE);
        EXPECT_EQ(ZRN_AddressToType(5, &type), ZRNE_INVALID_CONSTANTS_FILE);
        EXPECT_EQ(ZRN_LookupConstantValue("A", "X", &value), ZRNE_INVALID_CONSTANTS_FILE);
        EXPECT_EQ(ZRN_LookupConstantName("A", 1, name), ZRNE_INVALID_CONSTANTS_FILE);
    }
    // The reason names the file's path and the duplicate address, followed by the entry that could
    // not be added.
    EXPECT_EQ(ErrorText(ZRNE_INVALID_CONSTANTS_FILE),
              "ZRNE_INVALID_CONSTANTS_FILE: Duplicate register address in " + path +
                  ": 5: Failed to add register: \"name\":\"B\", \"address\":\"5\"");

    // Once the file is rewritten without the duplicate, the next request loads it.
    zrntest::WriteLibraryFile("zrn_constants.json",
                              ConstantsJson(R"J({"address": 5, "name": "A", "type": "UINT16"})J"));
    EXPECT_EQ(ZRN_NameToAddress("A", &address, &type), 0);
    EXPECT_EQ(address, 5);
    // The reason of the failed load went with it.
    EXPECT_EQ(ErrorText(ZRNE_INVALID_CONSTANTS_FILE), "ZRNE_INVALID_CONSTANTS_FILE");
}

TEST_F(ModbusInterpreterTest, TextWithoutRegistersEmptiesTheTable) {
    ASSERT_EQ(
        ZRN_LoadConstantsFromString((std::string("{") + constantstest::ErrorsJson() + "}").c_str()),
        0);
    int address, type;
    EXPECT_EQ(Resolve("AIN0", &address, &type), ZRNE_INVALID_NAME);
}

TEST_F(ModbusInterpreterTest, RegistersArrayOfTheWrongKindIsInvalid) {
    // "registers" must be an array. An object fails the load and says so in the reason.
    EXPECT_EQ(ZRN_LoadConstantsFromString("{\"registers\": {\"address\": 1}}"),
              ZRNE_INVALID_CONSTANTS_FILE);
    EXPECT_TRUE(Contains(ErrorText(ZRNE_INVALID_CONSTANTS_FILE), "\"registers\" is not an array"));
}

TEST_F(ModbusInterpreterTest, HugeRangesAreLeftOutInsteadOfExhaustingMemory) {
    // The range of two billion elements is left out, the load still returns 0, and the small range
    // after it is kept.
    ASSERT_EQ(ZRN_LoadConstantsFromString(ConstantsJson(R"J(
        {"address": 1, "name": "HUGE#(0:2000000000)", "type": "UINT16"},
        {"address": 2, "name": "FINE#(0:3)", "type": "UINT16"})J")
                                              .c_str()),
              0);
    int address, type;
    EXPECT_EQ(Resolve("HUGE5", &address, &type), ZRNE_INVALID_NAME);
    EXPECT_EQ(Resolve("FINE3", &address, &type), 0);
}

TEST_F(ModbusInterpreterTest, RangedTextRegistersHaveNoElementSteps) {
    ASSERT_EQ(ZRN_LoadConstantsFromString(ConstantsJson(R"J(
        {"address": 1, "name": "S#(0:3)", "type": "STRING"},
        {"address": 90, "name": "Q#(0:3)", "type": "UINT16", "altnames": ["PLAINALT"]})J")
                                              .c_str()),
              0);
    int address, type;
    // A ranged STRING register has no element step, so naming an element gives
    // ZRNE_UNKNOWN_VALUE_TYPE.
    EXPECT_EQ(Resolve("S2", &address, &type), ZRNE_UNKNOWN_VALUE_TYPE);
    // A plain alternative name of a ranged register names no element.
    EXPECT_EQ(Resolve("PLAINALT", &address, &type), ZRNE_INVALID_NAME);
    // Only the base address of the STRING register is known.
    EXPECT_EQ(ZRN_AddressToType(1, &type), 0);
    EXPECT_EQ(type, ZRN_STRING);
    EXPECT_EQ(ZRN_AddressToType(2, &type), ZRNE_INVALID_ADDRESS);
}

// K7 at 1.04 is below its minimum of 1.05. 1.04999 passes within the 0.00001 tolerance. The K8
// entry has no minimum, and the K4 has no entry for address 500. In the K4 case at 1.2, address
// 400 needs 1.5. Address 12345 is unknown and, like address 400 for K7, raises nothing.
TEST_F(ModbusInterpreterTest, FirmwareMinimumsPerDevice) {
    auto registers = ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, "any");
    const struct {
        int deviceType;
        double firmware;
        std::vector<int> addresses;
        bool tooOld;
    } cases[] = {
        {ZRN_dtK7, 1.04, {500}, true},        {ZRN_dtK7, 1.05, {500}, false},
        {ZRN_dtK7, 1.04999, {500}, false},  // within the tolerance of 0.00001
        {ZRN_dtK8, 0.5, {500}, false},      // an entry without a minimum
        {ZRN_dtK4, 0.1, {500}, false},      // no entry for the K4: not checked
        {ZRN_dtK4, 1.2, {0, 400}, true},    // the K4 entry of REG needs 1.5
        {ZRN_dtK7, 0.1, {400, 12345}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceType) + " " + std::to_string(c.firmware));
        try {
            // Throws the int ZRNE_OLD_FIRMWARE when a listed address needs newer firmware for the
            // device.
            registers->ThrowIfOldFirmware(1, c.deviceType, c.firmware, c.addresses);
            EXPECT_FALSE(c.tooOld);
        } catch (int code) {
            EXPECT_TRUE(c.tooOld);
            EXPECT_EQ(code, ZRNE_OLD_FIRMWARE);
        }
    }
}

TEST(ModbusInterpreterFile, MissingFileFailsLookupsWith1292) {
    int address, type;
    EXPECT_EQ(ZRN_NameToAddress("AIN0", &address, &type), ZRNE_CONSTANTS_FILE_NOT_FOUND);
    char text[ZRN_CONFIG_STRING_SIZE];
    // Reading the configuration key that names the file reports the missing file too.
    EXPECT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_MODBUS_MAP_CONSTANTS_FILE, text),
              ZRNE_CONSTANTS_FILE_NOT_FOUND);
    EXPECT_EQ(ZRN_LoadConstants(), 0);  // failures are not returned
    EXPECT_EQ(ZRN_NameToAddress("AIN0", &address, &type), ZRNE_CONSTANTS_FILE_NOT_FOUND);

    // The next request retries, and finds the file once it is there.
    zrntest::InstallShippedConstants();
    EXPECT_EQ(ZRN_NameToAddress("AIN0", &address, &type), 0);
}

TEST(ModbusInterpreterFile, ConfigurationKeysLoadAndNameTheFile) {
    const std::string good = zrntest::WriteLibraryFile(
        "good.json", ConstantsJson(R"J({"address": 7, "name": "SEVEN", "type": "UINT16"})J"));
    const std::string bad = zrntest::WriteLibraryFile(
        "bad.json", ConstantsJson(R"J({"address": 7, "name": "A", "type": "UINT16"},
                                     {"address": 7, "name": "B", "type": "UINT16"})J"));
    char text[ZRN_CONFIG_STRING_SIZE];
    int address, type;

    // Writing the key loads the named file, and reading it back gives the same path.
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_MODBUS_MAP_CONSTANTS_FILE, good.c_str()), 0);
    ASSERT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_MODBUS_MAP_CONSTANTS_FILE, text), 0);
    EXPECT_EQ(text, good);
    ASSERT_EQ(ZRN_NameToAddress("SEVEN", &address, &type), 0);
    EXPECT_EQ(address, 7);

    EXPECT_EQ(ZRN_LoadConstantsFromFile(bad.c_str()), ZRNE_INVALID_CONSTANTS_FILE);
    // The error half loaded from the same file afterwards; the register half's reason stays.
    const std::string reason = ErrorText(ZRNE_INVALID_CONSTANTS_FILE);
    // Loading the bad file fails, and its reason, with path and address, is kept.
    EXPECT_TRUE(Contains(reason, "Duplicate register address in " + bad + ": 7")) << reason;
    // Requests retry the configured file ("any": here the absent default file).
    EXPECT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_MODBUS_MAP_CONSTANTS_FILE, text),
              ZRNE_CONSTANTS_FILE_NOT_FOUND);
    // After that failure, the key and the look-ups fall back to the absent default file.
    EXPECT_EQ(ZRN_NameToAddress("SEVEN", &address, &type), ZRNE_CONSTANTS_FILE_NOT_FOUND);

    EXPECT_EQ(ZRN_LoadConstantsFromFile(good.c_str()), 0);
    EXPECT_EQ(ZRN_NameToAddress("SEVEN", &address, &type), 0);
    // Loading the good file sets it as the file for both the registers and the errors.
    ASSERT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_ERROR_CONSTANTS_FILE, text), 0);
    EXPECT_EQ(text, good);

    EXPECT_EQ(ZRN_LoadConstantsFromFile((zrntest::LibraryDir() + "absent.json").c_str()),
              ZRNE_CONSTANTS_FILE_NOT_FOUND);
    EXPECT_EQ(ZRN_LoadConstantsFromFile(nullptr), ZRNE_NULL_POINTER);
}

TEST(ModbusInterpreterFile, StartupFileChoosesTheFileThatAnyReads) {
    const std::string custom = zrntest::WriteLibraryFile(
        "custom.json", ConstantsJson(R"J({"address": 3, "name": "CUSTOM", "type": "UINT16"})J"));
    zrntest::WriteLibraryFile(
        "zrn_startup_configs.json",
        "{\"ZRN_CONFIG_VALUES\": [{\"ZRN_CONSTANTS_FILE\": \"" + custom + "\"}]}");
    zrntest::InstallShippedConstants();  // the default file, which must not be read
    int address, type;
    ASSERT_EQ(ZRN_NameToAddress("CUSTOM", &address, &type), 0);
    EXPECT_EQ(address, 3);
    // AIN0 exists only in the installed default file, so its absence shows the default file was
    // not read.
    EXPECT_EQ(ZRN_NameToAddress("AIN0", &address, &type), ZRNE_INVALID_NAME);
    char text[ZRN_CONFIG_STRING_SIZE];
    // The key reports the file chosen by the start-up file.
    ASSERT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_MODBUS_MAP_CONSTANTS_FILE, text), 0);
    EXPECT_EQ(text, custom);
}

TEST(ModbusInterpreterFile, LoadWaitsForLoadInProgress) {
    zrntest::InstallShippedConstants();
    // Queued in the background, then looked up at once: the look-up waits for the load.
    ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, "any");
    int address, type;
    // In the installed file, AIN14 sits at address 28, in steps of 2 as in kRegisters.
    EXPECT_EQ(ZRN_NameToAddress("AIN14", &address, &type), 0);
    EXPECT_EQ(address, 28);
    // Forced reloads one after another, each waited for.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ZRN_LoadConstants(), 0);
        EXPECT_EQ(ZRN_NameToAddress("AIN14", &address, &type), 0);
    }
}

TEST(ModbusInterpreterFile, LookupsDuringReloadsNeverSeeAPartialTable) {
    zrntest::InstallShippedConstants();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // Three readers check two answers from the installed file on every pass, and also call
        // ZRN_ErrorToString while reloads run, ignoring its result.
        readers.emplace_back([&] {
            while (!stop) {
                int address = -1, type = -1;
                if (ZRN_NameToAddress("AIN5", &address, &type) != 0 || address != 10) ++wrong;
                int bufferType = -1;
                if (ZRN_AddressToType(4426, &bufferType) != 0 || bufferType != ZRN_FLOAT32) ++wrong;
                char text[ZRN_ERROR_STRING_SIZE];
                ZRN_ErrorToString(ZRNE_INVALID_NAME, text);
            }
        });
    }
    for (int i = 0; i < 30; ++i) {
        // Each round reloads twice, once through ZRN_LoadConstants and once through
        // ZRN_LoadConstantsFromFile with "default". Every reload must return 0.
        EXPECT_EQ(ZRN_LoadConstants(), 0);
        EXPECT_EQ(ZRN_LoadConstantsFromFile("default"), 0);
    }
    stop = true;
    for (auto& r : readers) r.join();
    // The reloads have finished and the readers joined, so a zero count shows no reader saw a
    // table that was missing entries.
    EXPECT_EQ(wrong, 0);
}

TEST(ConstantsAfterUnload, CallsFailWith1221AndErrorTextsSayUnknown) {
    zrntest::InstallShippedConstants();
    int address = 0, type = 0;
    ASSERT_EQ(ZRN_NameToAddress("AIN5", &address, &type), 0);
    // After teardown, every constants call returns ZRNE_UNKNOWN_ERROR, loads included.
    SingletonDestroyerManager::Teardown();
    EXPECT_EQ(ZRN_NameToAddress("AIN5", &address, &type), ZRNE_UNKNOWN_ERROR);
    EXPECT_EQ(ZRN_AddressToType(0, &type), ZRNE_UNKNOWN_ERROR);
    EXPECT_EQ(ZRN_LoadConstantsFromString("{}"), ZRNE_UNKNOWN_ERROR);
    EXPECT_EQ(ZRN_LoadConstants(), ZRNE_UNKNOWN_ERROR);
    // ZRN_ErrorToString then gives a fixed unknown-error text instead of the code's name.
    EXPECT_EQ(ErrorText(ZRNE_INVALID_NAME), "An unknown error has occurred in ZRN_ErrorToString");
}

}  // namespace
