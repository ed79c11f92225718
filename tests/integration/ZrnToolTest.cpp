// The zrn command-line tool against the demo device: its output, its JSON, and its exit
// status for usage errors and failures.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/SimulatorProcess.h"
#include "support/TestLibraryDir.h"

namespace {

// status is the tool's exit code, or -1 if the shell could not be started or the tool did not exit
// normally; out is everything it printed.
struct ToolRun {
    int status;
    std::string out;
};

// Runs a shell command and collects its standard output in chunks of up to 255 characters, so long
// lines arrive in pieces that are joined again.
ToolRun RunShell(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    ToolRun run{-1, ""};
    if (!pipe) return run;
    std::array<char, 256> buf;
    while (fgets(buf.data(), buf.size(), pipe)) run.out += buf.data();
    int raw = pclose(pipe);
    // pclose returns a wait status, not an exit code; WIFEXITED and WEXITSTATUS take the code out
    // of it, and a process ended by a signal counts as -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// Standard error joins the output unless stderrTo names a file for it.
ToolRun Zrn(const std::string& arguments, const std::string& stderrTo = "&1") {
    // With the default "&1" the command ends in "2>&1" and standard error is mixed into out; with
    // a path it ends in "2>path" and out holds only standard output.
    return RunShell(std::string(ZRN_TOOL_EXECUTABLE) + " " + arguments + " 2>" + stderrTo);
}

class ZrnTool : public testing::Test {
  protected:
    void SetUp() override { zrntest::InstallShippedConstants(); }
};

// A simulated K7 on loopback and the tool's command line for it.
class ZrnToolOnK7 : public ZrnTool {
  protected:
    // Port 0 lets the simulator pick a port, which Run reads back from First(); the --set values
    // give a 64-bit uptime above 32 bits and a NaN and a negative infinity for the JSON test.
    void SetUp() override {
        ZrnTool::SetUp();
        sim_ = std::make_unique<zrntest::SimulatorProcess>(std::vector<std::string>{
            "--constants", std::string(ZRN_SOURCE_DIR) + "/data/zrn_constants.json",
            "--type",      "K7",
            "--port",      "0",
            "--udp-port",  "none",
            "--serial",    "470012345",
            "--name",      "bench",
            "--signal",    "AIN2=constant:1.25",
            "--set",       "UPTIME_US=5000000123",
            "--set",       "AIN0_SETTLING_US=nan",
            "--set",       "AIN1_SETTLING_US=-inf"});
    }
    // "zrn OPTIONS COMMAND IDENT ARGUMENTS" with this device's IDENT.
    ToolRun Run(const std::string& options, const std::string& command,
                const std::string& arguments) {
        return Zrn("-t K7 -c TCP " + options + " " + command +
                   " 127.0.0.1:" + std::to_string(sim_->First().tcpPort) + " " + arguments);
    }
    // Requests the device has answered: "ok requests N connections N".
    long Requests() {
        // The third word of the stats answer is the request count; if it doesn't parse, count
        // stays -1.
        std::istringstream in(sim_->Command("stats"));
        std::string ok, requests;
        long count = -1;
        in >> ok >> requests >> count;
        return count;
    }
    // Requests one command costs, its open included.
    long Cost(const std::string& command, const std::string& registers) {
        // Cost is the difference in the device's request count across one tool run, open included.
        long before = Requests();
        ToolRun run = Run("", command, registers);
        EXPECT_EQ(run.status, 0) << command << " " << registers << "\n" << run.out;
        return Requests() - before;
    }
    std::unique_ptr<zrntest::SimulatorProcess> sim_;
};

// The JSON line of OUT (error lines on stderr come with it and begin with "zrn:").
Json::Value ParseJson(const std::string& out) {
    // If the output begins with '{', all of it is JSON; otherwise the text after the last "\n{" is
    // used. If no "\n{" is found, start is npos, and npos + 1 wraps to 0, so the whole output is
    // parsed.
    size_t start = out.rfind("\n{", out.size() - 1);
    std::string text = out.rfind('{', 0) == 0 ? out : out.substr(start + 1);
    Json::Value root;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors))
        << errors << "\n"
        << text;
    return root;
}

