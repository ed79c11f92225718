// The address files against devices on a subnet that only a router reaches (no broadcast gets
// there): the specific-IPs file, the deep search, the remembered addresses of the auto-IPs
// file and the command-line tool, each inside network namespaces of the test's own.
#include <gtest/gtest.h>

#include <json/json.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/TcpTestSupport.h"
#include "support/NetworkLab.h"
#include "support/NetworkNamespace.h"
#include "support/RoutedLab.h"

namespace zrntest {
namespace {

// Shortens the waits of every search, and the listing windows to 250 ms each, so a failing search
// in the lab ends quickly.
void QuickSearch() {
    UseShortTimeouts(500, 300);
    SetConfig(ZRN_LISTALL_TIMEOUT_MS_ETHERNET, 250);
    SetConfig(ZRN_LISTALL_TIMEOUT_MS_WIFI, 250);
}

// An ASSERT here ends only this helper, not the calling test body.
void SetPath(const char* key, const std::string& path, int expected = 0) {
    ASSERT_EQ(ZRN_WriteLibraryConfigStringS(key, path.c_str()), expected) << key << " " << path;
}

// On a parse failure a test failure is recorded and the empty root is returned, so later lookups
// see null values.
Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) << text;
    return root;
}

std::string AutoIPsPath() {
    return LibraryDir() + "zrn_auto_ips.json";
}

