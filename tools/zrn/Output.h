// Printing results and failures, as text or JSON.
#pragma once

#include <string>

#include "Command.h"

namespace zrntool {

// Prints a failure with its code and the library's text for it; returns the exit status.
int Fail(const std::string& what, int code);

// A failure as a JSON object: {"code":1294,"text":"ZRNE_INVALID_NAME"}.
std::string ErrorJson(int code);

std::string JsonEscape(const std::string& s);

// One "label = value" line, or one "label":value member of a JSON object.
void PrintValue(const Options& o, const std::string& label, const std::string& value, bool isString,
                bool last);

}  // namespace zrntool
