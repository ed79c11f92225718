// The address files: the two user files' line rules and status reports, and the auto-IPs
// file's reading, merging and expiry of failed days.
#include <gtest/gtest.h>

#include <json/json.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/AddressFileParsers.h"
#include "core/NetworkStateManager.h"
#include "core/RequestResults.h"
#include "support/TestLibraryDir.h"

namespace zrntest {
namespace {

using Strings = std::vector<std::string>;
using boost::gregorian::date;

Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) << text;
    return root;
}

Strings Texts(const Json::Value& array) {
    Strings out;
    for (const Json::Value& v : array) out.push_back(v.asString());
    return out;
}

int32_t IP(const char* text) {
    return static_cast<int32_t>(DeviceUtilities::ConvertPresentationToIP(text));
}

// Table test of both line parsers: each case names the parser, the file text, and the exact
// addresses and invalid entries expected, in file order.
TEST(AddressFiles, LineRulesOfBothFiles) {
    // The 300-character line must be longer than AddressFileParsers::kMaxLineLength. The parser
    // reports such a line cut to that length with "..." appended, which is the text overlongShown
    // rebuilds.
    const std::string overlong(300, '1');
    const std::string overlongShown = std::string(AddressFileParsers::kMaxLineLength, '1') + "...";
    // deep selects ParseDeepSearchText instead of ParseSpecificIPsText. addresses and invalid must
    // equal the two AddressFileContent vectors exactly, order and duplicates included.
    struct Case {
        bool deep;
        std::string text;
        Strings addresses;
        Strings invalid;
    };
    // In a specific-IPs file, white space is removed first, so a trailing "// lab" joins the
    // address and makes it invalid. Duplicates are kept, and a line with an embedded NUL is
    // reported whole. In a deep-search file a single address is invalid, a reversed range such as
    // 9-1 gives nothing and no error, and range numbers above 255 are listed one per entry when
    // few. A huge range collapses its out-of-range part into one entry.
    const Case cases[] = {
        // Specific IPs: white space anywhere is removed; short and comment lines skipped.
        {false, " 10.0.0.1 \t\r\n", {"10.0.0.1"}, {}},
        {false, "1 0.0.\v0.2\f", {"10.0.0.2"}, {}},
        {false, "10.0.0.1 // lab", {}, {"10.0.0.1//lab"}},
        {false, "ab\n// 10.0.0.3\n\n   \n", {}, {}},
        {false, "10.0.0.1\n10.0.0.1\n", {"10.0.0.1", "10.0.0.1"}, {}},
        {false,
         "10.0.0.256\n010.0.0.1\n10.0.0\n::1\nhost.example\n1.2.3.4.5",
         {},
         {"10.0.0.256", "010.0.0.1", "10.0.0", "::1", "host.example", "1.2.3.4.5"}},
        {false, "10.0.0.1-3", {}, {"10.0.0.1-3"}},
        {false, overlong + "\n10.0.0.4", {"10.0.0.4"}, {overlongShown}},
        {false, std::string("10.0.0.5\0x", 10) + "\n", {}, {std::string("10.0.0.5\0x", 10)}},
        {false, "10.0.0.6", {"10.0.0.6"}, {}},  // no final line feed
        // Deep search: ranges with inline comments.
        {true, "10.0.0.1-3", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {}},
        {true, "10.0.0.1-3 // lab", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {}},
        {true, "10.0.0.5", {}, {"10.0.0.5"}},
        {true,
         "10.0.0.250-260",
         {"10.0.0.250", "10.0.0.251", "10.0.0.252", "10.0.0.253", "10.0.0.254", "10.0.0.255"},
         {"10.0.0.256", "10.0.0.257", "10.0.0.258", "10.0.0.259", "10.0.0.260"}},
        {true, "10.0.0.9-1", {}, {}},
        {true, "10.0.0.a-3", {}, {"10.0.0.a-3"}},
        {true,
         "10.0.0.1-3-5\n10.0.0.-3\n10.0.0.1-\n1.2.3.4.5-6",
         {},
         {"10.0.0.1-3-5", "10.0.0.-3", "10.0.0.1-", "1.2.3.4.5-6"}},
        {true, "10.0.0.+7-7", {"10.0.0.7"}, {}},
        {true, "10.0.0.-1-2", {}, {"10.0.0.-1-2"}},  // three parts at "-"
        {true, "10.0.x.1-2 // c", {}, {"10.0.x.1", "10.0.x.2"}},
        {true, "10.0.0.1-99999999999999999999", {}, {"10.0.0.1-99999999999999999999"}},
        // A huge range: the numbers outside 0..255 are one entry per side.
        {true, "10.0.0.254-4000000000", {"10.0.0.254", "10.0.0.255"}, {"10.0.0.256-4000000000"}},
        {true, "// 10.0.0.1-3\n" + overlong, {}, {overlongShown}},
        {true, "10.0.0.8-8 //" + overlong, {"10.0.0.8"}, {}},
    };
    // A fresh AddressFileContent per case keeps entries of earlier cases out of the comparison,
    // and the case text is printed with any mismatch.
    for (const Case& c : cases) {
        AddressFileContent content;
        if (c.deep)
            AddressFileParsers::ParseDeepSearchText(c.text, &content);
        else
            AddressFileParsers::ParseSpecificIPsText(c.text, &content);
        EXPECT_EQ(content.addresses, c.addresses) << c.text;
        EXPECT_EQ(content.invalid, c.invalid) << c.text;
    }
}

