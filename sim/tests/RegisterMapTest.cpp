/*
 * Checks how a ranged register name such as "AIN#(0:254)" is split and matched against concrete
 * names, and how the fixture's register map resolves a name for a given device model. The lookup
 * cases cover trimming, case, model filtering, and which file entries are dropped with a warning
 * instead of failing the load. The last test lists inputs that make loading throw ConfigError, and
 * one sparse document that still loads.
 */
#include <gtest/gtest.h>

#include "ConfigError.h"
#include "Fixture.h"
#include "RegisterMap.h"

namespace zrnsim::test {
namespace {

// Count is last - first + 1, so "(2:4)" gives 3. Reversed bounds still parse and count 0, which is
// why the last check may dereference the result.
TEST(RangedNameTest, ParsesPrefixSuffixAndBounds) {
    auto plain = RangedName::Parse("AIN#(0:254)");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->prefix, "AIN");
    EXPECT_EQ(plain->suffix, "");
    EXPECT_EQ(plain->first, 0);
    EXPECT_EQ(plain->last, 254);

    auto suffixed = RangedName::Parse("DIO#(2:4)_EF_INDEX");
    ASSERT_TRUE(suffixed);
    EXPECT_EQ(suffixed->prefix, "DIO");
    EXPECT_EQ(suffixed->suffix, "_EF_INDEX");
    EXPECT_EQ(suffixed->Count(), 3);

    EXPECT_FALSE(RangedName::Parse("AIN0"));
    EXPECT_FALSE(RangedName::Parse("AIN(0:3)#"));  // markers out of order
    EXPECT_EQ(RangedName::Parse("X#(5:2)")->Count(), 0);
}

// Match allows extra leading zeros and yields the position within the range, not the raw number:
// with "DIO#(2:4)_EF_INDEX", "DIO3_EF_INDEX" gives 3 - 2 = 1.
TEST(RangedNameTest, MatchesPaddedNumbersWithinRange) {
    auto ain = *RangedName::Parse("AIN#(0:13)");
    struct Case {
        const char* name;
        int index;  // -1: no match
    } cases[] = {{"AIN5", 5},     {"AIN05", 5}, {"AIN005", 5}, {"AIN0005", 5},
                 {"AIN00005", 5}, {"AIN0", 0},  {"AIN13", 13}, {"AIN14", -1},
                 {"AIN", -1},     {"AINX", -1}, {"AIN-1", -1}, {"DAC5", -1}};
    for (const auto& c : cases) {
        auto index = ain.Match(c.name);
        if (c.index < 0)
            EXPECT_FALSE(index) << c.name;
        else
            EXPECT_EQ(index.value_or(-1), c.index) << c.name;
    }
    auto dio = *RangedName::Parse("DIO#(2:4)_EF_INDEX");
    EXPECT_EQ(dio.Match("DIO3_EF_INDEX").value_or(-1), 1);
    EXPECT_FALSE(dio.Match("DIO3_EF"));
}

// Names are trimmed and compared without regard to case, and one name can resolve for one model
// and not another. Float addresses here step by two per index: AIN5 at 10, AIN254 at 508.
TEST(RegisterMapTest, ResolvesNamesOfTheFixtureByModel) {
    const RegisterMap& map = FixtureMap();
    struct Case {
        const char* name;
        int device;
        int address;  // -1: unresolved
        DataType type;
    } cases[] = {
        {"AIN0", 7, 0, DataType::kFloat32},
        {" ain5 ", 7, 10, DataType::kFloat32},
        {"AIN254", 8, 508, DataType::kFloat32},
        {"AIN3_RANGE", 4, 40006, DataType::kFloat32},
        {"TDAC1", 7, 1002, DataType::kFloat32},  // ranged alternative name
        {"DIO22", 7, 2022, DataType::kUint16},   // type name in lower case in the file
        {"TEST_SIGNED", 7, 3020, DataType::kInt32},
        {"TEST_K4_ONLY", 4, 3000, DataType::kUint16},
        {"TEST_K4_ONLY", 7, -1, DataType::kUint16},
        {"TEST_BETA", 7, 3050, DataType::kUint32},  // from "registers_beta"
        {"TEST_SKIPPED_TYPE", 7, -1, DataType::kUint16},
        {"TEST_SKIPPED_DEVICE", 7, -1, DataType::kUint16},
        {"AIN255", 7, -1, DataType::kUint16},
    };
    for (const auto& c : cases) {
        auto reg = map.Lookup(c.name, c.device);
        if (c.address < 0) {
            EXPECT_FALSE(reg) << c.name;
            continue;
        }
        ASSERT_TRUE(reg) << c.name;
        EXPECT_EQ(reg->address, c.address) << c.name;
        EXPECT_EQ(reg->type, c.type) << c.name;
    }
    // There is no check before the dereference, so the fixture must define TEST_FIFO for model 7.
    EXPECT_TRUE(map.Lookup("TEST_FIFO", 7)->isBuffer);
    // Entries with an unknown type or model are skipped and recorded, so they fail to resolve
    // above while the rest of the file loads.
    EXPECT_EQ(map.Warnings().size(), 2u);  // the unknown type and the unknown model
}

TEST(RegisterMapTest, RejectsUnreadableAndMalformedFiles) {
    EXPECT_THROW(RegisterMap::LoadFile(FixturePath("no_such_file.json")), ConfigError);
    EXPECT_THROW(RegisterMap::LoadText("{\"registers\": [", "text"), ConfigError);
    EXPECT_THROW(RegisterMap::LoadText("[1, 2]", "text"), ConfigError);
    EXPECT_THROW(
        RegisterMap::LoadText(R"({"registers": [{"name": "X", "type": "UINT16"}]})", "text"),
        ConfigError);  // no address
    EXPECT_THROW(RegisterMap::LoadText(
                     R"({"registers": [{"name": "X", "address": 1, "type": "UINT16",
                         "devices": [7]}]})",
                     "text"),
                 ConfigError);  // a device entry that is neither a name nor an object
    // A document without a "registers" key still loads.
    EXPECT_NO_THROW(RegisterMap::LoadText(R"({"errors": []})", "text"));
}

}  // namespace
}  // namespace zrnsim::test