// Today as the library writes it (local calendar day).
std::string Today() {
    // localtime_r fills the caller's struct, and the ten characters of "%Y-%m-%d" plus the
    // terminator fit in 16.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The 128 handle slots are the buffer handed to Internal_ZRN_OpenAll.
struct OpenAllRun {
    int code = -1;
    int opened = 0;
    std::vector<int> handles = std::vector<int>(128, 0);
    Json::Value info;
};

OpenAllRun OpenAll(int type, int connection) {
    OpenAllRun run;
    int errors = 0, infoHandle = 0;
    const char* info = nullptr;
    run.code = Internal_ZRN_OpenAll(type, connection, &run.opened, run.handles.data(), &errors,
                                    &infoHandle, &info);
    if (info) run.info = ParseJson(info);
    // The info is released even when no info handle was given back, and that cleanup is expected
    // to succeed too.
    EXPECT_EQ(ZRN_CleanInfo(infoHandle), 0);
    return run;
}

// The recorded error with this code whose message holds `part`.
bool HasError(const Json::Value& info, int code, const std::string& part) {
    // A missing "exceptions" key is a null value, so the loop runs zero times and the result is
    // false.
    for (const Json::Value& e : info["exceptions"])
        if (e["errorCode"].asInt() == code &&
            e["errorMessage"].asString().find(part) != std::string::npos)
            return true;
    return false;
}

// Null output pointers skip every field but the serial.
int SerialOf(int handle) {
    int serial = 0;
    EXPECT_EQ(ZRN_GetHandleInfo(handle, nullptr, nullptr, &serial, nullptr, nullptr, nullptr), 0);
    return serial;
}

TEST(AddressFilesLab, SpecificAddressesReachADeviceBehindARouter) {
    ZRN_RUN_ISOLATED([] {
        // A single K7 at host 10 on the routed subnet, which a broadcast never reaches.
        RoutedLab lab({{"K7", "ethernet", 0, 10, {}}});
        QuickSearch();
        const auto& far = lab.At(RoutedLab::FarAddress(10));
        const std::string serial = std::to_string(far.serial);
        int handle = 0;
        // The broadcast does not get there.
        EXPECT_NE(ZRN_OpenS("ANY", "ANY", serial.c_str(), &handle), 0);

        // Four kinds of line are written: one that is not an address, a comment, a blank line, and
        // the far address padded with spaces. The checks below show that the padded address is
        // accepted, the bad line is reported with its spaces removed, and the file as a whole
        // counts as a parsing error.
        const std::string file = WriteLibraryFile(
            "specific.config", "not an address\n// the far lab\n\n " + far.address + " \n");
        SetPath(ZRN_SPECIFIC_IPS_FILE, file);
        int infoHandle = 0;
        const char* info = nullptr;
        ASSERT_EQ(ZRN_GetSpecificIPsInfo(&infoHandle, &info), ZRNE_CONFIG_PARSING_ERROR);
        const Json::Value status = ParseJson(info);
        EXPECT_EQ(status["IPs"][0].asString(), far.address);
        EXPECT_EQ(status["invalidIPs"][0].asString(), "notanaddress");
        EXPECT_EQ(ZRN_CleanInfo(infoHandle), 0);

        // The specific-IPs file alone brings the far device into the listing, with its address
        // reported in host order.
        int found = 0;
        std::array<int, ZRN_LIST_ALL_SIZE> types{}, connections{}, serials{}, ips{};
        ASSERT_EQ(ZRN_ListAll(ZRN_dtANY, ZRN_ctANY, &found, types.data(), connections.data(),
                              serials.data(), ips.data()),
                  0);
        ASSERT_EQ(found, 1);
        EXPECT_EQ(serials[0], static_cast<int>(far.serial));
        EXPECT_EQ(ips[0], NetworkLab::HostOrder(far.address));

        // Opening by serial now succeeds through the same file, and reading 60028 as UINT32 gives
        // back the serial.
        ASSERT_EQ(ZRN_OpenS("ANY", "ANY", serial.c_str(), &handle), 0);
        double read = 0;
        ASSERT_EQ(ZRN_eReadAddress(handle, 60028, ZRN_UINT32, &read), 0);
        EXPECT_EQ(static_cast<uint32_t>(read), far.serial);

        // Remembered in the auto-IPs file, in its form.
        const Json::Value remembered = ParseJson(ReadFile(AutoIPsPath()));
        // One successful open is recorded as one entry, with port 502, the device type, an empty
        // list of failure days and a lastKnownDevice of five fields.
        ASSERT_EQ(remembered["autoIPs"].size(), 1u) << remembered;
        const Json::Value& entry = remembered["autoIPs"][0];
        EXPECT_EQ(entry["ip"].asString(), far.address);
        EXPECT_EQ(entry["port"].asInt(), 502);
        EXPECT_EQ(entry["deviceType"].asInt(), ZRN_dtK7);
        EXPECT_TRUE(entry["errorDaysSinceSuccess"].isArray() &&
                    entry["errorDaysSinceSuccess"].empty());
        const Json::Value& device = entry["lastKnownDevice"];
        EXPECT_EQ(device.size(), 5u) << device;
        EXPECT_EQ(device["serialNumber"].asUInt(), far.serial);
        EXPECT_EQ(device["zrnConnectionType"].asInt(), ZRN_ctETHERNET);

        // The tool reads the same default files as the library: nothing to configure.
        ASSERT_EQ(std::remove(AutoIPsPath().c_str()), 0);
        // Files are written under the default names, with an empty startup config, so the tool
        // finds the far address without any setting.
        WriteLibraryFile("zrn_startup_configs.json", "{\"ZRN_CONFIG_VALUES\": []}");
        WriteLibraryFile("zrn_specific_ips.config", far.address + "\n");
        std::string listed;
        // The tool's stderr is discarded, and a pclose result of 0 means it exited with status 0.
        FILE* pipe = ::popen((std::string(ZRN_TOOL_EXECUTABLE) + " list 2>/dev/null").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) listed += line;
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_NE(listed.find(serial), std::string::npos) << listed;
    });
}

// Waits (bounded) until the log holds `marker`, then returns the log.
std::string LogUpTo(const std::string& marker) {
    // The marker is logged at user level, then the log file is read every 50 ms for at most 200
    // tries (10 s). If the marker never appears, the last read is returned and the caller's check
    // fails.
    EXPECT_EQ(ZRN_Log(ZRN_USER, marker.c_str()), 0);
    std::string log;
    for (int i = 0; i < 200; ++i) {
        log = ReadFile(LogPath());
        if (log.find(marker) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return log;
}

TEST(AddressFilesLab, DeepSearchRunsOnlyAfterASearchBySerialOrNameFailed) {
    ZRN_RUN_ISOLATED([] {
        // A K4 on a directly reachable subnet for the broadcast case, and a K7 behind the router
        // that only the deep search can reach.
        NetworkLab near(1, {{"K4", "ethernet", 0, 20, {}}});
        RoutedLab lab({{"K7", "ethernet", 0, 10, {}}});
        QuickSearch();
        LogEverything();
        SetConfig(ZRN_AUTO_IPS, 0);  // only the deep search can reach the far device
        const auto& far = lab.At(RoutedLab::FarAddress(10));
        const auto& k4 = near.At(NetworkLab::Address(0, 20));
        // The range line spans five addresses, matching the five IPs expected below, while the
        // file as a whole still reports a parsing error.
        SetPath(ZRN_DEEP_SEARCH_FILE,
                WriteLibraryFile("deep.config", "10.78.2.8-12 // far lab\n10.78.2.7\n"));
        int infoHandle = 0;
        const char* info = nullptr;
        EXPECT_EQ(ZRN_GetDeepSearchInfo(&infoHandle, &info), ZRNE_CONFIG_PARSING_ERROR);
        EXPECT_EQ(ParseJson(info)["IPs"].size(), 5u);
        EXPECT_EQ(ZRN_CleanInfo(infoHandle), 0);

        int handle = 0;
        // Found by broadcast: no deep search. Identifier ANY: never a deep search.
        ASSERT_EQ(ZRN_OpenS("ANY", "ANY", std::to_string(k4.serial).c_str(), &handle), 0);
        EXPECT_NE(ZRN_OpenS("K8", "ANY", "ANY", &handle), 0);
        // The marker bounds the log, so any deep_search_ip before it would come from the two opens
        // above.
        const std::string before = LogUpTo("marker: ordinary searches done");
        EXPECT_EQ(before.find("deep_search_ip"), std::string::npos);

        // With auto IPs off and no specific IPs, this open by serial can only succeed through the
        // deep search.
        ASSERT_EQ(ZRN_OpenS("ANY", "ANY", std::to_string(far.serial).c_str(), &handle), 0);
        EXPECT_EQ(SerialOf(handle), static_cast<int>(far.serial));
        // Closing everything makes the open by name search again instead of reusing the handle.
        ASSERT_EQ(ZRN_CloseAll(), 0);
        const std::string name = "ZRNSIM-K7-" + std::to_string(far.serial);
        ASSERT_EQ(ZRN_OpenS("K7", "ETHERNET", name.c_str(), &handle), 0);
        EXPECT_EQ(SerialOf(handle), static_cast<int>(far.serial));
        const std::string after = LogUpTo("marker: deep searches done");
        // The search starts at the length of the earlier log, so only lines written after the
        // first marker count. This relies on the log only growing.
        EXPECT_NE(after.find("deep_search_ip", before.size()), std::string::npos);
    });
}

TEST(AddressFilesLab, RememberedAddressesAreTriedExpiredAndSurviveBadFiles) {
    ZRN_RUN_ISOLATED([] {
        RoutedLab lab({{"K7", "ethernet", 0, 10, {}}});
        QuickSearch();
        const auto& far = lab.At(RoutedLab::FarAddress(10));

        // No file yet: reported, and the save creates it.
        OpenAllRun run = OpenAll(ZRN_dtK7, ZRN_ctANY);
        EXPECT_EQ(run.opened, 0);
        EXPECT_TRUE(HasError(run.info, ZRNE_AUTO_IPS_FILE_NOT_FOUND,
                             "Error while loading state in preparation to save auto IPs file"))
            << run.info;
        EXPECT_TRUE(ParseJson(ReadFile(AutoIPsPath()))["autoIPs"].isArray());

        // Cut off in the middle of a write: reported, the search goes on, the file is rewritten.
        WriteLibraryFile("zrn_auto_ips.json", "{\"autoIPs\": [{\"ip\": \"10.78.2.10\", \"po");
        run = OpenAll(ZRN_dtK7, ZRN_ctANY);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(HasError(run.info, ZRNE_AUTO_IPS_FILE_INVALID,
                             "Error while loading state from file to retrieve auto IPs"))
            << run.info;
        EXPECT_TRUE(ParseJson(ReadFile(AutoIPsPath()))["autoIPs"].isArray());

        // Remembered: the far device after ten failed days, a dead address on its eleventh, a
        // dead address on its third, and a port the file cannot hold.
        auto days = [](int count) {
            std::string list;
            for (int d = 1; d <= count; ++d)
                list += std::string(list.empty() ? "" : ", ") + "\"2020-01-" + (d < 10 ? "0" : "") +
                        std::to_string(d) + "\"";
            return "[" + list + "]";
        };
        // Builds one autoIPs object with device type 7 and the given failure-day list.
        auto entry = [](const std::string& ip, int port, const std::string& dayList) {
            return "{\"ip\": \"" + ip + "\", \"port\": " + std::to_string(port) +
                   ", \"deviceType\": 7, \"errorDaysSinceSuccess\": " + dayList + "}";
        };
        WriteLibraryFile("zrn_auto_ips.json", "{\"autoIPs\": [" +
                                                  entry(far.address, 502, days(10)) + ", " +
                                                  entry("10.78.2.99", 502, days(10)) + ", " +
                                                  entry("10.78.2.98", 502, days(2)) + ", " +
                                                  entry("10.78.2.97", 503, "[]") + "]}");
        run = OpenAll(ZRN_dtK7, ZRN_ctANY);
        // Only the far device answers, so exactly one handle is opened, and it carries the far
        // serial.
        ASSERT_EQ(run.opened, 1) << run.info;
        EXPECT_EQ(SerialOf(run.handles[0]), static_cast<int>(far.serial));
        // The entry with port 503 is rejected with its port in the message.
        EXPECT_TRUE(
            HasError(run.info, ZRNE_AUTO_IPS_FILE_INVALID, "Invalid / unrecognized port: 503"));
        // The info lists the far address as type auto_ip with its ten failure days as they were
        // before this success.
        bool listed = false;
        for (const Json::Value& special : run.info["specificIPs"])
            listed = listed || (special["ip"].asString() == far.address &&
                                special["type"].asString() == "auto_ip" &&
                                special["errorDaysSinceSuccess"].size() == 10u);
        EXPECT_TRUE(listed) << run.info;

        // Two entries are saved. The far device's success clears its failure days and stores its
        // serial. The dead address that had two days gains today as its third. The one with ten
        // days reaches eleven and is dropped, and the port-503 entry is not written back.
        const Json::Value saved = ParseJson(ReadFile(AutoIPsPath()))["autoIPs"];
        ASSERT_EQ(saved.size(), 2u) << saved;
        EXPECT_EQ(saved[0]["ip"].asString(), far.address);
        EXPECT_TRUE(saved[0]["errorDaysSinceSuccess"].empty());
        EXPECT_EQ(saved[0]["lastKnownDevice"]["serialNumber"].asUInt(), far.serial);
        EXPECT_EQ(saved[1]["ip"].asString(), "10.78.2.98");
        ASSERT_EQ(saved[1]["errorDaysSinceSuccess"].size(), 3u);
        EXPECT_EQ(saved[1]["errorDaysSinceSuccess"][2].asString(), Today());

        // The next search, in a fresh process with the remembered file only, finds the device.
        ASSERT_EQ(ZRN_CloseAll(), 0);
        // A separate process with no file settings of its own must find the device by serial from
        // the remembered file only, and a zero exit status shows it did.
        const std::string command = std::string(ZRN_TOOL_EXECUTABLE) + " info " +
                                    std::to_string(far.serial) + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    });
}

}  // namespace
}  // namespace zrntest
