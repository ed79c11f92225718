/*
 * Turns the register arguments of zrn's commands into an address, a type and a value count, opens
 * devices (optionally in a yielding mode), and formats register reads as text. ResolveRegister
 * splits off the ":TYPE" and ":COUNT" parts, then ResolveTarget looks up the address or name
 * through the library. ReadRegister and ReadNamed consume the resolved Register, and a register
 * must be resolved before it is read.
 */
#include "Device.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "CorvaneM.h"

namespace zrntool {

namespace {
struct TypeName {
    const char* name;
    int type;
};
// Unlike the type table in tools/zrn.cpp, this one accepts BYTE, which is the only type that takes
// a count.
const TypeName kTypes[] = {{"UINT16", ZRN_UINT16},   {"UINT32", ZRN_UINT32}, {"INT32", ZRN_INT32},
                           {"FLOAT32", ZRN_FLOAT32}, {"UINT64", ZRN_UINT64}, {"STRING", ZRN_STRING},
                           {"BYTE", ZRN_BYTE}};

// The address and, unless already given, the type of a register name or address.
int ResolveTarget(const std::string& target, Register* reg) {
    char* end = nullptr;
    errno = 0;
    long address = std::strtol(target.c_str(), &end, 10);
    // Only an argument that is all decimal digits and fits in a long counts as an address;
    // anything else is looked up as a name.
    bool isNumber = !target.empty() && *end == '\0' && errno == 0;
    if (isNumber) {
        reg->address = static_cast<int>(address);
        if (reg->type >= 0) return 0;
        return ZRN_AddressToType(reg->address, &reg->type);
    }
    int type = 0;
    int code = ZRN_NameToAddress(target.c_str(), &reg->address, &type);
    if (code == 0 && reg->type < 0) reg->type = type;
    return code;
}

}  // namespace

int ParseType(const std::string& text) {
    for (const auto& t : kTypes) {
        if (strcasecmp(text.c_str(), t.name) == 0) return t.type;
    }
    return -1;
}

namespace {

// A count written after the register ("USER_BYTES:8"); -1 when TEXT is not a count.
int ParseCount(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long count = std::strtol(text.c_str(), &end, 10);
    // Accepts 1 to 65536 only: "0", "70000", "8x" and "" all return -1.
    if (text.empty() || *end != '\0' || errno != 0 || count < 1 || count > 65536) return -1;
    return static_cast<int>(count);
}

}  // namespace

int ResolveRegister(const std::string& argument, Register* reg) {
    // TARGET[:TYPE][:COUNT]: types are words and counts numbers, so the parts cannot be mixed
    // up whatever their order.
    size_t colon = argument.find(':');
    std::string target = argument.substr(0, colon);
    int count = 0;
    while (colon != std::string::npos) {
        size_t next = argument.find(':', colon + 1);
        std::string part = argument.substr(colon + 1, next - colon - 1);
        colon = next;
        // A part that starts with a digit is a count and any other part is a type, so
        // "56100:BYTE:300" and "56100:300:BYTE" resolve alike; an empty part, as in "X::8", fails
        // as an unknown type.
        if (!part.empty() && std::isdigit(static_cast<unsigned char>(part[0]))) {
            count = ParseCount(part);
            if (count > 0) continue;
            std::fprintf(stderr, "zrn: a count is 1 to 65536, not %s\n", part.c_str());
            return ZRNE_INVALID_NUM_VALUES;
        }
        reg->type = ParseType(part);
        if (reg->type < 0) {
            std::fprintf(stderr, "zrn: unknown type in %s\n", argument.c_str());
            return ZRNE_UNKNOWN_VALUE_TYPE;
        }
    }
    reg->label = target;
    int code = ResolveTarget(target, reg);
    if (code != 0) return code;
    // The count is checked only after resolution, because a name may supply the BYTE type itself,
    // as in "USER_BYTES:8".
    if (count > 0 && reg->type != ZRN_BYTE) {
        std::fprintf(stderr, "zrn: only a BYTE register takes a count: %s\n", argument.c_str());
        return ZRNE_INVALID_NUM_VALUES;
    }
    if (reg->type == ZRN_BYTE) reg->count = count > 0 ? count : 1;
    // For a STRING register, count is one less than the size of the library's string buffer.
    if (reg->type == ZRN_STRING) reg->count = ZRN_STRING_MAX_SIZE - 1;
    return 0;
}

int OpenDevice(const Options& o, const std::string& ident, int* handle) {
    std::string identifier = ident == "demo" ? ZRN_DEMO_MODE : ident;
    int code =
        ZRN_OpenS(o.deviceType.c_str(), o.connectionType.c_str(), identifier.c_str(), handle);
    if (code != 0 || !o.yield) return code;
    // Auto-yield: another process opening the device makes this one let it go.
    code = Internal_ZRN_SetOpenMode(*handle, 3);
    // On failure the handle is closed, so a caller that gets a nonzero code holds no open handle.
    if (code != 0) ZRN_Close(*handle);
    return code;
}

std::string FormatNumber(double value, int type) {
    char buf[400];  // room for the largest double written out in full
    // %.0f prints integer types in full, without an exponent: 480012345 stays "480012345", and
    // 2^53 prints all 16 digits.
    std::snprintf(buf, sizeof buf, type == ZRN_FLOAT32 ? "%.7g" : "%.0f", value);
    return buf;
}

int ReadRegister(int handle, const Register& reg, std::string* text) {
    if (reg.type == ZRN_STRING) {
        char value[ZRN_STRING_MAX_SIZE] = "";
        int code = ZRN_eReadAddressString(handle, reg.address, value);
        *text = value;
        return code;
    }
    double value = 0;
    int code = ZRN_eReadAddress(handle, reg.address, reg.type, &value);
    *text = FormatNumber(value, reg.type);
    return code;
}

std::string ReadNamed(int handle, const char* name) {
    Register reg;
    std::string value;
    if (ResolveRegister(name, &reg) != 0 || ReadRegister(handle, reg, &value) != 0) return "?";
    return value;
}

}  // namespace zrntool
