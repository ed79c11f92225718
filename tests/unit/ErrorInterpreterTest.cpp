// Error texts through ZRN_ErrorToString: names from the constants file, built-in names and
// texts, the details a failing call leaves (each shown as often as the rules say), the
// registered messages, the 255-character cut and the load rules of the error half.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "constants/ErrorInterpreter.h"
#include "support/TestLibraryDir.h"
#include "unit/ConstantsTestSupport.h"

namespace {

using constantstest::ConstantsJson;
using constantstest::Contains;
using constantstest::ErrorText;

// Path of the default constants file in the test library directory; the open-failure text below
// quotes it.
std::string DefaultFile() {
    return zrntest::LibraryDir() + "zrn_constants.json";
}

// Returns the shared error interpreter, loading it if needed. The invalid-JSON text below reports
// "any", the second argument, as its file name.
std::shared_ptr<ErrorInterpreter> Errors() {
    return ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, "any");
}

// With no constants file, the two file-error codes still give their own names, ZRNE_INVALID_HANDLE
// gives the open failure, and the R3, R6 and RX9 codes keep their built-in reasons.
TEST(ErrorInterpreterWithoutFile, BuiltInNamesAndTextsRemain) {
    EXPECT_EQ(ErrorText(ZRNE_CONSTANTS_FILE_NOT_FOUND), "ZRNE_CONSTANTS_FILE_NOT_FOUND");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_CONSTANTS_FILE), "ZRNE_INVALID_CONSTANTS_FILE");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_HANDLE),
              "The error constants file '" + DefaultFile() + "' could not be opened.");
    const struct {
        int code;
        const char* start;
    } fixed[] = {
        {ZRNE_R3_NOT_SUPPORTED_BY_ZRN,
         "ZRNE_R3_NOT_SUPPORTED_BY_ZRN - reason: ZRN does not support R3 devices."},
        {ZRNE_R6_NOT_SUPPORTED_BY_ZRN,
         "ZRNE_R6_NOT_SUPPORTED_BY_ZRN - reason: ZRN does not support R6 devices."},
        {ZRNE_RX9NOT_SUPPORTED_BY_ZRN,
         "ZRNE_RX9NOT_SUPPORTED_BY_ZRN - reason: ZRN does not support RX9 devices."},
    };
    // rfind from position 0 returns 0 only when the text begins with the expected start. This
    // makes it a prefix check that allows more text after the reason.
    for (const auto& f : fixed) EXPECT_EQ(ErrorText(f.code).rfind(f.start, 0), 0u) << f.code;
}

// A null buffer produces no text, only a log line naming the code, here 1294 for
// ZRNE_INVALID_NAME.
TEST(ErrorInterpreterWithoutFile, NullBufferOnlyLogs) {
    constantstest::EnableLog(ZRN_ERROR);
    ZRN_ErrorToString(ZRNE_INVALID_NAME, nullptr);
    EXPECT_TRUE(Contains(constantstest::LogSoFar(),
                         "ZRN_ErrorToString has received a null ErrorString. ErrorCode is 1294."));
}

TEST(ErrorInterpreterFile, NamesComeFromTheFileInUpperCase) {
    zrntest::WriteLibraryFile("zrn_constants.json", ConstantsJson(""));
    EXPECT_EQ(ErrorText(ZRNE_NOERROR), "ZRNE_NOERROR");
    EXPECT_EQ(ErrorText(ZRNE_CONFIG_PARSING_ERROR), "ZRNE_CONFIG_PARSING_ERROR");
    // The file's name is not used for the R-series texts.
    EXPECT_FALSE(Contains(ErrorText(ZRNE_R3_NOT_SUPPORTED_BY_ZRN), "NAME_NOT_USED"));
    // The C++ form gives the same text.
    EXPECT_STREQ(ZRN_ErrorToString(ZRNE_INVALID_VALUE), "ZRNE_INVALID_VALUE");
}

