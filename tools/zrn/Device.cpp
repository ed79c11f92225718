#include "Device.h"

#include <strings.h>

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
const TypeName kTypes[] = {{"UINT16", ZRN_UINT16}, {"UINT32", ZRN_UINT32},
                           {"INT32", ZRN_INT32},   {"FLOAT32", ZRN_FLOAT32},
                           {"UINT64", ZRN_UINT64}, {"STRING", ZRN_STRING}};
}  // namespace

int ParseType(const std::string& text) {
    for (const auto& t : kTypes) {
        if (strcasecmp(text.c_str(), t.name) == 0) return t.type;
    }
    return -1;
}

int ResolveRegister(const std::string& argument, Register* reg) {
    std::string target = argument;
    size_t colon = argument.rfind(':');
    if (colon != std::string::npos) {
        target = argument.substr(0, colon);
        reg->type = ParseType(argument.substr(colon + 1));
        if (reg->type < 0) {
            std::fprintf(stderr, "zrn: unknown type in %s\n", argument.c_str());
            return ZRNE_UNKNOWN_VALUE_TYPE;
        }
    }
    reg->label = target;
    char* end = nullptr;
    errno = 0;
    long address = std::strtol(target.c_str(), &end, 10);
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

int OpenDevice(const Options& o, const std::string& ident, int* handle) {
    std::string identifier = ident == "demo" ? ZRN_DEMO_MODE : ident;
    int code =
        ZRN_OpenS(o.deviceType.c_str(), o.connectionType.c_str(), identifier.c_str(), handle);
    if (code != 0 || !o.yield) return code;
    // Auto-yield: another process opening the device makes this one let it go.
    code = Internal_ZRN_SetOpenMode(*handle, 3);
    if (code != 0) ZRN_Close(*handle);
    return code;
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
    char buf[64];
    std::snprintf(buf, sizeof buf, reg.type == ZRN_FLOAT32 ? "%.7g" : "%.15g", value);
    *text = buf;
    return code;
}

std::string ReadNamed(int handle, const char* name) {
    Register reg;
    std::string value;
    if (ResolveRegister(name, &reg) != 0 || ReadRegister(handle, reg, &value) != 0) return "?";
    return value;
}

}  // namespace zrntool
