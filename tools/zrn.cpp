// zrn: the command-line tool for ZRN devices and the library's configuration. Built on the
// public C interface only, so it doubles as an example of using it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CorvaneM.h"

namespace {

// The parsed command line: ParseArguments fills it and every command reads it, with args[0] the
// command name and, for the device commands, args[1] the IDENT.
struct Options {
    bool json = false;
    std::string deviceType = "ANY";
    std::string connectionType = "ANY";
    std::vector<std::string> args;  // the command and its arguments
};

// Prints a failure with its code and the library's text for it; returns the exit status.
int Fail(const std::string& what, int code) {
    char text[ZRN_ERROR_STRING_SIZE] = "";
    ZRN_ErrorToString(code, text);
    // The failure goes to stderr, so stdout carries only results, and a --json caller can parse
    // stdout even after a failure.
    std::fprintf(stderr, "zrn: %s: error %d (%s)\n", what.c_str(), code, text);
    return 1;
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

struct TypeName {
    const char* name;
    int type;
};
// The type words accepted after a colon in REG[:TYPE], matched case-insensitively by ParseType;
// they are also the words the usage text lists.
const TypeName kTypes[] = {{"UINT16", ZRN_UINT16}, {"UINT32", ZRN_UINT32},
                           {"INT32", ZRN_INT32},   {"FLOAT32", ZRN_FLOAT32},
                           {"UINT64", ZRN_UINT64}, {"STRING", ZRN_STRING}};

// Returns the library's type constant, or -1, which is also the "no type given yet" value that
// Register::type starts with.
int ParseType(const std::string& text) {
    for (const auto& t : kTypes) {
        if (strcasecmp(text.c_str(), t.name) == 0) return t.type;
    }
    return -1;
}

// A register named on the command line: NAME, ADDRESS or either with ":TYPE".
struct Register {
    std::string label;
    int address = 0;
    int type = -1;
};

// Resolves names through the constants file and addresses to their type unless one is given.
int ResolveRegister(const std::string& argument, Register* reg) {
    std::string target = argument;
    // rfind splits at the last colon, so "AIN0:FLOAT32" gives target "AIN0" and type FLOAT32;
    // without a colon the whole argument is the target.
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
    // A target is an address only if strtol consumed all of it in base 10 without overflow:
    // "60028" is an address, while "AIN0" stops at 'A' and goes to the name lookup. errno is
    // cleared first because strtol sets it only on failure.
    bool isNumber = !target.empty() && *end == '\0' && errno == 0;
    if (isNumber) {
        reg->address = static_cast<int>(address);
        // An explicit type wins; otherwise the library supplies the address's type, and its error
        // code becomes ours.
        if (reg->type >= 0) return 0;
        return ZRN_AddressToType(reg->address, &reg->type);
    }
    int type = 0;
    int code = ZRN_NameToAddress(target.c_str(), &reg->address, &type);
    // An explicit type overrides the type that comes with the name, but the lookup's code is
    // returned either way.
    if (code == 0 && reg->type < 0) reg->type = type;
    return code;
}

// Opens the device named by IDENT ("demo" is the software demo device).
int OpenDevice(const Options& o, const std::string& ident, int* handle) {
    // Only the word "demo" is translated; an IP, a serial number, a name or ANY reaches ZRN_OpenS
    // verbatim, together with the -t and -c filters.
    std::string identifier = ident == "demo" ? ZRN_DEMO_MODE : ident;
    return ZRN_OpenS(o.deviceType.c_str(), o.connectionType.c_str(), identifier.c_str(),
                     handle);
}

// Reads one register as text: FLOAT32 values with the 7 digits a float carries, other numbers
// with 15.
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
    // For example, 2.5 as FLOAT32 prints "2.5", and the UINT32 serial 480012345 prints all nine
    // digits because %.15g keeps up to 15 significant digits.
    std::snprintf(buf, sizeof buf, reg.type == ZRN_FLOAT32 ? "%.7g" : "%.15g", value);
    *text = buf;
    return code;
}

// A register's value as text, or "?" when it cannot be read.
std::string ReadNamed(int handle, const char* name) {
    Register reg;
    std::string value;
    // The read runs only when the name resolved; either failure collapses to "?", so info still
    // prints when the register is unknown or unreadable.
    if (ResolveRegister(name, &reg) != 0 || ReadRegister(handle, reg, &value) != 0) return "?";
    return value;
}

// In plain mode it prints one "label = value" line. In JSON mode it prints one member without
// braces: strings quoted and escaped, numbers bare, and a trailing comma unless LAST; the caller
// prints the braces.
void PrintValue(const Options& o, const std::string& label, const std::string& value,
                bool isString, bool last) {
    if (!o.json) {
        std::printf("%s = %s\n", label.c_str(), value.c_str());
        return;
    }
    const char* quote = isString ? "\"" : "";
    std::printf("\"%s\":%s%s%s%s", JsonEscape(label).c_str(), quote,
                isString ? JsonEscape(value).c_str() : value.c_str(), quote, last ? "" : ",");
}

// Returns -1 (main then prints the usage) unless an IDENT and at least one register are given. It
// opens once, reads the registers in order, stops at the first failure, and closes the handle on
// every path after a successful open.
int ReadCommand(const Options& o) {
    // zrn read IDENT REG[:TYPE]...
    if (o.args.size() < 3) return -1;
    int handle = 0;
    int code = OpenDevice(o, o.args[1], &handle);
    if (code != 0) return Fail("opening " + o.args[1], code);
    if (o.json) std::printf("{");
    int status = 0;
    for (size_t i = 2; i < o.args.size(); i++) {
        Register reg;
        std::string value;
        code = ResolveRegister(o.args[i], &reg);
        if (code == 0) code = ReadRegister(handle, reg, &value);
        if (code != 0) {
            status = Fail("reading " + o.args[i], code);
            break;
        }
        // LAST is true only for the final argument, so the JSON object gets no comma after its
        // last member.
        PrintValue(o, reg.label, value, reg.type == ZRN_STRING, i + 1 == o.args.size());
    }
    if (o.json) std::printf("}\n");
    ZRN_Close(handle);
    return status;
}

// A malformed argument ends the run with status 2 and a library failure with status 1 (from Fail);
// the status check in the loop condition also stops the loop after the first failed write.
int WriteCommand(const Options& o) {
    // zrn write IDENT REG[:TYPE]=VALUE...
    if (o.args.size() < 3) return -1;
    int handle = 0;
    int code = OpenDevice(o, o.args[1], &handle);
    if (code != 0) return Fail("opening " + o.args[1], code);
    int status = 0;
    for (size_t i = 2; i < o.args.size() && status == 0; i++) {
        const std::string& arg = o.args[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "zrn: expected REG=VALUE, got %s\n", arg.c_str());
            status = 2;
            break;
        }
        Register reg;
        std::string valueText = arg.substr(eq + 1);
        code = ResolveRegister(arg.substr(0, eq), &reg);
        // A STRING register takes the text after '=' unparsed, so it may contain spaces or further
        // '=' signs.
        if (code == 0 && reg.type == ZRN_STRING) {
            code = ZRN_eWriteAddressString(handle, reg.address, valueText.c_str());
        } else if (code == 0) {
            char* end = nullptr;
            double value = std::strtod(valueText.c_str(), &end);
            // The whole value must parse as a number: "1.5" and "1e3" pass, while "1.5V" and an
            // empty value are rejected before anything is written.
            if (valueText.empty() || *end != '\0') {
                std::fprintf(stderr, "zrn: not a number: %s\n", valueText.c_str());
                status = 2;
                break;
            }
            code = ZRN_eWriteAddress(handle, reg.address, reg.type, value);
        }
        if (code != 0) {
            status = Fail("writing " + arg, code);
        } else if (!o.json) {
            std::printf("%s <- %s\n", reg.label.c_str(), valueText.c_str());
        }
    }
    // The JSON summary counts every register argument and is printed only when all of them were
    // written; for example, "write demo A=1 B=2" prints {"written":2}.
    if (o.json && status == 0) std::printf("{\"written\":%zu}\n", o.args.size() - 2);
    ZRN_Close(handle);
    return status;
}