TEST_F(ZrnTool, ReadsAndWritesTheDemoDeviceByNameAndAddress) {
    // The demo device needs no simulator: its numbers read as 0 and its name as empty.
    ToolRun read = Zrn("read demo AIN0 60028 UNIT_NAME");
    EXPECT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out, "AIN0 = 0\n60028 = 0\nUNIT_NAME = \n");

    // "1000:FLOAT32=1" writes by address with an explicit type; each write is echoed as "NAME <-
    // value".
    ToolRun write = Zrn("write demo DAC0=2.5 1000:FLOAT32=1");
    EXPECT_EQ(write.status, 0) << write.out;
    EXPECT_EQ(write.out, "DAC0 <- 2.5\n1000 <- 1\n");

    ToolRun json = Zrn("--json read demo AIN0 UNIT_NAME");
    EXPECT_EQ(json.status, 0) << json.out;
    EXPECT_EQ(json.out, "{\"AIN0\":0,\"UNIT_NAME\":\"\"}\n");
}

TEST_F(ZrnTool, InfoDescribesTheDemoDevice) {
    ToolRun info = Zrn("--json info demo");
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("\"deviceType\":-4"), std::string::npos) << info.out;
}

TEST_F(ZrnTool, FailuresCarryTheCodeAndItsNameAndExitNonZero) {
    ToolRun unknownName = Zrn("read demo NO_SUCH_REGISTER");
    // Exit status 1 means a failure reported by the library or device; a value that can't be
    // parsed is a usage error and exits 2.
    EXPECT_EQ(unknownName.status, 1);
    EXPECT_NE(unknownName.out.find("error 1294 (ZRNE_INVALID_NAME"), std::string::npos)
        << unknownName.out;

    ToolRun badValue = Zrn("write demo DAC0=abc");
    EXPECT_EQ(badValue.status, 2) << badValue.out;
}

TEST_F(ZrnTool, UsageErrorsPrintUsageAndExitTwo) {
    // The empty string runs the tool with no arguments at all.
    const char* cases[] = {"", "frobnicate", "--bogus read demo AIN0", "read demo", "-t", "config"};
    for (const char* args : cases) {
        ToolRun run = Zrn(args);
        EXPECT_EQ(run.status, 2) << "zrn " << args << "\n" << run.out;
        EXPECT_NE(run.out.find("usage: zrn"), std::string::npos) << "zrn " << args;
    }
    ToolRun help = Zrn("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("commands:"), std::string::npos);
}

TEST_F(ZrnTool, ErrorTakesNegativeCodesAndRefusesText) {
    ToolRun negative = Zrn("error -1");
    EXPECT_EQ(negative.status, 0) << negative.out;
    EXPECT_EQ(negative.out.rfind("-1: ", 0), 0u) << negative.out;
    ToolRun named = Zrn("error 1294");
    EXPECT_EQ(named.out, "1294: ZRNE_INVALID_NAME\n");
    // Each text is quoted so that an empty argument still reaches the tool; 99999999999 is too
    // large for a code and is refused like text.
    for (const char* text : {"abc", "12x", "", "99999999999"}) {
        ToolRun refused = Zrn(std::string("error '") + text + "'");
        EXPECT_EQ(refused.status, 2) << text << ": " << refused.out;
        EXPECT_NE(refused.out.find("not an error code"), std::string::npos) << refused.out;
    }
}

TEST_F(ZrnTool, ConfigReadsNumbersAndStrings) {
    ToolRun number = Zrn("config ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS");
    EXPECT_EQ(number.out, "ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS = 2600\n");
    // The value is given by constant name, ZRN_TRACE, and the JSON shows the number it stands for,
    // 2.
    ToolRun written = Zrn("--json config ZRN_DEBUG_LOG_LEVEL ZRN_TRACE");
    EXPECT_EQ(written.out, "{\"ZRN_DEBUG_LOG_LEVEL\":2}\n");
    ToolRun unknown = Zrn("config ZRN_NO_SUCH_KEY");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.out.find("error 1299"), std::string::npos) << unknown.out;
}

