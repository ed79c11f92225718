#pragma once
// Helpers shared by the register and error constants: the load options, the name clean-up
// applied to every name a caller hands in, and what counts as "the default file".
#include <string>

#include <json/value.h>

class Interpreter {
  public:
    enum LoadOption {
        LOAD_NOW_AND_WAIT = 0,  // forced load; the caller waits for it
        LOAD_IF_NEEDED = 1      // load only when the decision says so; do not wait
    };

    // The file name meaning "whatever is configured".
    static constexpr const char* ANY_FILE = "any";
    static constexpr const char* DEFAULT_FILE = "default";

    static std::string ToUpperCase(std::string text);
    // Strips white space at both ends, then double quotes, single quotes and newlines.
    static std::string TrimWhitespace(const std::string& text);

    // Null, "default" or the default path itself.
    static bool IsDefaultName(const char* name, const std::string& defaultPath);

    // Parses JSON text strictly (nothing may follow the value); on failure `errors` holds
    // the reader's formatted messages.
    static bool ParseJson(const std::string& text, Json::Value* root, std::string* errors);
    // Whole content of a file; false when it cannot be opened or read.
    static bool ReadFile(const std::string& path, std::string* content);
};