int InfoCommand(const Options& o) {
    // zrn info IDENT: what the device is and how it is connected.
    if (o.args.size() != 2) return -1;
    int handle = 0;
    int code = OpenDevice(o, o.args[1], &handle);
    if (code != 0) return Fail("opening " + o.args[1], code);
    // Each field starts at 0, so the output is well defined even for a field the handle does not
    // use.
    int deviceType = 0, connectionType = 0, serial = 0, ip = 0, port = 0, maxBytes = 0;
    code = ZRN_GetHandleInfo(handle, &deviceType, &connectionType, &serial, &ip, &port,
                             &maxBytes);
    if (code != 0) {
        ZRN_Close(handle);
        // The handle is closed before reporting, because Fail does not know about it.
        return Fail("reading the handle's information", code);
    }
    char ipText[32] = "0.0.0.0";
    // The first octet is taken from the top byte of IP, so 0xC0A80101 prints as 192.168.1.1.
    std::snprintf(ipText, sizeof ipText, "%u.%u.%u.%u", (unsigned(ip) >> 24) & 0xFF,
                  (unsigned(ip) >> 16) & 0xFF, (unsigned(ip) >> 8) & 0xFF, unsigned(ip) & 0xFF);
    // Both go through ReadNamed, so a register the device cannot supply prints as "?" instead of
    // failing the command.
    std::string firmware = ReadNamed(handle, "FIRMWARE_REVISION");
    std::string name = ReadNamed(handle, "UNIT_NAME");
    if (o.json) {
        std::printf(
            "{\"handle\":%d,\"deviceType\":%d,\"connectionType\":%d,\"serialNumber\":%d,"
            "\"ip\":\"%s\",\"port\":%d,\"maxBytesPerPacket\":%d,\"firmware\":\"%s\","
            "\"name\":\"%s\"}\n",
            handle, deviceType, connectionType, serial, ipText, port, maxBytes,
            JsonEscape(firmware).c_str(), JsonEscape(name).c_str());
    } else {
        std::printf(
            "handle %d\ndevice type %d\nconnection type %d\nserial number %d\nip %s\n"
            "port %d\nmax bytes per packet %d\nfirmware %s\nname %s\n",
            handle, deviceType, connectionType, serial, ipText, port, maxBytes,
            firmware.c_str(), name.c_str());
    }
    ZRN_Close(handle);
    return 0;
}

