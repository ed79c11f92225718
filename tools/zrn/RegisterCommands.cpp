// zrn read and zrn write: register values by name or address.
#include <cstdio>
#include <cstdlib>

#include "Command.h"
#include "CorvaneM.h"
#include "Device.h"
#include "Output.h"

namespace zrntool {

namespace {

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
        PrintValue(o, reg.label, value, reg.type == ZRN_STRING, i + 1 == o.args.size());
    }
    if (o.json) std::printf("}\n");
    ZRN_Close(handle);
    return status;
}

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
        if (code == 0 && reg.type == ZRN_STRING) {
            code = ZRN_eWriteAddressString(handle, reg.address, valueText.c_str());
        } else if (code == 0) {
            char* end = nullptr;
            double value = std::strtod(valueText.c_str(), &end);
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
    if (o.json && status == 0) std::printf("{\"written\":%zu}\n", o.args.size() - 2);
    ZRN_Close(handle);
    return status;
}

const CommandRegistration kRead({"read", ReadCommand,
                                 "read IDENT REG[:TYPE]...      read registers by name or address",
                                 110});
const CommandRegistration kWrite({"write", WriteCommand,
                                  "write IDENT REG[:TYPE]=VALUE... write registers", 120});

}  // namespace

}  // namespace zrntool