// code starts at -1 so that a report the getter never filled cannot be mistaken for success, which
// is 0.
struct Report {
    int code = -1;
    Json::Value root;
};

// Calls one of the ZRN info getters, parses its text, then releases the handle with ZRN_CleanInfo.
// The text is parsed before that release. A null text is recorded as a failure and leaves root
// null.
Report Status(int (*get)(int*, const char**)) {
    Report r;
    int handle = 0;
    const char* text = nullptr;
    r.code = get(&handle, &text);
    EXPECT_NE(text, nullptr);
    if (text) r.root = ParseJson(text);
    EXPECT_EQ(ZRN_CleanInfo(handle), 0);
    return r;
}

// The steps run in order against shared library state: each ZRN_WriteLibraryConfigStringS replaces
// what the following Status call reports. The sequence covers never loaded, the missing default
// file, a partly invalid deep-search file, unreadable and absent paths, and null output pointers.
TEST(AddressFiles, LoadsAndReportsThroughTheInterface) {
    // Never loaded (no start-up file): reads as not opened.
    Report r = Status(ZRN_GetSpecificIPsInfo);
    EXPECT_EQ(r.code, ZRNE_CONFIG_FILE_NOT_FOUND);

    // The missing default file: 1289, left behind empty, then loads cleanly.
    const std::string defaultPath = LibraryDir() + "zrn_specific_ips.config";
    // "default" selects zrn_specific_ips.config in the library directory. It is missing, so the
    // write fails with ZRNE_CONFIG_FILE_NOT_FOUND, yet the file is created empty, as the stat
    // below confirms.
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_SPECIFIC_IPS_FILE, "default"),
              ZRNE_CONFIG_FILE_NOT_FOUND);
    r = Status(ZRN_GetSpecificIPsInfo);
    EXPECT_EQ(r.code, ZRNE_CONFIG_FILE_NOT_FOUND);
    EXPECT_EQ(r.root["message"].asString(), "Failed to open file");
    EXPECT_EQ(r.root["filePath"].asString(), defaultPath);
    struct stat info {};
    EXPECT_EQ(::stat(defaultPath.c_str(), &info), 0);
    // Now that the empty default file exists, an empty value loads with code 0 and an empty IPs
    // array.
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_SPECIFIC_IPS_FILE, ""), 0);
    r = Status(ZRN_GetSpecificIPsInfo);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.root["message"].asString(), "Success");
    EXPECT_TRUE(r.root["IPs"].isArray() && r.root["IPs"].empty());

    // One invalid line: 1290, the line named, the valid ones kept.
    const std::string deep = WriteLibraryFile("deep.config", "10.1.2.3-4\n10.1.2.9 // single\n");
    // The write itself returns 0 while the report carries ZRNE_CONFIG_PARSING_ERROR. The range
    // expands to two addresses, and the single address, which deep search does not accept, is
    // listed with its spaces removed.
    EXPECT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_DEEP_SEARCH_FILE, deep.c_str()), 0);
    r = Status(ZRN_GetDeepSearchInfo);
    EXPECT_EQ(r.code, ZRNE_CONFIG_PARSING_ERROR);
    EXPECT_EQ(r.root["errorCode"].asInt(), ZRNE_CONFIG_PARSING_ERROR);
    EXPECT_EQ(Texts(r.root["IPs"]), (Strings{"10.1.2.3", "10.1.2.4"}));
    EXPECT_EQ(Texts(r.root["invalidIPs"]), (Strings{"10.1.2.9//single"}));
    EXPECT_EQ(r.root["message"].asString(), "Success, but there were invalid addresses");
    EXPECT_EQ(r.root["filePath"].asString(), deep);

    // A file that opens but cannot be read (a directory), and one that does not exist.
    for (const std::string& path : {LibraryDir(), LibraryDir() + "absent.config"}) {
        EXPECT_EQ(ZRN_WriteLibraryConfigStringS(ZRN_DEEP_SEARCH_FILE, path.c_str()),
                  ZRNE_CONFIG_FILE_NOT_FOUND);
        r = Status(ZRN_GetDeepSearchInfo);
        EXPECT_EQ(r.code, ZRNE_CONFIG_FILE_NOT_FOUND) << path;
        EXPECT_TRUE(r.root["IPs"].empty());
    }
    EXPECT_EQ(::stat((LibraryDir() + "absent.config").c_str(), &info), -1);  // only defaults

    int handle = 0;
    const char* text = nullptr;
    // A null handle or a null text pointer is rejected with ZRNE_NULL_POINTER.
    EXPECT_EQ(ZRN_GetSpecificIPsInfo(nullptr, &text), ZRNE_NULL_POINTER);
    EXPECT_EQ(ZRN_GetDeepSearchInfo(&handle, nullptr), ZRNE_NULL_POINTER);
}

