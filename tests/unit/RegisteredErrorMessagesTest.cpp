// The list of details left for the next error text of a code.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CorvaneM.h"
#include "services/RegisteredErrorMessages.h"

namespace {

// The list is static state shared by all tests, so it is emptied first. A second message for the
// same code replaces the first. Take removes what it returns, so a second Take gives nullopt, and
// messages for other codes are unaffected.
TEST(RegisteredErrorMessages, AMessageIsTakenOnceAndReplacedByANewerOne) {
    RegisteredErrorMessages::DiscardAll();
    RegisteredErrorMessages::Register(0, ZRNE_CONFIG_PARSING_ERROR, "first");
    RegisteredErrorMessages::Register(0, ZRNE_CONFIG_PARSING_ERROR, "second");
    RegisteredErrorMessages::Register(0, ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS, "pid 7");
    EXPECT_EQ(RegisteredErrorMessages::Take(ZRNE_CONFIG_PARSING_ERROR),
              std::optional<std::string>("second"));
    EXPECT_EQ(RegisteredErrorMessages::Take(ZRNE_CONFIG_PARSING_ERROR), std::nullopt);
    EXPECT_EQ(RegisteredErrorMessages::Take(ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS),
              std::optional<std::string>("pid 7"));
}

// A duration of 3 is not supported. Take throws ZRNE_NOT_IMPLEMENTED, and the entry is still
// removed, so the next Take finds nothing.
TEST(RegisteredErrorMessages, AnUnknownDurationFailsAndIsDropped) {
    RegisteredErrorMessages::Register(3, ZRNE_CONFIG_PARSING_ERROR, "lasting");
    try {
        RegisteredErrorMessages::Take(ZRNE_CONFIG_PARSING_ERROR);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_NOT_IMPLEMENTED);
    }
    EXPECT_EQ(RegisteredErrorMessages::Take(ZRNE_CONFIG_PARSING_ERROR), std::nullopt);
}

// DiscardAll removes the entries of every code, not just one.
TEST(RegisteredErrorMessages, DiscardAllEmptiesTheList) {
    RegisteredErrorMessages::Register(0, 1290, "a");
    RegisteredErrorMessages::Register(0, 1230, "b");
    RegisteredErrorMessages::DiscardAll();
    EXPECT_EQ(RegisteredErrorMessages::Take(1290), std::nullopt);
    EXPECT_EQ(RegisteredErrorMessages::Take(1230), std::nullopt);
}

}  // namespace
