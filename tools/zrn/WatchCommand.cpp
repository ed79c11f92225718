// zrn watch: reads registers once per interval and keeps going when the device's link drops,
// saying when it was lost and when it came back (the library restores it on the same handle).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "CorvaneM.h"
#include "Device.h"
#include "Output.h"

namespace zrntool {

namespace {

struct WatchOptions {
    std::vector<std::string> registers;
    long intervalMs = 1000;
    long count = 0;  // reads to make; 0: until interrupted
};

// A whole non-negative number, or -1.
long ParseCount(const std::string& text) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0) return -1;
    return value;
}

// The registers and the trailing options; false on a usage error.
bool ParseWatchArguments(const Options& o, WatchOptions* w) {
    for (size_t i = 2; i < o.args.size(); i++) {
        const std::string& a = o.args[i];
        if (a == "--interval" || a == "--count") {
            const long value = i + 1 < o.args.size() ? ParseCount(o.args[++i]) : -1;
            if (value < 0 || (a == "--interval" && value == 0)) return false;
            (a == "--interval" ? w->intervalMs : w->count) = value;
        } else {
            w->registers.push_back(a);
        }
    }
    return !w->registers.empty();
}

std::string Clock() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const long ms =
        static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", utc.tm_hour, utc.tm_min, utc.tm_sec,
                  ms);
    return text;
}

std::string ErrorText(int code) {
    char text[ZRN_ERROR_STRING_SIZE] = "";
    ZRN_ErrorToString(code, text);
    return text;
}

// One read of every register; the first failure's code, or 0.
int ReadAll(int handle, const std::vector<Register>& registers, std::vector<std::string>* values) {
    values->assign(registers.size(), "");
    for (size_t i = 0; i < registers.size(); i++) {
        const int code = ReadRegister(handle, registers[i], &(*values)[i]);
        if (code != 0) return code;
    }
    return 0;
}

void PrintValues(const Options& o, const std::vector<Register>& registers,
                 const std::vector<std::string>& values) {
    const std::string time = Clock();
    if (o.json) {
        std::printf("{\"time\":\"%s\",\"values\":{", time.c_str());
        for (size_t i = 0; i < registers.size(); i++)
            PrintValue(o, registers[i].label, values[i], registers[i].type == ZRN_STRING,
                       i + 1 == registers.size());
        std::printf("}}\n");
        return;
    }
    std::printf("%s", time.c_str());
    for (size_t i = 0; i < registers.size(); i++)
        std::printf(" %s=%s", registers[i].label.c_str(), values[i].c_str());
    std::printf("\n");
}

void PrintLinkChange(const Options& o, bool lost, int code) {
    const std::string time = Clock();
    if (o.json && lost) {
        std::printf("{\"time\":\"%s\",\"link\":\"lost\",\"error\":%d,\"text\":\"%s\"}\n",
                    time.c_str(), code, JsonEscape(ErrorText(code)).c_str());
    } else if (o.json) {
        std::printf("{\"time\":\"%s\",\"link\":\"restored\"}\n", time.c_str());
    } else if (lost) {
        std::printf("%s link lost: error %d (%s)\n", time.c_str(), code, ErrorText(code).c_str());
    } else {
        std::printf("%s link restored\n", time.c_str());
    }
}

int WatchCommand(const Options& o) {
    // zrn watch IDENT REG... [--interval MS] [--count N]
    WatchOptions w;
    if (o.args.size() < 3 || !ParseWatchArguments(o, &w)) return -1;
    std::vector<Register> registers(w.registers.size());
    for (size_t i = 0; i < w.registers.size(); i++) {
        const int code = ResolveRegister(w.registers[i], &registers[i]);
        if (code != 0) return Fail("resolving " + w.registers[i], code);
    }
    int handle = 0;
    int code = OpenDevice(o, o.args[1], &handle);
    if (code != 0) return Fail("opening " + o.args[1], code);

    // Reads at fixed points in time, so a slow failing read does not shift the ones after it.
    const auto interval = std::chrono::milliseconds(w.intervalMs);
    auto next = std::chrono::steady_clock::now();
    bool linkUp = true;
    int last = 0;
    for (long n = 0; w.count == 0 || n < w.count; n++) {
        std::vector<std::string> values;
        last = ReadAll(handle, registers, &values);
        if ((last != 0) == linkUp) {
            linkUp = !linkUp;
            PrintLinkChange(o, !linkUp, last);
        }
        if (last == 0) PrintValues(o, registers, values);
        std::fflush(stdout);
        next += interval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;  // a read outlasted its interval: carry on from here
        if (w.count == 0 || n + 1 < w.count) std::this_thread::sleep_until(next);
    }
    ZRN_Close(handle);
    return last == 0 ? 0 : 1;
}

const CommandRegistration kWatch(
    {"watch", WatchCommand,
     "watch IDENT REG... [--interval MS] [--count N]\n"
     "                                read every MS ms (1000), through link losses",
     140});

}  // namespace

}  // namespace zrntool
