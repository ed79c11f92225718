// zrn list: the devices on USB and the local network, as a table or JSON.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "CorvaneM.h"
#include "Output.h"

namespace zrntool {

namespace {

// The device name: 25 registers of text at 60500.
constexpr int kNameAddress = 60500;
constexpr int kNameRegisters = 25;
// Each register carries two bytes, so every device's name takes 50 bytes of the shared name
// buffer.
constexpr int kNameBytes = 2 * kNameRegisters;

// The -t and -c texts the listing accepts (a number is taken as the code itself).
int ParseCode(const std::string& text, const std::map<std::string, int>& names) {
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* prefix : {"ZRN_DT", "ZRN_CT"})
        if (upper.rfind(prefix, 0) == 0) upper = upper.substr(6);
    auto it = names.find(upper);
    if (it != names.end()) return it->second;
    char* end = nullptr;
    // The number is parsed from the original text: "7" gives 7, while empty text, "x7" or "7x"
    // give -1, which the caller reports as unknown.
    const long value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' ? static_cast<int>(value) : -1;
}

const std::map<std::string, int> kDeviceTypes = {{"ANY", ZRN_dtANY},
                                                 {"K4", ZRN_dtK4},
                                                 {"K7", ZRN_dtK7},
                                                 {"K8", ZRN_dtK8},
                                                 {"KSERIES", ZRN_dtKSERIES}};
// Several names share one code: TCP and NETWORK, and ETHERNET and ETH.
const std::map<std::string, int> kConnectionTypes = {{"ANY", ZRN_ctANY},
                                                     {"USB", ZRN_ctUSB},
                                                     {"TCP", ZRN_ctTCP},
                                                     {"NETWORK", ZRN_ctTCP},
                                                     {"ETHERNET", ZRN_ctETHERNET},
                                                     {"ETH", ZRN_ctETHERNET},
                                                     {"WIFI", ZRN_ctWIFI},
                                                     {"NETWORK_UDP", ZRN_ctNETWORK_UDP},
                                                     {"ETHERNET_UDP", ZRN_ctETHERNET_UDP},
                                                     {"WIFI_UDP", ZRN_ctWIFI_UDP}};

std::string TypeName(int type) {
    // ANY is skipped, so a device is never reported as ANY; a code with no other entry prints as
    // its number, so 9 prints as "9".
    for (const auto& entry : kDeviceTypes)
        if (entry.second == type && entry.first != "ANY") return entry.first;
    return std::to_string(type);
}

// The listing reports 1 USB, 3 Ethernet, 4 WiFi.
std::string LinkName(int link) {
    switch (link) {
        case 1:
            return "USB";
        case 3:
            return "ETHERNET";
        case 4:
            return "WIFI";
        default:
            return std::to_string(link);
    }
}

std::string Dotted(int ip) {
    const unsigned a = static_cast<unsigned>(ip);
    return std::to_string((a >> 24) & 0xFF) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// The longest listing the library would take, from its configuration: attempts times the
// listening window, for Ethernet and WiFi.
double ExpectedSeconds() {
    // The larger of the two products wins rather than their sum: 2 attempts of 1500 ms for
    // Ethernet and 3 of 2000 ms for WiFi give 6.0 s; 0 is returned when neither pair reads.
    double attempts = 1, windowMs = 0, total = 0;
    for (const auto& keys :
         {std::make_pair(ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET, ZRN_LISTALL_TIMEOUT_MS_ETHERNET),
          std::make_pair(ZRN_LISTALL_NUM_ATTEMPTS_WIFI, ZRN_LISTALL_TIMEOUT_MS_WIFI)}) {
        if (ZRN_ReadLibraryConfigS(keys.first, &attempts) == 0 &&
            ZRN_ReadLibraryConfigS(keys.second, &windowMs) == 0 &&
            attempts * windowMs / 1000.0 > total)
            total = attempts * windowMs / 1000.0;
    }
    return total;
}

// A line on standard error while the listing waits: redrawn on a terminal, written once
// otherwise.
class Progress {
  public:
    // The thread is started only in the body, after terminal_, expected_ and done_ are set,
    // because Run reads expected_ and done_.
    Progress() : terminal_(::isatty(STDERR_FILENO) != 0), expected_(ExpectedSeconds()) {
        if (!terminal_) {
            std::fprintf(stderr, "zrn: listing devices (about %.1f s)...\n", expected_);
            return;
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~Progress() {
        // Off a terminal no thread was started, so there is nothing to join.
        if (!terminal_) return;
        done_ = true;
        // The join waits for Run to see done_, which takes at most one 100 ms sleep.
        thread_.join();
        // Sixty spaces between carriage returns blank the progress line before the listing prints.
        std::fprintf(stderr, "\r%60s\r", "");
    }

  private:
    void Run() {
        const auto start = std::chrono::steady_clock::now();
        while (!done_) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\rzrn: listing devices... %.1f s of about %.1f s", elapsed,
                         expected_);
            std::fflush(stderr);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    bool terminal_;
    double expected_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

int ListCommand(const Options& o) {
    // zrn list: every device of the -t and -c kind.
    if (o.args.size() != 1) return -1;
    // Both codes are resolved before any broadcast; an unknown one exits with status 2, naming the
    // device type first when both are wrong.
    const int type = ParseCode(o.deviceType, kDeviceTypes);
    const int link = ParseCode(o.connectionType, kConnectionTypes);
    if (type < 0 || link < 0) {
        std::fprintf(stderr, "zrn: unknown %s '%s'\n", type < 0 ? "device type" : "connection type",
                     (type < 0 ? o.deviceType : o.connectionType).c_str());
        return 2;
    }
    // These are locals because the call takes their addresses; the 1 passed with them matches this
    // single address and register count.
    const int address = kNameAddress, registers = kNameRegisters;
    int found = 0;
    std::vector<int> types(ZRN_LIST_ALL_SIZE), links(ZRN_LIST_ALL_SIZE), serials(ZRN_LIST_ALL_SIZE),
        ips(ZRN_LIST_ALL_SIZE);
    // The arrays are sized to ZRN_LIST_ALL_SIZE, the same limit passed to the call, with 50 name
    // bytes per device.
    std::vector<unsigned char> names(ZRN_LIST_ALL_SIZE * kNameBytes);
    int code;
    {
        // The inner scope destroys Progress as soon as the call returns, so the progress line is
        // gone before the table or a failure is printed.
        Progress progress;
        code = ZRN_ListAllExtended(type, link, 1, &address, &registers, ZRN_LIST_ALL_SIZE, &found,
                                   types.data(), links.data(), serials.data(), ips.data(),
                                   names.data());
    }
    if (code != 0) return Fail("listing devices", code);

    if (o.json)
        std::printf("{\"devices\":[");
    else
        std::printf("%-8s %-10s %-11s %-15s %s\n", "TYPE", "CONNECTION", "SERIAL", "ADDRESS",
                    "NAME");
    for (int i = 0; i < found; ++i) {
        const char* raw =
            reinterpret_cast<const char*>(&names[static_cast<size_t>(i) * kNameBytes]);
        // strnlen stops at the first zero byte or at 50 bytes, so a name that fills all 50 bytes
        // without a terminator stays within device i's slice.
        const std::string name(raw, ::strnlen(raw, kNameBytes));
        // USB entries have no address: "-" in the table and null in JSON.
        const std::string ip = links[i] == 1 ? "-" : Dotted(ips[i]);
        if (o.json) {
            // The temporary quoted ip string lives until printf returns, so its c_str stays valid;
            // a comma goes before every object but the first.
            std::printf(
                "%s{\"deviceType\":%d,\"type\":\"%s\",\"connectionType\":%d,\"connection\":\"%s\","
                "\"serialNumber\":%d,\"ip\":%s,\"name\":\"%s\"}",
                i ? "," : "", types[i], TypeName(types[i]).c_str(), links[i],
                LinkName(links[i]).c_str(), serials[i],
                links[i] == 1 ? "null" : ("\"" + ip + "\"").c_str(), JsonEscape(name).c_str());
        } else {
            std::printf("%-8s %-10s %-11d %-15s %s\n", TypeName(types[i]).c_str(),
                        LinkName(links[i]).c_str(), serials[i], ip.c_str(), name.c_str());
        }
    }
    if (o.json) std::printf("]}\n");
    return 0;
}

const CommandRegistration kList(
    {"list", ListCommand,
     "list                          the devices of the -t and -c kind (broadcasts)", 50});

}  // namespace

}  // namespace zrntool