// Accepts KEY alone or KEY VALUE; any other count returns -1 for the usage. A given value is
// written as a string, and the key is then read back, so the output shows what the library now
// holds.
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
    // A numeric read is tried first; if it fails, the key is treated as a string key, read again
    // through the string call, and its value is quoted in JSON.
    bool isString = code != 0;
    if (!isString) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", number);
        value = buf;
    } else {
        char text[ZRN_CONFIG_STRING_SIZE] = "";
        if (ZRN_ReadLibraryConfigStringS(key, text) != 0) return Fail("reading " + o.args[1], code);
        value = text;
    }
    if (o.json) std::printf("{");
    PrintValue(o, o.args[1], value, isString, true);
    if (o.json) std::printf("}\n");
    return 0;
}

int ErrorCommand(const Options& o) {
    // zrn error CODE: the library's text for an error code.
    if (o.args.size() != 2) return -1;
    char text[ZRN_ERROR_STRING_SIZE] = "";
    // atoi turns text that is not a number into 0, so the command still prints the library's text
    // for code 0 and exits 0.
    int code = std::atoi(o.args[1].c_str());
    ZRN_ErrorToString(code, text);
    if (o.json) {
        std::printf("{\"code\":%d,\"text\":\"%s\"}\n", code, JsonEscape(text).c_str());
    } else {
        std::printf("%d: %s\n", code, text);
    }
    return 0;
}

