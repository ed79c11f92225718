// Ranged register names: splitting, expansion order, and matching a caller's spelling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CorvaneM.h"
#include "constants/RangedName.h"

namespace {

// Per the rows, a name is ranged only when '#' precedes '(' which precedes ':' which precedes ')';
// text may sit between '#' and '(' and after ')'.
TEST(RangedName, RecognisesOnlyTheOrderedMarkers) {
    const struct {
        const char* name;
        bool ranged;
    } cases[] = {
        {"AIN#(0:13)", true},  {"DIO#(0:2)_EF_INDEX", true}, {"AIN0", false},
        {"AIN(0:13)#", false}, {"AIN#(0)13)", false},        {"AIN#0:13)", false},
        {"A#B(1:2)C", true},   {"AIN#(0:13", false},         {"AIN#)(0:13", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RangedName::IsRangedName(c.name), c.ranged) << c.name;
}

TEST(RangedName, SplitsPrefixSuffixAndNumbers) {
    RangedName r;
    ASSERT_TRUE(RangedName::Split("DIO#(0:2)_EF_INDEX", &r));
    EXPECT_EQ(r.prefix, "DIO");
    EXPECT_EQ(r.suffix, "_EF_INDEX");
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.last, 2);
    // Text between '#' and '(' belongs to the suffix, before what follows ')'.
    ASSERT_TRUE(RangedName::Split("A#B(7:9)C", &r));
    EXPECT_EQ(r.prefix, "A");
    EXPECT_EQ(r.suffix, "BC");
    EXPECT_FALSE(RangedName::Split("PLAIN", &r));
}

// A prefix or suffix longer than ZRN_MAX_NAME_SIZE throws an int; a part of exactly that size is
// accepted.
TEST(RangedName, PartsOverTheNameSizeAreRefused) {
    RangedName r;
    const std::string longPart(ZRN_MAX_NAME_SIZE + 1, 'P');
    EXPECT_THROW(RangedName::Split(longPart + "#(0:1)", &r), int);
    EXPECT_THROW(RangedName::Split("P#(0:1)" + longPart, &r), int);
    EXPECT_NO_THROW(RangedName::Split(std::string(ZRN_MAX_NAME_SIZE, 'P') + "#(0:1)", &r));
}

// Each number is spelled with zero padding from four digits down to its own width, widest first: 9
// gives 0009, 009, 09 and 9, while 100 gives only 0100 and 100.
TEST(RangedName, ExpandsEverySpellingWidestFirst) {
    RangedName r;
    ASSERT_TRUE(RangedName::Split("AIN#(9:10)", &r));
    std::vector<std::string> names;
    r.Expand(names);
    EXPECT_EQ(names, (std::vector<std::string>{"AIN0009", "AIN009", "AIN09", "AIN9", "AIN0010",
                                               "AIN010", "AIN10"}));

    ASSERT_TRUE(RangedName::Split("R#(99:100)_X", &r));
    names.clear();
    r.Expand(names);
    EXPECT_EQ(names, (std::vector<std::string>{"R0099_X", "R099_X", "R99_X", "R0100_X", "R100_X"}));

    // When first exceeds last, Expand adds nothing.
    ASSERT_TRUE(RangedName::Split("R#(5:4)", &r));  // empty range
    names.clear();
    r.Expand(names);
    EXPECT_TRUE(names.empty());
}

// Match returns the offset from first, so X4_S gives 4 - 2 = 2, and any zero padding is accepted,
// even five digits. Out-of-range numbers, a missing number, a wrong prefix or suffix, a sign, a
// space or a decimal give -1.
TEST(RangedName, MatchesAnySpellingInRange) {
    RangedName r;
    ASSERT_TRUE(RangedName::Split("X#(2:4)_S", &r));
    const struct {
        const char* candidate;
        int index;
    } cases[] = {{"X2_S", 0},  {"X4_S", 2},   {"X0004_S", 2}, {"X00004_S", 2},
                 {"X1_S", -1}, {"X5_S", -1},  {"X_S", -1},    {"X2", -1},
                 {"Y2_S", -1}, {"X+3_S", -1}, {"X 3_S", -1},  {"X3.0_S", -1}};
    for (const auto& c : cases) EXPECT_EQ(r.Match(c.candidate), c.index) << c.candidate;
}

// Leading zeros and a minus sign are accepted, but not together ("-012"). Empty text, a plus sign,
// spaces, decimals, hex and values beyond int all fail, and on failure value keeps its prior
// 12345.
TEST(RangedName, StrictIntegerRule) {
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"007", true, 7},   {"000", true, 0},         {"0", true, 0},
                 {"-12", true, -12}, {"", false, 0},           {"+1", false, 0},
                 {" 1", false, 0},   {"1.0", false, 0},        {"-012", false, 0},
                 {"0x10", false, 0}, {"99999999999", false, 0}};
    for (const auto& c : cases) {
        int value = 12345;
        EXPECT_EQ(ParseStrictInt(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
}

}  // namespace