// A text handed out to one thread stays intact while other threads ask for the same code,
// here with another text (the detail is used once, so the next text is the bare name).
TEST(ErrorInterpreterFile, TextFormStaysValidWhileOtherThreadsAskForTheSameCode) {
    // ZRN_AddressToType fails on 64999 and leaves that address as a one-shot detail. The first
    // text includes it, and the later asks, here from four other threads, get the bare name.
    zrntest::InstallShippedConstants();
    int type = 0;
    ASSERT_EQ(ZRN_AddressToType(64999, &type), ZRNE_INVALID_ADDRESS);
    const char* mine = ZRN_ErrorToString(ZRNE_INVALID_ADDRESS);
    // The copy is taken before the other threads run, so the final check shows their calls did not
    // change the text behind mine.
    const std::string copy = mine;
    ASSERT_EQ(copy, "ZRNE_INVALID_ADDRESS: 64999");
    std::vector<std::thread> others;
    for (int t = 0; t < 4; ++t) {
        others.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                const std::string text = ZRN_ErrorToString(ZRNE_INVALID_ADDRESS);
                EXPECT_EQ(text, "ZRNE_INVALID_ADDRESS");
            }
        });
    }
    for (auto& t : others) t.join();
    EXPECT_STREQ(mine, copy.c_str());
    // The same thread asking again gets the current text.
    EXPECT_STREQ(ZRN_ErrorToString(ZRNE_INVALID_ADDRESS), "ZRNE_INVALID_ADDRESS");
}

// Both entries carry code 1305, which is ZRNE_INVALID_VALUE. The later entry is ignored and does
// not fail the load.
TEST(ErrorInterpreterFile, FirstEntryOfACodeWins) {
    zrntest::WriteLibraryFile("zrn_constants.json", R"J({"errors": [
        {"error": 1305, "string": "FIRST"}, {"error": 1305, "string": "SECOND"}]})J");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_VALUE), "FIRST");
}

// Code 1230 is absent from the file written here, so the text reports the miss by number instead
// of giving a name.
TEST(ErrorInterpreterFile, MissingCodeIsReportedAndTheFileReread) {
    zrntest::WriteLibraryFile("zrn_constants.json", ConstantsJson(""));
    EXPECT_EQ(ErrorText(ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS),
              "Error code '1230' not found in constants file");
    // The miss arms a re-read at the next use, which finds the code once it is there.
    zrntest::InstallShippedConstants();
    EXPECT_EQ(ErrorText(ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS),
              "ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS");
}

TEST(ErrorInterpreterFile, InvalidJsonExplainsItself) {
    zrntest::WriteLibraryFile("zrn_constants.json", "{\"errors\": [");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_HANDLE),
              "The error constants file 'any' did not contain valid JSON.");
    EXPECT_EQ(ErrorText(ZRNE_CONSTANTS_FILE_NOT_FOUND), "ZRNE_CONSTANTS_FILE_NOT_FOUND");
    const std::string reason = ErrorText(ZRNE_INVALID_CONSTANTS_FILE);
    EXPECT_EQ(reason.rfind("ZRNE_INVALID_CONSTANTS_FILE: * Line 1", 0), 0u) << reason;
}

// An entry without "error" stops the load, and the failure text quotes that entry's remaining key
// and value. Entries read before it keep their names.
TEST(ErrorInterpreterFile, EntryWithoutCodeFailsTheLoad) {
    // Through the file...
    zrntest::WriteLibraryFile("zrn_constants.json", R"J({"errors": [
        {"error": 1305, "string": "ZRNE_INVALID_VALUE"}, {"string": "ZRNE_LOST_CODE"}]})J");
    EXPECT_EQ(
        ErrorText(ZRNE_INVALID_CONSTANTS_FILE),
        "ZRNE_INVALID_CONSTANTS_FILE: Failed to add errorcode: \"string\":\"ZRNE_LOST_CODE\"");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_VALUE), "ZRNE_INVALID_VALUE");  // entries before it stay

    // ...and through a text: the error half's failure is returned when the registers load.
    EXPECT_EQ(ZRN_LoadConstantsFromString(
                  R"J({"registers": [], "errors": [{"error": 1294}, {"neither": 1}]})J"),
              ZRNE_INVALID_CONSTANTS_FILE);
    // The entry quoted is the one with a code but no "string", so an entry lacking either key
    // fails the load.
    EXPECT_EQ(ErrorText(ZRNE_INVALID_CONSTANTS_FILE),
              "ZRNE_INVALID_CONSTANTS_FILE: Failed to add errorcode: \"error\":\"1294\"");
}

