// The shipped constants file: valid JSON, holding the registers the library itself reads and
// writes, and naming every error code with the names of the public header.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <json/json.h>

#include "CorvaneM.h"
#include "support/TestLibraryDir.h"
#include "unit/ConstantsTestSupport.h"

namespace {

// strictRoot makes the parse fail unless the root is an object or an array. A failure is reported
// along with the parser's messages, but the test goes on with whatever root holds.
Json::Value LoadShipped() {
    std::ifstream in(std::string(ZRN_SOURCE_DIR) + "/data/zrn_constants.json");
    Json::CharReaderBuilder builder;
    builder["strictRoot"] = true;
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    return root;
}

// Searches "registers" and then "registers_beta", and returns the first entry with that address,
// or nullptr if none has it.
const Json::Value* FindByAddress(const Json::Value& root, int address) {
    for (const char* key : {"registers", "registers_beta"})
        for (const auto& reg : root[key])
            if (reg["address"].asInt() == address) return &reg;
    return nullptr;
}

// Names with a #(a:b) part describe a range of registers named by index.
struct Required {
    int address;
    const char* name;
    const char* type;
};

// Base registers the library addresses directly, by number or by a name it builds.
const Required kRequired[] = {
    {0, "AIN#(0:13)", "FLOAT32"},
    {28, "AIN14", "FLOAT32"},
    {600, "AIN#(0:7)_TEMPERATURE", "FLOAT32"},
    {650, "AIN#(0:7)_DIFFERENTIAL", "FLOAT32"},
    {700, "REFERENCE_TEMP#(0:7)", "FLOAT32"},
    {2000, "DIO#(0:22)", "UINT16"},
    {2500, "DIO_PORT#(0:3)_STATE", "UINT16"},
    {2581, "DIO_WORD#(0:1)", "UINT16"},
    {4002, "STREAM_SCAN_RATE", "FLOAT32"},
    {4004, "STREAM_NUM_ADDRESSES", "UINT32"},
    {4006, "STREAM_SAMPLES_PER_PACKET", "UINT32"},
    {4008, "STREAM_SETTLING_US", "FLOAT32"},
    {4016, "STREAM_DATA_TARGET", "UINT32"},
    {4018, "STREAM_OPTIONS", "UINT32"},
    {4020, "STREAM_NUM_SCANS", "UINT32"},
    {4038, "STREAM_NEXT_TRANSACTION_ID", "UINT32"},
    {4100, "STREAM_SCANLIST#(0:127)", "UINT32"},
    {4500, "STREAM_DATA_CR", "UINT16"},
    {4800, "STREAM_OUT#(0:3)", "UINT16"},
    {4990, "STREAM_ENABLE", "UINT32"},
    {40000, "AIN#(0:13)_RANGE", "FLOAT32"},
    {40028, "AIN14_RANGE", "FLOAT32"},
    {40600, "AIN#(0:7)_TEMPERATURE_RANGE", "FLOAT32"},
    {40650, "AIN#(0:7)_DIFFERENTIAL_RANGE", "FLOAT32"},
    {40700, "REFERENCE_TEMP#(0:7)_RANGE", "FLOAT32"},
    {49600, "LINK_TYPE", "UINT32"},
    {49900, "LINK_USB_MAX_PACKET_BYTES", "UINT16"},
    {49910, "LINK_ETHERNET_MAX_PACKET_BYTES", "UINT16"},
    {49920, "LINK_WIFI_MAX_PACKET_BYTES", "UINT16"},
    {55000, "ERROR_RECORD0_CODE", "UINT16"},
    {55039, "ERROR_RECORD9_TRANSACTION_ID", "UINT16"},
    {60004, "FIRMWARE_REVISION", "FLOAT32"},
    {60010, "INSTALLED_OPTIONS", "UINT32"},
    {60028, "UNIT_SERIAL_NUMBER", "UINT32"},
    {60500, "UNIT_NAME", "STRING"},
    {61810, "FLASH_READ_POINTER", "UINT32"},
    {61812, "FLASH_READ_DATA", "UINT32"},
    {65000, "MODEL_CODE", "UINT16"},
};

// ASSERT_NE ends the test at the first missing address. Name and type must match exactly, so a
// renamed entry fails even when its address is right.
TEST(ShippedConstantsFile, HoldsTheRegistersTheLibraryAddresses) {
    Json::Value root = LoadShipped();
    for (const auto& r : kRequired) {
        SCOPED_TRACE(r.address);
        const Json::Value* reg = FindByAddress(root, r.address);
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ((*reg)["name"].asString(), r.name);
        EXPECT_EQ((*reg)["type"].asString(), r.type);
    }
}

// Only "registers" is searched, not "registers_beta". Each suffix must appear on the
// STREAM_OUT#(0:3) range name.
TEST(ShippedConstantsFile, StreamOutSlotRegistersExistForEverySuffix) {
    Json::Value root = LoadShipped();
    std::set<std::string> names;
    for (const auto& reg : root["registers"]) names.insert(reg["name"].asString());
    for (const char* suffix :
         {"_TARGET", "_BUFFER_ALLOCATE_NUM_BYTES", "_ENABLE", "_LOOP_NUM_VALUES", "_SET_LOOP",
          "_BUFFER_U16", "_BUFFER_U32", "_BUFFER_F32", "_BUFFER_STATUS"})
        EXPECT_EQ(names.count(std::string("STREAM_OUT#(0:3)") + suffix), 1u) << suffix;
}

// asBool gives false for an absent member, so a register without the flag fails just like one set
// to false.
TEST(ShippedConstantsFile, BufferRegistersAreFlagged) {
    Json::Value root = LoadShipped();
    for (int address : {4400, 4410, 4420, 4500, 61812}) {
        const Json::Value* reg = FindByAddress(root, address);
        ASSERT_NE(reg, nullptr) << address;
        EXPECT_TRUE((*reg)["isBuffer"].asBool()) << address;
    }
}

// Every ZRNE_ define of the header, as name -> code.
std::map<std::string, int> HeaderErrorNames() {
    std::string header = zrntest::ReadFile(std::string(ZRN_SOURCE_DIR) + "/include/CorvaneM.h");
    std::map<std::string, int> names;
    // Only defines whose value is a plain decimal literal are matched.
    std::regex define(R"(#define\s+(ZRNE_\w+)\s+(\d+)\b)");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it)
        names[(*it)[1]] = std::stoi((*it)[2]);
    return names;
}