// The README's main job in small: the tool against a simulated K7 over TCP on loopback.
TEST_F(ZrnTool, ReadsAndWritesASimulatedK7OverTcp) {
    // A simulator local to this test, separate from the fixture's, so it has no --set values.
    zrntest::SimulatorProcess sim(
        {"--constants", std::string(ZRN_SOURCE_DIR) + "/data/zrn_constants.json", "--type", "K7",
         "--port", "0", "--udp-port", "none", "--serial", "470012345", "--name", "bench",
         "--signal", "AIN2=constant:1.25"});
    std::string open = "-t K7 -c TCP ";
    std::string ident = "127.0.0.1:" + std::to_string(sim.First().tcpPort);

    ToolRun read = Zrn(open + "read " + ident + " AIN2 UNIT_SERIAL_NUMBER UNIT_NAME");
    EXPECT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out, "AIN2 = 1.25\nUNIT_SERIAL_NUMBER = 470012345\nUNIT_NAME = bench\n");

    ToolRun write = Zrn(open + "write " + ident + " UNIT_NAME=lab DAC1=3");
    EXPECT_EQ(write.status, 0) << write.out;
    ToolRun json = Zrn(open + "--json read " + ident + " UNIT_NAME DAC1");
    EXPECT_EQ(json.out, "{\"UNIT_NAME\":\"lab\",\"DAC1\":3}\n");

    ToolRun info = Zrn(open + "--json info " + ident);
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("\"deviceType\":7"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"serialNumber\":470012345"), std::string::npos) << info.out;
}

// However many registers a command names, the device sees the requests of one open and one
// exchange (the library packs them).
TEST_F(ZrnToolOnK7, SeveralRegistersTravelInOneRequest) {
    // The extra registers add no requests, because the library packs them into the same exchange
    // as a single register.
    EXPECT_EQ(Cost("read", "AIN2 UNIT_SERIAL_NUMBER UNIT_NAME DAC1 USER_BYTES:4"),
              Cost("read", "AIN2"));
    EXPECT_EQ(Cost("write", "DAC1=2 UNIT_NAME=lab USER_BYTES=1,2"), Cost("write", "DAC1=1"));
}

TEST_F(ZrnToolOnK7, EveryTypeOfTheHelpReadsAndWrites) {
    // A byte array longer than one packet goes by the library's splitting call, the rest in
    // the one request.
    std::string longBytes;
    // 600 comma-separated values 0..255 repeating; being longer than one packet, this write goes
    // through the splitting call.
    for (int i = 0; i < 600; i++) longBytes += (i ? "," : "") + std::to_string(i % 256);
    // USER_BYTES is written twice; because the buffer is first in, first out, the read of 3 bytes
    // below gets 9,8,255 and the later read of 600 gets longBytes, so the order of the cases
    // matters.
    ToolRun write =
        Run("", "write", "USER_BYTES=9,8,0xff DAC1:FLOAT32=0.5 USER_BYTES=" + longBytes);
    EXPECT_EQ(write.status, 0) << write.out;

    const struct {
        const char* reg;
        std::string line;
    } cases[] = {
        {"UPTIME_US", "UPTIME_US = 5000000123"},  // UINT64, above 32 bits
        {"60028:UINT32", "60028 = 470012345"},
        {"60028:INT32", "60028 = 470012345"},
        {"60029:UINT16", "60029 = 53689"},  // the low word of the serial number
        {"AIN2:FLOAT32", "AIN2 = 1.25"},
        {"UNIT_NAME:STRING", "UNIT_NAME = bench"},
        {"USER_BYTES:BYTE:3", "USER_BYTES = 9,8,255"},  // a buffer register: first in, first out
        {"USER_BYTES:600", "USER_BYTES = " + longBytes},
    };
    for (const auto& c : cases) {
        ToolRun read = Run("", "read", c.reg);
        EXPECT_EQ(read.status, 0) << c.reg << ": " << read.out;
        EXPECT_EQ(read.out, c.line + "\n") << c.reg;
    }
}

