// zrn list in a lab network inside a network namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/NetworkLab.h"
#include "support/NetworkNamespace.h"
#include "support/TestLibraryDir.h"

namespace zrntest {
namespace {

// Outcome of one tool run. status stays -1 when popen fails or when the tool does not exit
// normally.
struct ToolRun {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the tool through the shell. Standard output is read from the pipe; standard error is
// redirected to a file in the library directory and read back after pclose. Every run overwrites
// that file.
ToolRun Zrn(const std::string& arguments) {
    const std::string errPath = LibraryDir() + "zrn-list.err";
    const std::string command =
        std::string(ZRN_TOOL_EXECUTABLE) + " " + arguments + " 2>" + errPath;
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 256> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) run.out += buffer.data();
    const int raw = ::pclose(pipe);
    // A tool killed by a signal has no exit status, so the run records -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errPath);
    std::stringstream text;
    text << err.rdbuf();
    run.err = text.str();
    return run;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ZrnList, ShowsTheLabsDevicesAsATableAndAsJson) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(2, MixedLab());
        const auto& k7 = lab.At(NetworkLab::Address(0, 10));
        const auto& k8 = lab.At(NetworkLab::Address(1, 21));

        const ToolRun table = Zrn("list");
        ASSERT_EQ(table.status, 0) << table.out << table.err;
        EXPECT_TRUE(Has(table.err, "listing devices")) << table.err;
        std::istringstream lines(table.out);
        std::string header, line;
        std::getline(lines, header);
        EXPECT_TRUE(Has(header, "TYPE") && Has(header, "SERIAL") && Has(header, "NAME")) << header;
        std::vector<std::string> rows;
        while (std::getline(lines, line)) rows.push_back(line);
        // After the header line, the lab's devices each give one row, four in all.
        EXPECT_EQ(rows.size(), 4u) << table.out;
        // The K8's row: type, link, serial, address and name, in that order.
        const std::string k8Serial = std::to_string(k8.serial);
        bool k8Row = false;
        for (const std::string& row : rows) {
            std::istringstream fields(row);
            std::string type, link, serial, address, name;
            // Fields are split on whitespace, so this relies on the name being the fifth column
            // and holding no spaces.
            fields >> type >> link >> serial >> address >> name;
            // Only the row whose serial equals k8's decides k8Row; every other row is skipped.
            if (serial != k8Serial) continue;
            k8Row = type == "K8" && link == "WIFI" && address == k8.address &&
                    name == "ZRNSIM-K8-" + k8Serial;
        }
        EXPECT_TRUE(k8Row) << table.out;

        const ToolRun json = Zrn("--json list -t K7 -c ETHERNET");
        ASSERT_EQ(json.status, 0) << json.out << json.err;
        // Matched as an exact substring, so the field order, the numeric codes and the absence of
        // spaces all matter.
        EXPECT_TRUE(Has(json.out,
                        "{\"deviceType\":7,\"type\":\"K7\",\"connectionType\":3,"
                        "\"connection\":\"ETHERNET\",\"serialNumber\":" +
                            std::to_string(k7.serial) + ",\"ip\":\"" + k7.address +
                            "\",\"name\":\"ZRNSIM-K7-" + std::to_string(k7.serial) + "\"}"))
            << json.out;
        // The -t K7 filter must leave the lab's K8 out of the JSON.
        EXPECT_FALSE(Has(json.out, "\"K8\"")) << json.out;

        const ToolRun bad = Zrn("list -t K77");
        // An unknown device type makes the tool exit with status 2 and name the bad value on
        // standard error.
        EXPECT_EQ(bad.status, 2);
        EXPECT_TRUE(Has(bad.err, "unknown device type 'K77'")) << bad.err;
    });
}

}  // namespace
}  // namespace zrntest