// Returns the errorCode of each recorded error in recording order, so tests can compare the whole
// failure sequence.
std::vector<int> Codes(const RequestResults& results) {
    std::vector<int> codes;
    for (const Json::Value& e : results.GetErrors()) codes.push_back(e["errorCode"].asInt());
    return codes;
}

// Joins every errorMessage, one per line, so a test can search for a fragment. An empty fragment
// is found in any result, including one with no errors.
std::string Messages(const RequestResults& results) {
    std::string all;
    for (const Json::Value& e : results.GetErrors()) all += e["errorMessage"].asString() + "\n";
    return all;
}

// Each case parses one autoIPs document with ParseJsonAutoIPs. It checks how many entries survive,
// the error codes in order and a message fragment. A bad entry is skipped with its own error while
// valid neighbours are kept.
TEST(AddressFiles, AutoIPsEntriesAreReadOrSkippedOneByOne) {
    // The reference valid entry: port 502, deviceType 7, one failed day and a lastKnownDevice. Its
    // parsed fields are checked after the table.
    const std::string good = R"({"ip": "10.0.0.1", "port": 502, "deviceType": 7,
        "errorDaysSinceSuccess": ["2024-03-09"], "lastKnownDevice": {"serialNumber": 5}})";
    struct Case {
        std::string file;
        std::size_t entries;
        std::vector<int> codes;
        std::string message;  // part of the recorded messages
    };
    // Expected outcomes: port 503 is rejected, a missing deviceType is a missing parameter,
    // deviceType 5 gives ZRNE_INVALID_DEVICE_TYPE, and "::1" or a numeric ip gives
    // ZRNE_UNPARSABLE_IDENTIFIER. One bad day, such as month 13, an overlong field, 29 February
    // 2023 or trailing text, drops its whole entry. Single-digit parts and "/" or "." separators
    // are accepted. Each non-object array element gives one error. A root without an autoIPs array
    // gives one error.
    const Case cases[] = {
        {"{\"autoIPs\": [" + good + "]}", 1, {}, ""},
        {R"({"autoIPs": [{"ip": "10.0.0.2", "port": 503, "deviceType": 7}, )" + good + "]}",
         1,
         {ZRNE_AUTO_IPS_FILE_INVALID},
         "Invalid / unrecognized port: 503"},
        {R"({"autoIPs": [{"ip": "10.0.0.2", "port": 502}]})",
         0,
         {ZRNE_AUTO_IPS_FILE_INVALID},
         "did not have an expected param"},
        {R"({"autoIPs": [{"ip": "10.0.0.2", "port": 502, "deviceType": 5}]})",
         0,
         {ZRNE_INVALID_DEVICE_TYPE},
         "Error while parsing auto IPs"},
        {R"({"autoIPs": [{"ip": "::1", "port": 502, "deviceType": 7}]})",
         0,
         {ZRNE_UNPARSABLE_IDENTIFIER},
         "Error while parsing auto IPs"},
        {R"({"autoIPs": [{"ip": 7, "port": 502, "deviceType": 7}]})",
         0,
         {ZRNE_UNPARSABLE_IDENTIFIER},
         ""},
        {R"({"autoIPs": [{"ip": "10.0.0.2", "port": 502, "deviceType": 7,
             "errorDaysSinceSuccess": ["2024-13-40"]}]})",
         0,
         {ZRNE_AUTO_IPS_FILE_INVALID},
         "Out of range error"},
        // A byte above 127 ahead of five digits overflowed the date library's reader (undefined
        // behaviour, fatal under the sanitizers).
        {R"({"autoIPs": [{"ip": "10.0.0.2", "port": 502, "deviceType": 7,
             "errorDaysSinceSuccess": ["\u00ff20204-03-09"]},
            {"ip": "10.0.0.5", "port": 502, "deviceType": 7,
             "errorDaysSinceSuccess": ["2024-03-99999999999"]},
            {"ip": "10.0.0.3", "port": 502, "deviceType": 7,
             "errorDaysSinceSuccess": ["2023-02-29"]},
            {"ip": "10.0.0.4", "port": 502, "deviceType": 7,
             "errorDaysSinceSuccess": ["2024-03-09x"]}]})",
         0,
         {ZRNE_AUTO_IPS_FILE_INVALID, ZRNE_AUTO_IPS_FILE_INVALID, ZRNE_AUTO_IPS_FILE_INVALID,
          ZRNE_AUTO_IPS_FILE_INVALID},
         "Out of range error"},
        {R"({"autoIPs": [{"ip": "10.0.0.2", "port": 502, "deviceType": 7,
             "errorDaysSinceSuccess": ["2024-3-9", "2024/03/10", "2024.03.11", "2024-02-29"]}]})",
         1,
         {},
         ""},
        {R"({"autoIPs": [{"ip": "10.0.0.2", "port": 502, "deviceType": 7,
             "errorDaysSinceSuccess": [3]}, 4, null]})",
         0,
         {ZRNE_AUTO_IPS_FILE_INVALID, ZRNE_AUTO_IPS_FILE_INVALID, ZRNE_AUTO_IPS_FILE_INVALID},
         "Out of range error"},
        {R"({"other": 1})", 0, {ZRNE_AUTO_IPS_FILE_INVALID}, "root[\"autoIPs\"] was null"},
        {R"({"autoIPs": {"ip": "10.0.0.1"}})", 0, {ZRNE_AUTO_IPS_FILE_INVALID}, "was null"},
        {R"([1, 2])", 0, {ZRNE_AUTO_IPS_FILE_INVALID}, "was null"},
        // Written by a newer version: unknown keys are ignored.
        {R"({"version": 9, "autoIPs": [{"ip": "10.0.0.3", "port": 52362, "deviceType": 4,
             "rank": [1], "lastKnownDevice": 3}]})",
         1,
         {},
         ""},
    };
    for (const Case& c : cases) {
        RequestResults results;
        // Starting with three default entries shows the parser clears the list rather than
        // appending; every case expecting 0 entries would fail otherwise.
        std::vector<NetworkResponse> list(3);  // emptied first
        NetworkStateManager::ParseJsonAutoIPs(ParseJson(c.file), &list, &results);
        EXPECT_EQ(list.size(), c.entries) << c.file;
        EXPECT_EQ(Codes(results), c.codes) << c.file;
        // The styled error list is printed on a miss, so the message that was actually recorded
        // can be seen.
        EXPECT_NE(Messages(results).find(c.message), std::string::npos)
            << c.file << "\n"
            << results.GetErrors().toStyledString();
    }
    // Checks what one valid entry carries: deviceType 7 becomes ZRN_dtK7, the day text becomes a
    // boost date, lastKnownDevice is kept as JSON, and an entry read from the file is not marked
    // discovered.
    RequestResults results;
    std::vector<NetworkResponse> list;
    NetworkStateManager::ParseJsonAutoIPs(ParseJson("{\"autoIPs\": [" + good + "]}"), &list,
                                          &results);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].address.ip, IP("10.0.0.1"));
    EXPECT_EQ(list[0].deviceType, ZRN_dtK7);
    EXPECT_EQ(list[0].errorDays, (std::set<date>{date(2024, 3, 9)}));
    EXPECT_EQ(list[0].lastKnownDevice["serialNumber"].asInt(), 5);
    EXPECT_FALSE(list[0].discovered);

    // Missing, unreadable and cut-off files.
    const std::string cut = WriteLibraryFile("cut.json", "{\"autoIPs\": [" + good.substr(0, 30));
    // ParseFile throws AutoIPsFailure with code 1316 for a missing path and for a directory, and
    // with 1317 for text that does not parse. Each failure carries a non-empty message. Reaching
    // ADD_FAILURE means nothing was thrown.
    for (const auto& [path, code] : std::vector<std::pair<std::string, int>>{
             {LibraryDir() + "none.json", 1316}, {LibraryDir(), 1316}, {cut, 1317}}) {
        try {
            NetworkStateManager::ParseFile(path);
            ADD_FAILURE() << path;
        } catch (const AutoIPsFailure& failure) {
            EXPECT_EQ(failure.code, code) << path;
            EXPECT_FALSE(failure.text.empty());
        }
    }
}

