// zrn processes and zrn hold: the library instances that share USB devices on this computer,
// and holding a device open so that two terminals can hand it back and forth (with --yield).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Command.h"
#include "CorvaneM.h"
#include "Device.h"
#include "Output.h"

namespace zrntool {

namespace {

int ProcessesCommand(const Options& o) {
    // zrn processes: this computer's coordination table, as this process receives it.
    if (o.args.size() != 1) return -1;
    int infoHandle = 0;
    const char* info = nullptr;
    const int code = Internal_ZRN_GetProcesses(&infoHandle, &info);
    if (code != 0) return Fail("reading the process table", code);
    const std::string text = info;
    ZRN_CleanInfo(infoHandle);
    if (o.json) {
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    // The text is the library's one-line JSON; the tool reads it with plain string searches
    // so that it needs nothing beyond the C interface.
    auto boolean = [&](const char* key) {
        return text.find(std::string("\"") + key + "\":true") != std::string::npos;
    };
    if (!boolean("enabled")) {
        std::printf("process coordination is off (ZRN_RPC_ENABLE)\n");
        return 0;
    }
    if (!boolean("running")) {
        std::printf("process coordination could not start (see the log)\n");
        return 1;
    }
    std::printf("this process: %s\n", boolean("anchor") ? "anchor" : "follower");
    std::printf("%-8s %-12s %s\n", "PID", "HAND-OVER", "NAME");
    // One object per process after "processes"; names are JSON strings (escapes kept
    // simple: a backslash takes the next character as it is).
    const size_t list = text.find("\"processes\":[");
    for (size_t at = text.find('{', list); list != std::string::npos && at != std::string::npos;
         at = text.find('{', at + 1)) {
        const size_t end = text.find('}', at);
        if (end == std::string::npos) break;
        const std::string entry = text.substr(at, end - at);
        auto number = [&](const char* key) {
            const size_t k = entry.find(std::string("\"") + key + "\":");
            return k == std::string::npos
                       ? 0UL
                       : std::strtoul(entry.c_str() + k + std::strlen(key) + 3, nullptr, 10);
        };
        std::string name;
        const size_t k = entry.find("\"processName\":\"");
        for (size_t i = k == std::string::npos ? entry.size() : k + 15;
             i < entry.size() && entry[i] != '"'; ++i) {
            if (entry[i] == '\\' && i + 1 < entry.size()) ++i;
            name += entry[i];
        }
        std::printf("%-8lu %-12lu %s\n", number("processId"), number("mumblePort"), name.c_str());
        at = end;
    }
    return 0;
}

int HoldCommand(const Options& o) {
    // zrn hold IDENT [SECONDS]: opens the device and keeps it, reading its serial number
    // every 200 ms, until it is handed to another process or the seconds (if given) have
    // passed; an interrupt closes it as well (the library's signal handling).
    if (o.args.size() < 2 || o.args.size() > 3) return -1;
    const double seconds = o.args.size() == 3 ? std::atof(o.args[2].c_str()) : 0;
    int handle = 0;
    int code = OpenDevice(o, o.args[1], &handle);
    if (code != 0) return Fail("opening " + o.args[1], code);
    std::printf("holding serial %s as handle %d%s\n", ReadNamed(handle, "SERIAL").c_str(), handle,
                o.yield ? ", yielding to a process that asks" : "");
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        double serial = 0;
        code = ZRN_eReadName(handle, "SERIAL", &serial);
        if (code == ZRNE_DEVICE_YIELDED) {
            std::printf("handed over to another process\n");
            ZRN_Close(handle);
            return 0;
        }
        if (code != 0) {
            ZRN_Close(handle);
            return Fail("reading " + o.args[1], code);
        }
        const double held =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > 0 && held >= seconds) break;
        ::usleep(200 * 1000);
    }
    std::printf("released\n");
    ZRN_Close(handle);
    return 0;
}

const CommandRegistration kProcesses(
    {"processes", ProcessesCommand,
     "processes                     the library instances that share USB devices here", 800});
const CommandRegistration kHold(
    {"hold", HoldCommand,
     "hold IDENT [SECONDS]          keep the device open (with --yield: until another asks)", 130});

}  // namespace

}  // namespace zrntool