// JSON has no NaN or infinity, and a failure has no value: the output stays valid JSON, with
// null and the reason, or the code and its text.
TEST_F(ZrnToolOnK7, JsonStaysValidForFailuresAndValuesThatAreNotNumbers) {
    // The status is 1 because NO_SUCH fails; the other registers still get entries in the same
    // JSON object.
    ToolRun read = Run("--json", "read", "AIN0_SETTLING_US AIN1_SETTLING_US NO_SUCH AIN2");
    EXPECT_EQ(read.status, 1) << read.out;
    Json::Value root = ParseJson(read.out);
    EXPECT_TRUE(root["AIN0_SETTLING_US"]["value"].isNull());
    EXPECT_EQ(root["AIN0_SETTLING_US"]["reason"], "NaN");
    EXPECT_EQ(root["AIN1_SETTLING_US"]["reason"], "-infinity");
    EXPECT_EQ(root["NO_SUCH"]["code"], 1294);
    EXPECT_EQ(root["NO_SUCH"]["text"].asString().rfind("ZRNE_INVALID_NAME", 0), 0u);
    EXPECT_EQ(root["AIN2"], 1.25);

    // The device refuses the request: every register of it carries the failure.
    EXPECT_EQ(sim_->Command("fault device-error 1000 2555 times=2"), "ok");
    ToolRun refused = Run("--json", "read", "DAC0 AIN2");
    EXPECT_EQ(refused.status, 1);
    root = ParseJson(refused.out);
    EXPECT_EQ(root["DAC0"]["code"], 2555);
    EXPECT_EQ(root["AIN2"]["code"], 2555);
    ToolRun write = Run("--json", "write", "DAC0=1");
    EXPECT_EQ(write.status, 1);
    root = ParseJson(write.out);
    // In write output, "written" counts the values that reached the device, and "error" carries
    // the code.
    EXPECT_EQ(root["written"], 0);
    EXPECT_EQ(root["error"]["code"], 2555);
}

// zrn stream against a simulated K7 whose AIN0 carries a known sine: every CSV row is checked
// against the signal at the scan's time on the device's own rate, and the scan counter 4898
// proves no row was dropped, doubled or shifted.
class ZrnStream : public ZrnTool {
  protected:
    // AIN0 carries a sine of amplitude 2 and frequency 5; prefix_ names both the TCP port and the
    // stream port, which the simulator picks and the test reads back.
    void Start(std::vector<std::string> extra) {
        std::vector<std::string> args = {
            "--constants", std::string(ZRN_SOURCE_DIR) + "/data/zrn_constants.json",
            "--type",      "K7",
            "--port",      "0",
            "--udp-port",  "none",
            "--signal",    "AIN0=sine:amplitude=2,frequency=5"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<zrntest::SimulatorProcess>(args);
        const auto& device = sim_->First();
        prefix_ = "-t K7 -c TCP stream 127.0.0.1:" + std::to_string(device.tcpPort) +
                  " --stream-port " + std::to_string(device.streamPort) + " ";
    }
    // getline with ',' drops an empty last field, so a line ending in ',' gets one added: ",,"
    // gives three empty cells, and an empty line gives none.
    static std::vector<std::vector<std::string>> Csv(const std::string& text) {
        std::vector<std::vector<std::string>> rows;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> cells;
            std::istringstream fields(line);
            for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
            if (!line.empty() && line.back() == ',') cells.emplace_back();
            rows.push_back(cells);
        }
        return rows;
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The process id keeps temporary files apart when test processes run at the same time.
    std::string TempPath(const std::string& name) {
        return testing::TempDir() + "zrnstream-" + std::to_string(::getpid()) + "-" + name;
    }

    std::unique_ptr<zrntest::SimulatorProcess> sim_;
    std::string prefix_;
};

TEST_F(ZrnStream, CsvFollowsTheDeviceSignalAndThePlotIsWellFormedSvg) {
    Start({});
    const std::string csvPath = TempPath("run.csv"), svgPath = TempPath("run.svg");
    // 3000 Hz is not a whole number of scan-clock ticks: times follow the rate read back.
    ToolRun run = Zrn(prefix_ + "--rate 3000 --scans 1200 --csv " + csvPath + " --plot " + svgPath +
                      " AIN0 4898");
    ASSERT_EQ(run.status, 0) << run.out;
    // 40e6 / 3000 = 13333.33 rounds to 13333, and 40e6 / 13333 is about 3000.075; the result is
    // kept as a float.
    const float rate = static_cast<float>(40e6 / std::round(40e6 / 3000));
    EXPECT_NE(run.out.find("scans = 1200\nlost = 0\nrecovered = 0\n"), std::string::npos)
        << run.out;
    char rateLine[64];
    // %.9g prints enough digits to reproduce the float exactly, so the line matches the tool's
    // printed rate.
    std::snprintf(rateLine, sizeof rateLine, "rate = %.9g\n", static_cast<double>(rate));
    EXPECT_NE(run.out.find(rateLine), std::string::npos) << run.out;

    auto rows = Csv(Slurp(csvPath));
    // One header row and 1200 scan rows.
    ASSERT_EQ(rows.size(), 1201u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "AIN0", "4898"}));
    for (size_t i = 1; i < rows.size(); ++i) {
        const long scan = static_cast<long>(i - 1);
        ASSERT_EQ(rows[i].size(), 3u) << "row " << i;
        const double t = std::strtod(rows[i][0].c_str(), nullptr);
        // Each row's time is its scan index divided by the actual rate, not by 3000, within 1e-7.
        ASSERT_NEAR(t, scan / static_cast<double>(static_cast<float>(rate)), 1e-7) << "row " << i;
        // Converted with the device's calibration: within a code or two of the signal.
        ASSERT_NEAR(std::strtod(rows[i][1].c_str(), nullptr), 2 * std::sin(2 * M_PI * 5 * t), 0.002)
            << "row " << i;
        // The 4898 column counts scans modulo 65536 from 0, so a dropped, doubled or shifted row
        // breaks the match.
        ASSERT_EQ(rows[i][2], std::to_string(scan % 0x10000)) << "row " << i;
    }

    // Parses the SVG with Python's XML parser and prints the root tag and the number of SVG path
    // elements; a file that isn't well-formed XML prints an error instead.
    ToolRun parsed = RunShell(
        "/usr/bin/python3 -c \"import sys, "
        "xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
        "print(r.tag, len(r.findall('{http://www.w3.org/2000/svg}path')))\" " +
        svgPath + " 2>&1");
    EXPECT_EQ(parsed.out, "{http://www.w3.org/2000/svg}svg 2\n") << parsed.out;
    std::remove(csvPath.c_str());
    std::remove(svgPath.c_str());
}

