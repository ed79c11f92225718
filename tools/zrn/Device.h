// Naming devices and registers on the command line, and reading one register.
#pragma once

#include <string>

#include "Command.h"

namespace zrntool {

// A register named on the command line: NAME, ADDRESS or either with ":TYPE".
struct Register {
    std::string label;
    int address = 0;
    int type = -1;
};

// The type named TYPE (any case), or -1.
int ParseType(const std::string& text);

// Resolves names through the constants file and addresses to their type unless one is given.
int ResolveRegister(const std::string& argument, Register* reg);

// Opens the device named by IDENT ("demo" is the software demo device).
int OpenDevice(const Options& o, const std::string& ident, int* handle);

// Reads one register as text: FLOAT32 values with the 7 digits a float carries, other numbers
// with 15.
int ReadRegister(int handle, const Register& reg, std::string* text);

// A register's value as text, or "?" when it cannot be read.
std::string ReadNamed(int handle, const char* name);

}  // namespace zrntool