// Builds an entry at the default TCP port with type ZRN_dtK7. A nonzero serial adds a
// lastKnownDevice with an Ethernet connection type and that serial number, which
// ProcessNotifications matches against NetworkNotifications::lastKnownDevices.
NetworkResponse Entry(const char* ip, std::set<date> days = {}, int serial = 0) {
    NetworkResponse entry;
    entry.address = {IP(ip), ZRN_DEFAULT_TCP_PORT};
    entry.deviceType = ZRN_dtK7;
    entry.errorDays = std::move(days);
    if (serial) {
        entry.lastKnownDevice["zrnConnectionType"] = ZRN_ctETHERNET;
        entry.lastKnownDevice["serialNumber"] = serial;
    }
    return entry;
}

// Gives count consecutive January 2026 days from day first; for example, Days(1, 10) is 1 to 10
// January. first + count - 1 must stay within 31, since boost rejects an invalid day.
std::set<date> Days(int first, int count) {
    std::set<date> days;
    for (int d = 0; d < count; ++d) days.insert(date(2026, 1, first + d));
    return days;
}

// Runs ProcessNotifications with today fixed at 1 February 2026. A failure adds today to an
// entry's failed days, a success clears them, and an entry whose device answered at another
// address is dropped. Survivors keep their list order.
TEST(AddressFiles, FailedDaysAccumulateClearAndExpire) {
    const date today(2026, 2, 1);
    NetworkNotifications n;
    n.failedAddresses = {Entry("10.0.0.1").address, Entry("10.0.0.2").address,
                         Entry("10.0.0.6").address};
    n.succeededAddresses = {Entry("10.0.0.3").address, Entry("10.0.0.5").address};
    Json::Value moved;
    moved["zrnConnectionType"] = ZRN_ctETHERNET;
    moved["serialNumber"] = 44;
    n.lastKnownDevices[Entry("10.0.0.5").address] = moved;
    Json::Value back;
    back["zrnConnectionType"] = ZRN_ctETHERNET;
    back["serialNumber"] = 33;
    n.lastKnownDevices[Entry("10.0.0.3").address] = back;

    std::vector<NetworkResponse> list = {
        Entry("10.0.0.1", Days(1, 10)),      // 11th day: gone
        Entry("10.0.0.2", Days(1, 9)),       // 10th day: kept
        Entry("10.0.0.3", Days(1, 10), 33),  // success at its own address: days cleared
        Entry("10.0.0.4", Days(1, 3), 44),   // its device opened at another address: gone
        Entry("10.0.0.6", {today}),          // failed again today: counted once
    };
    NetworkStateManager::ProcessNotifications(n, &list, today);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].address.ip, IP("10.0.0.2"));
    EXPECT_EQ(list[0].errorDays.size(), 10u);
    EXPECT_EQ(list[1].address.ip, IP("10.0.0.3"));
    EXPECT_TRUE(list[1].errorDays.empty());
    EXPECT_EQ(list[1].lastKnownDevice["serialNumber"].asInt(), 33);
    EXPECT_EQ(list[2].errorDays, (std::set<date>{today}));

    // Written back in the file's form: days ascending, five device keys only.
    Json::Value written = NetworkStateManager::JsonifyAutoIPs(list);
    EXPECT_EQ(written[0]["ip"].asString(), "10.0.0.2");
    EXPECT_EQ(written[0]["errorDaysSinceSuccess"][0].asString(), "2026-01-01");
    EXPECT_FALSE(written[0].isMember("lastKnownDevice"));
    EXPECT_EQ(written[1]["lastKnownDevice"].size(), 5u);
    EXPECT_TRUE(written[1]["errorDaysSinceSuccess"].isArray());
}