TEST_F(ZrnStream, SkippedScansLeaveEmptyCellsAndAreCountedInTheSummary) {
    // The device loses 37 scans at once; the dummy scan that marks the gap is lost too.
    Start({"--stream-fault", "overflow 37"});
    // The CSV alone on standard output; the summary on standard error.
    const std::string summaryPath = TempPath("summary");
    // The summary path is passed as the stderr target, so run.out holds only the CSV.
    ToolRun run = Zrn("--json " + prefix_ + "--rate 1000 --seconds 0.2 AIN0 4898", summaryPath);
    ASSERT_EQ(run.status, 0) << run.out << Slurp(summaryPath);
    // 200 scans are 1000 scans per second for 0.2 s.
    EXPECT_EQ(Slurp(summaryPath), "{\"scans\":200,\"lost\":38,\"recovered\":1,\"rate\":1000}\n");
    std::remove(summaryPath.c_str());
    auto rows = Csv(run.out);
    ASSERT_EQ(rows.size(), 201u);
    int empty = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u) << "row " << i;
        if (rows[i][1].empty()) {
            EXPECT_EQ(rows[i][2], "") << "row " << i;
            ++empty;
        } else {
            // Rows stay in step with scans across the gap.
            EXPECT_EQ(rows[i][2], std::to_string(i - 1)) << "row " << i;
        }
    }
    EXPECT_EQ(empty, 38);
}

