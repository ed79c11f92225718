#pragma once
#include <cstdint>

// IPv4 text parsing by the host's resolver rules (inet_aton): one to four parts, each
// decimal, octal (leading 0) or hexadecimal (0x); the last part fills the remaining bytes.
namespace NixInetText {
// True and *address (first part in the most significant byte) when the text parses.
bool ParseIPv4(const char* text, uint32_t* address);
}  // namespace NixInetText
