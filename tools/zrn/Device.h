// Naming devices and registers on the command line, and reading one register.
#pragma once

#include <string>

#include "Command.h"

namespace zrntool {

// A register named on the command line: NAME or ADDRESS, then optionally ":TYPE" and, for a
// BYTE register, ":COUNT" (the number of bytes).
struct Register {
    std::string label;
    int address = 0;
    int type = -1;
    // Values of the register's frame: bytes of a BYTE register (1 unless given), the
    // characters of a STRING register, otherwise 1.
    int count = 1;
};

// The type named TYPE (any case), or -1.
int ParseType(const std::string& text);

// Resolves names through the constants file and addresses to their type unless one is given;
// returns a library code (1259 for an unknown type, 1291 for a count on a register that is not
// BYTE), after printing what was wrong when the library would not say it.
int ResolveRegister(const std::string& argument, Register* reg);

// Opens the device named by IDENT ("demo" is the software demo device).
int OpenDevice(const Options& o, const std::string& ident, int* handle);

// A numeric value as text: FLOAT32 values with the 7 digits a float carries, the integer
// types in full (a UINT64 value arrives as a double, exact up to 2^53).
std::string FormatNumber(double value, int type);

// Reads one numeric or STRING register as text.
int ReadRegister(int handle, const Register& reg, std::string* text);

// A register's value as text, or "?" when it cannot be read.
std::string ReadNamed(int handle, const char* name);

}  // namespace zrntool