// --out drives outputs during the stream; inputs that read those outputs (AIN1 reads DAC0,
// AIN2 reads DAC1) see each scan's value in the same scan.
TEST_F(ZrnStream, OutputsPlayASineAndTheValuesOfACsvFile) {
    // AIN1 and AIN2 read back DAC0 and DAC1, so the CSV shows what the outputs played in each
    // scan.
    Start({"--signal", "AIN1=loopback:DAC0", "--signal", "AIN2=loopback:DAC1"});
    const std::string valuesPath = TempPath("values.csv"), csvPath = TempPath("out.csv");
    // The file's values, read across lines, play as 0.5, 1.5, 2.5 and then repeat, which is why
    // row values are matched against file[scan % 3].
    std::ofstream(valuesPath) << "0.5,1.5\n2.5\n";
    ToolRun run = Zrn(prefix_ + "--rate 1000 --scans 300 --csv " + csvPath +
                      " --out DAC0=sine:amplitude=1,frequency=10 --out DAC1=csv:" + valuesPath +
                      " AIN1 AIN2");
    ASSERT_EQ(run.status, 0) << run.out;
    auto rows = Csv(Slurp(csvPath));
    ASSERT_EQ(rows.size(), 301u) << run.out;
    const double file[] = {0.5, 1.5, 2.5};
    for (size_t i = 1; i < rows.size(); ++i) {
        const size_t scan = i - 1;
        // A 10 Hz sine at 1000 scans per second repeats every 100 scans, giving sin(2π · scan /
        // 100).
        ASSERT_NEAR(std::strtod(rows[i][1].c_str(), nullptr), std::sin(2 * M_PI * scan / 100.0),
                    0.002)
            << "row " << i;
        ASSERT_NEAR(std::strtod(rows[i][2].c_str(), nullptr), file[scan % 3], 0.002) << "row " << i;
    }
    std::remove(valuesPath.c_str());
    std::remove(csvPath.c_str());
}

TEST_F(ZrnTool, StreamArgumentsAreCheckedBeforeAnyDeviceIsOpened) {
    // Each case must fail with exit status 2, the named message and the stream usage text.
    const std::string ok = "stream 127.0.0.1:9 --rate 100 --scans 10 ";
    struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"stream", "no device named"},
        {"stream 127.0.0.1:9 --scans 10 AIN0", "--rate is required"},
        {"stream 127.0.0.1:9 --rate 0 --scans 10 AIN0", "--rate needs a positive number"},
        {"stream 127.0.0.1:9 --rate=fast --scans 10 AIN0", "--rate needs a positive number"},
        {"stream 127.0.0.1:9 --rate 100 AIN0", "give one of --scans and --seconds"},
        {ok + "--seconds 1 AIN0", "give one of --scans and --seconds"},
        {"stream 127.0.0.1:9 --rate 100 --scans 1.5 AIN0", "--scans needs a whole number"},
        {"stream 127.0.0.1:9 --rate 100 --seconds -1 AIN0", "--seconds needs a positive"},
        {ok, "no channels named"},
        {ok + "--bogus AIN0", "unknown option --bogus"},
        {ok + "AIN0 --csv", "--csv needs a file name"},
        {ok + "--stream-port 70000 AIN0", "--stream-port needs a port number"},
        {ok + "--scans-per-read 0 AIN0", "--scans-per-read needs a whole number"},
        {ok + "--out DAC0 AIN0", "--out needs TARGET=WAVEFORM"},
        {ok + "--out DAC0=square:1 AIN0", "--out DAC0=square:1: unknown waveform 'square'"},
        {ok + "--out DAC0=sine:frequency=0 AIN0",
         "--out DAC0=sine:frequency=0: a sine needs a frequency from"},
        {ok + "--out DAC0=csv:/nonexistent/values AIN0",
         "--out DAC0=csv:/nonexistent/values: cannot read /nonexistent/values"},
        {"stream 127.0.0.1:9 --rate 100.5 --scans 10 --out DAC0=constant:1 AIN0",
         "--out DAC0=constant:1: needs a whole number of scans per second"},
    };
    for (const auto& c : cases) {
        ToolRun run = Zrn(c.args);
        EXPECT_EQ(run.status, 2) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(std::string("zrn stream: ") + c.message), std::string::npos)
            << c.args << "\n"
            << run.out;
        EXPECT_NE(run.out.find("usage: zrn stream IDENT"), std::string::npos) << c.args;
    }
    // Well-formed arguments with an unknown channel exit 1, not 2: the failure is error 1294 for
    // the name, not a usage error.
    ToolRun unknown = Zrn(ok + "AIN0 NO_SUCH_CHANNEL");
    EXPECT_EQ(unknown.status, 1) << unknown.out;
    EXPECT_NE(unknown.out.find("channel NO_SUCH_CHANNEL: error 1294"), std::string::npos)
        << unknown.out;
}

}  // namespace
