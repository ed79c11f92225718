// zrn: the command-line tool for ZRN devices and the library's configuration. Built on the
// public C interface only, so it is also an example of using it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CorvaneM.h"

namespace {

struct Options {
    bool json = false;
    std::vector<std::string> args;  // command and its arguments
};

using Command = int (*)(const Options&);

// Prints a failure with its code, and its name once the error texts are available.
int Fail(const char* what, int code) {
    std::fprintf(stderr, "zrn: %s failed: error %d\n", what, code);
    return 1;
}

int ConfigCommand(const Options& o) {
    // zrn config KEY          read a number-valued key (or a string-valued one)
    // zrn config KEY VALUE    write it (symbolic values, "default" and paths are accepted)
    if (o.args.size() < 2 || o.args.size() > 3) return -1;
    const char* key = o.args[1].c_str();
    if (o.args.size() == 3) {
        int code = ZRN_WriteLibraryConfigStringS(key, o.args[2].c_str());
        if (code != 0) return Fail("writing the key", code);
    }
    double value = 0;
    int code = ZRN_ReadLibraryConfigS(key, &value);
    if (code == 0) {
        if (o.json) {
            std::printf("{\"key\":\"%s\",\"value\":%.15g}\n", key, value);
        } else {
            std::printf("%s = %.15g\n", key, value);
        }
        return 0;
    }
    char text[ZRN_CONFIG_STRING_SIZE] = "";
    int stringCode = ZRN_ReadLibraryConfigStringS(key, text);
    if (stringCode != 0) return Fail("reading the key", code);
    if (o.json) {
        std::printf("{\"key\":\"%s\",\"value\":\"%s\"}\n", key, text);
    } else {
        std::printf("%s = %s\n", key, text);
    }
    return 0;
}

int LogCommand(const Options& o) {
    // zrn log LEVEL TEXT: adds one entry to the library's log.
    if (o.args.size() != 3) return -1;
    int status = ZRN_Log(std::atoi(o.args[1].c_str()), o.args[2].c_str());
    std::printf("log status %d\n", status);
    return 0;
}

struct CommandEntry {
    const char* name;
    Command run;
    const char* usage;
};

const CommandEntry kCommands[] = {
    {"config", ConfigCommand, "config KEY [VALUE]      read or write a configuration key"},
    {"log", LogCommand, "log LEVEL TEXT          add an entry to the library's log"},
};

void Usage(FILE* out) {
    std::fprintf(out, "usage: zrn [--json] COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
    std::fprintf(out, "\noptions:\n  --json   machine-readable output\n  --help   this text\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (a == "--json") {
            o.json = true;
        } else if (a.size() > 1 && a[0] == '-' && o.args.empty()) {
            std::fprintf(stderr, "zrn: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        } else {
            o.args.push_back(a);
        }
    }
    if (o.args.empty()) {
        Usage(stderr);
        return 2;
    }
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
