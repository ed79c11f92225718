#pragma once
// Shared pieces of the constants tests: a small register map with error names, the error
// text of a code, and a log reader for the messages that only the log carries.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CorvaneM.h"
#include "support/TestLibraryDir.h"

namespace constantstest {

// Error names used by the tests' register maps.
inline const char* ErrorsJson() {
    return R"("errors": [
        {"error": 0, "string": "ZRNE_NOERROR"},
        {"error": 203, "string": "ZRNE_USING_DEFAULT_CALIBRATION"},
        {"error": 1202, "string": "ZRNE_MBE2_ILLEGAL_DATA_ADDRESS"},
        {"error": 1222, "string": "ZRNE_INVALID_DEVICE_TYPE"},
        {"error": 1243, "string": "NAME_NOT_USED_FOR_R3"},
        {"error": 1250, "string": "ZRNE_INVALID_ADDRESS"},
        {"error": 1290, "string": "zrne_config_parsing_error"},
        {"error": 1292, "string": "ZRNE_CONSTANTS_FILE_NOT_FOUND"},
        {"error": 1293, "string": "ZRNE_INVALID_CONSTANTS_FILE"},
        {"error": 1294, "string": "ZRNE_INVALID_NAME"},
        {"error": 1305, "string": "ZRNE_INVALID_VALUE"}
    ])";
}

// Registers wrapped into a constants text with the error names.
inline std::string ConstantsJson(const std::string& registers) {
    return std::string("{\"registers\": [") + registers + "], " + ErrorsJson() + "}";
}

inline std::string ErrorText(int code) {
    char text[ZRN_ERROR_STRING_SIZE];
    ZRN_ErrorToString(code, text);
    return text;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Turns the log on (level `level`, written continuously) into the default log file.
inline void EnableLog(int level) {
    ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_LEVEL, level);
    ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
}

// The log once a marker entry logged now has been written (generous bound).
inline std::string LogSoFar() {
    static int markers = 0;
    const std::string marker = "constants-test-marker-" + std::to_string(++markers);
    ZRN_Log(ZRN_FATAL, marker.c_str());
    const std::string path = zrntest::LibraryDir() + "zrn.log";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
        text = zrntest::ReadFile(path);
        if (Contains(text, marker)) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the log never showed " << marker;
    return text;
}

}  // namespace constantstest
