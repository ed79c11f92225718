/*
 * Formats failures and values for the commands as text or JSON: Fail and ErrorJson take the
 * library's text for a code through ErrorText, and JsonEscape prepares text for JSON string quotes
 * for ErrorJson, PrintValue and the commands.
 */
#include "Output.h"

#include <cstdio>

#include "CorvaneM.h"

namespace zrntool {

namespace {
std::string ErrorText(int code) {
    char text[ZRN_ERROR_STRING_SIZE] = "";
    ZRN_ErrorToString(code, text);
    return text;
}
}  // namespace

int Fail(const std::string& what, int code) {
    std::fprintf(stderr, "zrn: %s: error %d (%s)\n", what.c_str(), code, ErrorText(code).c_str());
    // Always returns 1, the exit status callers pass on; the message goes to standard error, so
    // JSON on standard output stays whole.
    return 1;
}

std::string ErrorJson(int code) {
    return "{\"code\":" + std::to_string(code) + ",\"text\":\"" + JsonEscape(ErrorText(code)) +
           "\"}";
}

std::string JsonEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

void PrintValue(const Options& o, const std::string& label, const std::string& value, bool isString,
                bool last) {
    if (!o.json) {
        std::printf("%s = %s\n", label.c_str(), value.c_str());
        return;
    }
    // Non-string values are inserted raw, so they must already be valid JSON, such as a number.
    const char* quote = isString ? "\"" : "";
    std::printf("\"%s\":%s%s%s%s", JsonEscape(label).c_str(), quote,
                isString ? JsonEscape(value).c_str() : value.c_str(), quote, last ? "" : ",");
}

}  // namespace zrntool