// run returns -1 for a usage error and otherwise the exit status; usage is both the command's help
// line and what main prints when the command is misused.
struct CommandEntry {
    const char* name;
    int (*run)(const Options&);
    const char* usage;
};

// The order of this table is the order of the help text and of the name lookup in main.
const CommandEntry kCommands[] = {
    {"info", InfoCommand, "info IDENT                    what the device is and how it is reached"},
    {"read", ReadCommand, "read IDENT REG[:TYPE]...      read registers by name or address"},
    {"write", WriteCommand, "write IDENT REG[:TYPE]=VALUE... write registers"},
    {"config", ConfigCommand, "config KEY [VALUE]            read or write a configuration key"},
    {"error", ErrorCommand, "error CODE                    explain an error code"},
};

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: zrn [options] COMMAND [ARGS...]\n\n"
                 "IDENT names a device: demo (the software demo device), an IP address\n"
                 "(optionally IP:PORT), a serial number, a device name, or ANY.\n"
                 "REG is a register name (AIN0) or a Modbus address (60028); TYPE is one of\n"
                 "UINT16, UINT32, INT32, FLOAT32, UINT64, STRING.\n\ncommands:\n");
    // The commands' lines come from kCommands, so a new table entry appears in the help with no
    // other change.
    for (const auto& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
    std::fprintf(out,
                 "\noptions:\n"
                 "  -t, --device-type TYPE        K4, K7, K8, ANY (default ANY)\n"
                 "  -c, --connection-type TYPE    USB, ETHERNET, WIFI, TCP, ANY (default ANY)\n"
                 "  --json                        machine-readable output\n"
                 "  -h, --help                    this text\n");
}

// Parses options; returns false (after printing why) on a usage error.
bool ParseArguments(int argc, char** argv, Options* o, bool* help) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // These options consume the following argv entry as their value, even when they appear
        // after the command.
        bool takesValue = a == "-t" || a == "--device-type" || a == "-c" ||
                          a == "--connection-type";
        if (a == "--help" || a == "-h") {
            *help = true;
        } else if (a == "--json") {
            o->json = true;
        } else if (takesValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zrn: %s needs a value\n", a.c_str());
                return false;
            }
            (a[1] == 't' || a == "--device-type" ? o->deviceType : o->connectionType) = argv[++i];
        } else if (a.size() > 1 && a[0] == '-' && o->args.size() < 2) {
            std::fprintf(stderr, "zrn: unknown option %s\n", a.c_str());
            return false;
        } else {
            o->args.push_back(a);
        }
    }
    return true;
}

}  // namespace

// Exit statuses: 0 for success or help, 1 for a library failure reported by Fail, 2 for any usage
// error.
int main(int argc, char** argv) {
    Options o;
    bool help = false;
    if (!ParseArguments(argc, argv, &o, &help)) {
        Usage(stderr);
        return 2;
    }
    if (help) {
        Usage(stdout);
        return 0;
    }
    if (o.args.empty()) {
        Usage(stderr);
        return 2;
    }
    // The command name must match exactly; a run that returns -1 gets only that command's usage
    // line, not the full help.
    for (const auto& c : kCommands) {
        if (o.args[0] != c.name) continue;
        int result = c.run(o);
        if (result < 0) {
            std::fprintf(stderr, "usage: zrn %s\n", c.usage);
            return 2;
        }
        return result;
    }
    std::fprintf(stderr, "zrn: unknown command %s\n", o.args[0].c_str());
    Usage(stderr);
    return 2;
}
