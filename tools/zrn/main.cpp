// zrn: the command-line tool for ZRN devices and the library's configuration. Built on the
// public C interface only, so it doubles as an example of using it. This file parses the
// options and dispatches; each command family lives in its own file (see Command.h).
#include <cctype>
#include <cstdio>
#include <string>

#include "Command.h"

namespace {

using zrntool::Commands;
using zrntool::Options;

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: zrn [options] COMMAND [ARGS...]\n\n"
                 "IDENT names a device: demo (the software demo device), an IP address\n"
                 "(optionally IP:PORT), a serial number, a device name, or ANY.\n"
                 "REG is a register name (AIN0) or a Modbus address (60028), optionally with\n"
                 ":TYPE, one of UINT16, UINT32, INT32, FLOAT32, UINT64, STRING, BYTE. A BYTE\n"
                 "register reads COUNT bytes with REG:COUNT (default 1) and is written as a\n"
                 "list of bytes, REG=1,2,0xff. All registers of one read or write go to the\n"
                 "device in one request.\n\ncommands:\n");
    for (const auto& c : Commands()) std::fprintf(out, "  %s\n", c.usage);
    std::fprintf(out,
                 "\noptions:\n"
                 "  -t, --device-type TYPE        K4, K7, K8, ANY (default ANY)\n"
                 "  -c, --connection-type TYPE    USB, ETHERNET, WIFI, TCP, ANY (default ANY)\n"
                 "  --json                        machine-readable output\n"
                 "  --yield                       let another process that asks take the device\n"
                 "  -h, --help                    this text\n");
}

// Parses options; returns false (after printing why) on a usage error.
bool ParseArguments(int argc, char** argv, Options* o, bool* help) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool takesValue =
            a == "-t" || a == "--device-type" || a == "-c" || a == "--connection-type";
        if (a == "--help" || a == "-h") {
            *help = true;
        } else if (a == "--json") {
            o->json = true;
        } else if (a == "--yield") {
            o->yield = true;
        } else if (takesValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zrn: %s needs a value\n", a.c_str());
                return false;
            }
            (a[1] == 't' || a == "--device-type" ? o->deviceType : o->connectionType) = argv[++i];
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1])) &&
                   o->args.size() < 2) {
            // (A negative number, such as an error code, is an argument.)
            std::fprintf(stderr, "zrn: unknown option %s\n", a.c_str());
            return false;
        } else {
            o->args.push_back(a);
        }
    }
    return true;
}

}  // namespace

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
    for (const auto& c : Commands()) {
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