// Two processes save at the same time, each what it saw: the file ends with both.
TEST(AddressFiles, SavesOfTwoProcessesMerge) {
    // Two forked children each record 20 different addresses, 10.9.<child>.<1..20>, and save after
    // each one. The parent expects all 40 in the file, which holds only if each save merges with
    // what the other process wrote.
    const std::string path = LibraryDir() + "shared_auto_ips.json";
    constexpr int kSaves = 20;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // Each child has its own NetworkStateManager and leaves through _exit, which skips atexit
        // handlers and static destructors in the forked copy. It exits with 1 if any save reported
        // anything but ZRNE_AUTO_IPS_FILE_NOT_FOUND.
        if (pid == 0) {
            NetworkStateManager manager;
            manager.SetFile(path);
            bool clean = true;
            for (int i = 0; i < kSaves; ++i) {
                NetworkResponse seen;
                seen.address = {
                    IP(("10.9." + std::to_string(child) + "." + std::to_string(i + 1)).c_str()),
                    ZRN_DEFAULT_TCP_PORT};
                seen.deviceType = ZRN_dtK7;
                manager.NotifyOfNetworkResponse(seen);
                RequestResults results;
                manager.SaveNetworkState(&results);
                // That code is tolerated because the file may not exist yet when a child first
                // saves.
                for (int code : Codes(results))
                    clean = clean && (code == ZRNE_AUTO_IPS_FILE_NOT_FOUND);  // the first save
            }
            ::_exit(clean ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // Both children must finish and exit with 0 before the shared file is read.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // ParseFile throws if the file is missing or cut off, which fails the test outright.
    const Json::Value root = NetworkStateManager::ParseFile(path);
    std::set<std::string> ips;
    for (const Json::Value& entry : root["autoIPs"]) ips.insert(entry["ip"].asString());
    EXPECT_EQ(ips.size(), 2u * kSaves);
}

}  // namespace
}  // namespace zrntest
