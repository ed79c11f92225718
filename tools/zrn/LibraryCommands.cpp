// zrn config and zrn error: the library's configuration keys and error texts (no device).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Command.h"
#include "CorvaneM.h"
#include "Output.h"

namespace zrntool {

namespace {

// Returns -1 unless one or two operands follow; a given value is written as a string first, then
// the key is read back, so the output shows what the library holds after the write.
int ConfigCommand(const Options& o) {
    // zrn config KEY [VALUE]: reads (after writing, when a value is given) one key.
    if (o.args.size() < 2 || o.args.size() > 3) return -1;
    const char* key = o.args[1].c_str();
    if (o.args.size() == 3) {
        int code = ZRN_WriteLibraryConfigStringS(key, o.args[2].c_str());
        if (code != 0) return Fail("writing " + o.args[1], code);
    }
    double number = 0;
    int code = ZRN_ReadLibraryConfigS(key, &number);
    std::string value;
    // A failed numeric read is taken to mean a string key; no separate check of the key's kind is
    // made.
    bool isString = code != 0;
    if (!isString) {
        char buf[64];
        // %.15g keeps up to 15 significant digits without trailing zeros: 1000 prints as 1000, and
        // 0.25 as 0.25.
        std::snprintf(buf, sizeof buf, "%.15g", number);
        value = buf;
    } else {
        char text[ZRN_CONFIG_STRING_SIZE] = "";
        if (ZRN_ReadLibraryConfigStringS(key, text) != 0) return Fail("reading " + o.args[1], code);
        value = text;
    }
    // PrintValue is called with last set, so no comma follows, and the braces make a one-member
    // object such as {"KEY":5}.
    if (o.json) std::printf("{");
    PrintValue(o, o.args[1], value, isString, true);
    if (o.json) std::printf("}\n");
    return 0;
}

int ErrorCommand(const Options& o) {
    // zrn error CODE: the library's text for an error code.
    if (o.args.size() != 2) return -1;
    const std::string& arg = o.args[1];
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(arg.c_str(), &end, 10);
    // Rejects empty text, trailing characters such as "12x", overflow reported through errno, and
    // values outside int; strtol accepts leading spaces and a sign.
    if (arg.empty() || *end != '\0' || errno != 0 || parsed < INT_MIN || parsed > INT_MAX) {
        std::fprintf(stderr, "zrn: not an error code: %s\n", arg.c_str());
        return 2;
    }
    const int code = static_cast<int>(parsed);
    char text[ZRN_ERROR_STRING_SIZE] = "";
    ZRN_ErrorToString(code, text);
    if (o.json) {
        std::printf("{\"code\":%d,\"text\":\"%s\"}\n", code, JsonEscape(text).c_str());
    } else {
        std::printf("%d: %s\n", code, text);
    }
    return 0;
}

const CommandRegistration kConfig(
    {"config", ConfigCommand, "config KEY [VALUE]            read or write a configuration key",
     900});
const CommandRegistration kError({"error", ErrorCommand,
                                  "error CODE                    explain an error code", 910});

}  // namespace

}  // namespace zrntool