// The map comparison fails on a name missing from either side or on a code that differs. Codes
// repeated in the file are reported on their own, while a repeated name would just collapse into
// one map entry.
TEST(ShippedConstantsFile, ErrorNamesMatchTheHeaderExactly) {
    Json::Value root = LoadShipped();
    std::map<std::string, int> inFile;
    std::set<int> codes;
    for (const auto& e : root["errors"]) {
        inFile[e["string"].asString()] = e["error"].asInt();
        EXPECT_TRUE(codes.insert(e["error"].asInt()).second) << "duplicate " << e["error"];
    }
    EXPECT_EQ(inFile, HeaderErrorNames());
}

// Every code in this list must have an entry in the "errors" section.
TEST(ShippedConstantsFile, NamesEveryCodeTheLibraryRaises) {
    const int catalogue[] = {
        201,  202,  203,  204,  1201, 1202, 1203, 1204, 1205, 1206, 1207, 1208, 1209, 1210, 1211,
        1221, 1222, 1223, 1224, 1225, 1227, 1228, 1229, 1230, 1231, 1232, 1233, 1234, 1236, 1239,
        1240, 1241, 1242, 1243, 1246, 1249, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258,
        1259, 1260, 1261, 1262, 1263, 1264, 1265, 1267, 1268, 1269, 1270, 1271, 1272, 1273, 1274,
        1275, 1276, 1277, 1278, 1279, 1280, 1281, 1282, 1283, 1284, 1285, 1286, 1289, 1290, 1291,
        1292, 1293, 1294, 1296, 1297, 1298, 1299, 1300, 1301, 1302, 1303, 1305, 1306, 1307, 1308,
        1309, 1310, 1311, 1312, 1313, 1314, 1316, 1317, 1318, 1319, 1320};
    Json::Value root = LoadShipped();
    std::set<int> named;
    for (const auto& e : root["errors"]) named.insert(e["error"].asInt());
    for (int code : catalogue) EXPECT_EQ(named.count(code), 1u) << code;
}

// Logging is enabled at warning level before the load, so any warning or error raised while
// loading the shipped file shows up in the captured log.
TEST(ShippedConstantsFile, LoadsWithoutWarnings) {
    constantstest::EnableLog(ZRN_WARNING);
    zrntest::InstallShippedConstants();
    ASSERT_EQ(ZRN_LoadConstantsFromFile("default"), 0);
    std::string log = constantstest::LogSoFar();
    EXPECT_FALSE(constantstest::Contains(log, " WARNING - ")) << log;
    EXPECT_FALSE(constantstest::Contains(log, " ERROR - ")) << log;
}

