// Feeds arbitrary text to the two user address-file parsers (the first byte picks the
// specific-IPs or the deep-search rules). They must never crash or throw, every address they
// accept must be a valid dotted IPv4 address, and no reported entry may exceed the line limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/DeviceUtilities.h"
#include "core/AddressFileParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool deep = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    AddressFileContent content;
    if (deep)
        AddressFileParsers::ParseDeepSearchText(text, &content);
    else
        AddressFileParsers::ParseSpecificIPsText(text, &content);
    for (const std::string& address : content.addresses)
        if (!DeviceUtilities::IsValidIP(address)) __builtin_trap();
    // Each line yields at most 256 addresses, and an invalid entry is at most a cut line or a
    // range entry of two 20-digit numbers.
    if (content.addresses.size() > 256 * (size + 1)) __builtin_trap();
    for (const std::string& entry : content.invalid)
        if (entry.size() > AddressFileParsers::kMaxLineLength + 3) __builtin_trap();
    AddressFileParsers::StatusText(0, content, "fuzz", "Success");
    return 0;
}