// A text load with no "errors" key keeps the file's names. One that has errors replaces them and
// drops the registered message, so 1305 reads NEW_NAME with no detail. Codes the text omits keep
// their built-in names, and GetFileName returns a sentence about the string load instead of a
// path.
TEST(ErrorInterpreterFile, TextLoadsReplaceNamesOnlyWhenTheyHaveSome) {
    zrntest::WriteLibraryFile("zrn_constants.json", ConstantsJson(""));
    EXPECT_EQ(ErrorText(ZRNE_INVALID_VALUE), "ZRNE_INVALID_VALUE");
    EXPECT_EQ(ZRN_LoadConstantsFromString(R"J({"registers": []})J"), 0);
    EXPECT_EQ(ErrorText(ZRNE_INVALID_VALUE), "ZRNE_INVALID_VALUE");
    // Registered with duration 0, but the following load discards it before any ask shows it.
    ErrorInterpreter::RegisterErrorMessage(0, ZRNE_INVALID_VALUE, "discarded by the next load");
    EXPECT_EQ(ZRN_LoadConstantsFromString(
                  R"J({"registers": [], "errors": [{"error": 1305, "string": "NEW_NAME"}]})J"),
              0);
    EXPECT_EQ(ErrorText(ZRNE_INVALID_VALUE), "NEW_NAME");
    EXPECT_EQ(ErrorText(ZRNE_CONSTANTS_FILE_NOT_FOUND), "ZRNE_CONSTANTS_FILE_NOT_FOUND");
    EXPECT_EQ(Errors()->GetFileName(),
              "A JSON string has been loaded as the error constants via "
              "ZRN_LoadConstantsFromString.");
}

// Setting ZRN_ERROR_CONSTANTS_FILE makes the next text come from that file, and reading the key
// back returns the same path.
TEST(ErrorInterpreterFile, ErrorFileKeyLoadsAndNamesTheFile) {
    const std::string path = zrntest::WriteLibraryFile(
        "errors.json", R"J({"errors": [{"error": 1305, "string": "FROM_ERRORS_JSON"}]})J");
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_ERROR_CONSTANTS_FILE, path.c_str()), 0);
    EXPECT_EQ(ErrorText(ZRNE_INVALID_VALUE), "FROM_ERRORS_JSON");
    char text[ZRN_CONFIG_STRING_SIZE];
    ASSERT_EQ(ZRN_ReadLibraryConfigStringS(ZRN_ERROR_CONSTANTS_FILE, text), 0);
    EXPECT_EQ(text, path);
}

// Each test here starts from a freshly written constants file, so the names in the expected texts
// come from it.
class ErrorDetailsTest : public ::testing::Test {
  protected:
    void SetUp() override { zrntest::WriteLibraryFile("zrn_constants.json", ConstantsJson("")); }
};