// These names resolve through the index expansion. For example, AIN7_TEMPERATURE is 600 + 7*2 =
// 614 because FLOAT32 spans 2 registers, and DIO22 is 2000 + 22 for a UINT16. AIN3_AVERAGING
// resolves only from the beta section.
TEST(ShippedConstantsFile, NamesTheLibraryBuildsResolve) {
    zrntest::InstallShippedConstants();
    const struct {
        const char* name;
        int address;
        int type;
    } cases[] = {
        {"AIN0", 0, ZRN_FLOAT32},
        {"AIN14", 28, ZRN_FLOAT32},
        {"AIN13_RANGE", 40026, ZRN_FLOAT32},
        {"AIN7_TEMPERATURE", 614, ZRN_FLOAT32},
        {"AIN7_DIFFERENTIAL", 664, ZRN_FLOAT32},
        {"REFERENCE_TEMP7", 714, ZRN_FLOAT32},
        {"DIO22", 2022, ZRN_UINT16},
        {"DIO_PORT3_STATE", 2503, ZRN_UINT16},
        {"DIO_WORD1", 2582, ZRN_UINT16},
        {"STREAM_SETTLING_US", 4008, ZRN_FLOAT32},
        {"STREAM_SCANLIST5", 4110, ZRN_UINT32},
        {"STREAM_DATA_CR", 4500, ZRN_UINT16},
        {"STREAM_OUT1", 4801, ZRN_UINT16},
        {"STREAM_ENABLE", 4990, ZRN_UINT32},
        {"ERROR_RECORD2_CODE", 55008, ZRN_UINT16},
        {"UNIT_NAME", 60500, ZRN_STRING},
        {"FLASH_READ_DATA", 61812, ZRN_UINT32},
        {"MODEL_CODE", 65000, ZRN_UINT16},
        {"AIN3_AVERAGING", 41203, ZRN_UINT16},  // from "registers_beta"
    };
    for (const auto& c : cases) {
        int address = -1, type = -1;
        EXPECT_EQ(ZRN_NameToAddress(c.name, &address, &type), 0) << c.name;
        EXPECT_EQ(address, c.address) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    // Every stream-out slot register, by the name the stream-out code builds.
    const struct {
        const char* suffix;
        int base;
        int width;
    } slots[] = {{"_TARGET", 4040, 2},          {"_BUFFER_ALLOCATE_NUM_BYTES", 4050, 2},
                 {"_LOOP_NUM_VALUES", 4060, 2}, {"_SET_LOOP", 4070, 2},
                 {"_ENABLE", 4080, 2},          {"_BUFFER_STATUS", 4090, 2},
                 {"_BUFFER_U16", 4400, 1},      {"_BUFFER_U32", 4410, 2},
                 {"_BUFFER_F32", 4420, 2}};
    // The address is the slot base plus n times the register width. STREAM_OUT2_BUFFER_F32 is 4420
    // + 2*2 = 4424, while STREAM_OUT3_BUFFER_U16 is 4400 + 3 = 4403. A null type pointer is
    // accepted.
    for (int n = 0; n < ZRN_MAX_STREAM_OUTS; ++n) {
        for (const auto& slot : slots) {
            std::string name = "STREAM_OUT" + std::to_string(n) + slot.suffix;
            int address = -1;
            EXPECT_EQ(ZRN_NameToAddress(name.c_str(), &address, nullptr), 0) << name;
            EXPECT_EQ(address, slot.base + n * slot.width) << name;
        }
    }
}

// The "K7:" style prefix selects constants per device type, so K4 has no RANGE_1V for AIN3_RANGE
// and the lookup gives ZRNE_INVALID_NAME. ZRN_LookupConstantName goes the other way, from a value
// to its constant name.
TEST(ShippedConstantsFile, RangeConstantsPerDevice) {
    zrntest::InstallShippedConstants();
    double value = 0;
    EXPECT_EQ(ZRN_LookupConstantValue("K7:AIN3_RANGE", "RANGE_1V", &value), 0);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(ZRN_LookupConstantValue("K7:AIN3_RANGE", "GAIN_X100", &value), 0);
    EXPECT_EQ(value, 0.1);
    EXPECT_EQ(ZRN_LookupConstantValue("K8:AIN0_RANGE", "default", &value), 0);
    EXPECT_EQ(value, 11.0);
    EXPECT_EQ(ZRN_LookupConstantValue("K4:AIN3_RANGE", "RANGE_1V", &value), ZRNE_INVALID_NAME);
    char name[ZRN_MAX_NAME_SIZE];
    EXPECT_EQ(ZRN_LookupConstantName("K8:AIN0_RANGE", 0.036, name), 0);
    EXPECT_STREQ(name, "RANGE_36MV");
    EXPECT_EQ(ZRN_LookupConstantName("LINK_TYPE", 12, name), 0);
    EXPECT_STREQ(name, "WIFI");
}

}  // namespace