// Each detail is shown once: the first text carries it and the next ask gets the bare name. The
// calibration detail is a code, shown as "(reason: 1292)" for ZRNE_CONSTANTS_FILE_NOT_FOUND.
TEST_F(ErrorDetailsTest, OneShotDetails) {
    Errors()->SetUsingDefaultCalibrationError(ZRNE_CONSTANTS_FILE_NOT_FOUND);
    EXPECT_EQ(ErrorText(ZRNE_USING_DEFAULT_CALIBRATION),
              "ZRNE_USING_DEFAULT_CALIBRATION (reason: 1292)");
    EXPECT_EQ(ErrorText(ZRNE_USING_DEFAULT_CALIBRATION), "ZRNE_USING_DEFAULT_CALIBRATION");

    // One invalid-address slot serves 1202 and 1250; the first to ask consumes it.
    Errors()->SetInvalidAddress(4242);
    EXPECT_EQ(ErrorText(ZRNE_MBE2_ILLEGAL_DATA_ADDRESS), "ZRNE_MBE2_ILLEGAL_DATA_ADDRESS: 4242");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_ADDRESS), "ZRNE_INVALID_ADDRESS");

    // A second registration for the same code replaces the first instead of adding to it.
    ErrorInterpreter::RegisterErrorMessage(0, ZRNE_INVALID_DEVICE_TYPE, "first");
    ErrorInterpreter::RegisterErrorMessage(0, ZRNE_INVALID_DEVICE_TYPE, "second replaces it");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_DEVICE_TYPE), "ZRNE_INVALID_DEVICE_TYPE: second replaces it");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_DEVICE_TYPE), "ZRNE_INVALID_DEVICE_TYPE");

    // A message of an unknown duration cannot be shown.
    ErrorInterpreter::RegisterErrorMessage(5, ZRNE_INVALID_DEVICE_TYPE, "never shown");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_DEVICE_TYPE),
              "An unknown error has occurred in ZRN_ErrorToString");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_DEVICE_TYPE), "ZRNE_INVALID_DEVICE_TYPE");
}

// Loading a configuration with an unknown key fails with ZRNE_CONFIG_PARSING_ERROR and leaves the
// key's name as a detail that is shown once.
TEST_F(ErrorDetailsTest, StartupFileErrorsAreListedOnce) {
    const std::string path = zrntest::WriteLibraryFile(
        "bad_config.json", R"J({"ZRN_CONFIG_VALUES": [{"ZRN_NO_SUCH_KEY": 1}]})J");
    ASSERT_EQ(ZRN_LoadConfigurationFile(path.c_str()), ZRNE_CONFIG_PARSING_ERROR);
    const std::string text = ErrorText(ZRNE_CONFIG_PARSING_ERROR);
    EXPECT_EQ(text.rfind("ZRNE_CONFIG_PARSING_ERROR: ", 0), 0u) << text;
    EXPECT_TRUE(Contains(text, "ZRN_NO_SUCH_KEY")) << text;
    EXPECT_EQ(ErrorText(ZRNE_CONFIG_PARSING_ERROR), "ZRNE_CONFIG_PARSING_ERROR");
}

// The prefix "ZRNE_INVALID_DEVICE_TYPE: " has 26 characters, so only 229 of the 400 d's remain
// after the cut to 255.
TEST_F(ErrorDetailsTest, TextsAreCutTo255Characters) {
    const std::string detail(400, 'd');
    ErrorInterpreter::RegisterErrorMessage(0, ZRNE_INVALID_DEVICE_TYPE, detail);
    const std::string text = ErrorText(ZRNE_INVALID_DEVICE_TYPE);
    ASSERT_EQ(text.size(), 255u);
    EXPECT_EQ(text, ("ZRNE_INVALID_DEVICE_TYPE: " + detail).substr(0, 255));
    // A text of exactly 255 characters is not cut.
    const std::string exact(255 - std::string("ZRNE_INVALID_DEVICE_TYPE: ").size(), 'e');
    // With 229 e's after the 26-character prefix the text is exactly 255 long, the limit itself.
    ErrorInterpreter::RegisterErrorMessage(0, ZRNE_INVALID_DEVICE_TYPE, exact);
    EXPECT_EQ(ErrorText(ZRNE_INVALID_DEVICE_TYPE), "ZRNE_INVALID_DEVICE_TYPE: " + exact);
}

// Unlike the one-shot details, the invalid-name list is shown on every ask until it is cleared,
// joined with ", " inside brackets.
TEST_F(ErrorDetailsTest, InvalidNameListStaysUntilReplaced) {
    Errors()->SetInvalidNames({"ONE", "TWO"});
    EXPECT_EQ(ErrorText(ZRNE_INVALID_NAME), "ZRNE_INVALID_NAME: [ONE, TWO]");
    EXPECT_EQ(ErrorText(ZRNE_INVALID_NAME), "ZRNE_INVALID_NAME: [ONE, TWO]");
    Errors()->ClearInvalidNames();
    EXPECT_EQ(ErrorText(ZRNE_INVALID_NAME), "ZRNE_INVALID_NAME");
}

}  // namespace
