// USB device hand-over between real library instances: a simulated K7 on an emulated USB
// bus hosted by zrn-sim, and probe processes that each see that bus and run the whole
// library. Each test uses a heartbeat port of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "Probe.h"
#include "support/SimulatorProcess.h"
#include "support/TestLibraryDir.h"

namespace zrntest {
namespace {

constexpr const char* kSerial = "470012345";
constexpr const char* kName = "bench-k7";
constexpr int kSerialAddress = 60028;

struct Opened {
    int code = -1;
    int handle = 0;
};

Opened Open(Probe& probe) {
    std::istringstream in(probe.Ask("open K7 USB ANY"));
    std::string word;
    Opened opened;
    in >> word >> opened.code >> opened.handle;
    return opened;
}

// "rc <code>" of a read of the serial number, with the value when it succeeded.
std::string ReadSerial(Probe& probe, int handle) {
    return probe.Ask("read " + std::to_string(handle) + " " + std::to_string(kSerialAddress));
}

// Runs a shell command; its exit status, with its output (both streams) in *out.
int RunCommand(const std::string& command, std::string* out) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) *out += buffer;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Ok(const char* value) {
    return std::string("rc 0 ") + value;
}

class HandOver : public ::testing::Test {
  protected:
    void SetUp() override {
        try {
            sim_ = std::make_unique<SimulatorProcess>(std::vector<std::string>{
                "--usb", "--type", "K7", "--serial", kSerial, "--name", kName, "--port", "0",
                "--udp-port", "none", "--stream-port", "none"});
        } catch (const std::exception& e) {
            GTEST_SKIP() << "no emulated USB bus: " << e.what();
        }
        if (sim_->UsbEnvironment().empty()) GTEST_SKIP() << "the simulator hosts no USB bus";
        environment_ = SplitEnvironment(sim_->UsbEnvironment());
        // A sanitized probe refuses to start behind a preloaded library unless told that the
        // order is intended.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        environment_.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                               (sanitizer && *sanitizer ? ":" : "") + "verify_asan_link_order=0");
        InstallShippedConstants();
        port_ = FreePort();
    }

    // A probe on the bus, in this test's coordination group.
    std::unique_ptr<Probe> Instance() {
        auto probe = std::make_unique<Probe>(environment_);
        probe->Set(ZRN_RPC_HEARTBEAT_PORT, port_);
        return probe;
    }

    std::unique_ptr<SimulatorProcess> sim_;
    std::vector<std::string> environment_;
    int port_ = 0;
};

TEST_F(HandOver, AnAutoYieldHolderHandsTheDeviceOverAndTakesItBack) {
    auto a = Instance();
    auto b = Instance();
    const Opened first = Open(*a);
    ASSERT_EQ(first.code, 0);
    ASSERT_EQ(a->Ask("mode " + std::to_string(first.handle) + " 3"), "rc 0");
    ASSERT_EQ(ReadSerial(*a, first.handle), Ok(kSerial));

    // b finds it busy, asks, and a lets it go.
    const Opened second = Open(*b);
    ASSERT_EQ(second.code, 0);
    EXPECT_EQ(ReadSerial(*b, second.handle), Ok(kSerial));
    // a's handle stays a number a knows, but it has no device behind it any more.
    EXPECT_EQ(ReadSerial(*a, first.handle), "rc 1240 0");
    ASSERT_EQ(b->Ask("mode " + std::to_string(second.handle) + " 3"), "rc 0");

    // a opens again: not its yielded handle, but the device, handed back by b.
    const Opened again = Open(*a);
    ASSERT_EQ(again.code, 0);
    EXPECT_NE(again.handle, first.handle);
    EXPECT_EQ(ReadSerial(*a, again.handle), Ok(kSerial));
    EXPECT_EQ(ReadSerial(*b, second.handle), "rc 1240 0");
    EXPECT_EQ(ReadSerial(*a, first.handle), "rc 1240 0");
    EXPECT_EQ(a->Ask("close " + std::to_string(first.handle)), "rc 0");
    EXPECT_EQ(ReadSerial(*a, again.handle), Ok(kSerial));
    // Free again: a handle that yielded does not take the device back by itself.
    EXPECT_EQ(a->Ask("close " + std::to_string(again.handle)), "rc 0");
    EXPECT_EQ(ReadSerial(*b, second.handle), "rc 1240 0");
}

TEST_F(HandOver, ANormalHolderKeepsTheDeviceAndTheAskerLearnsWhoHoldsIt) {
    auto a = Instance();
    auto b = Instance();
    const Opened held = Open(*a);
    ASSERT_EQ(held.code, 0);

    EXPECT_EQ(Open(*b).code, ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS);
    const std::string text = b->Ask("error 1230");
    const std::string claim = "(pid " + std::to_string(a->Pid()) +
                              ") has claimed USB connection to ZRN_dtK7 with serial# " + kSerial +
                              " named " + kName;
    EXPECT_NE(text.find(claim), std::string::npos) << text;
    EXPECT_NE(text.find("process '"), std::string::npos) << text;
    // The explanation goes with one text only.
    EXPECT_EQ(b->Ask("error 1230").find(claim), std::string::npos);

    // The search results name the holder's device, with the holder's handle.
    const std::string all = b->Ask("openall 7 1");
    EXPECT_EQ(all.rfind("rc ", 0), 0u) << all;
    EXPECT_NE(all.find(claim), std::string::npos) << all;
    EXPECT_NE(all.find("\"userHandle\" : " + std::to_string(held.handle)), std::string::npos)
        << all;

    EXPECT_EQ(ReadSerial(*a, held.handle), Ok(kSerial));
}

// A third instance asks both: the one that yielded says to whom, and that one keeps it.
TEST_F(HandOver, AThirdAskerIsToldOfTheProcessTheDeviceWentTo) {
    auto a = Instance();
    auto b = Instance();
    auto c = Instance();
    const Opened first = Open(*a);
    ASSERT_EQ(first.code, 0);
    ASSERT_EQ(a->Ask("mode " + std::to_string(first.handle) + " 3"), "rc 0");
    ASSERT_EQ(Open(*b).code, 0);

    EXPECT_EQ(Open(*c).code, ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS);
    const std::string text = c->Ask("error 1230");
    EXPECT_NE(text.find("(pid " + std::to_string(b->Pid()) + ")"), std::string::npos) << text;
}

// The hand-over server as another instance reaches it: what it holds, what it does not,
// and questions it cannot answer.
TEST_F(HandOver, QuestionsToTheHandOverServerGetPreciseAnswers) {
    auto a = Instance();
    auto b = Instance();
    const Opened held = Open(*a);
    ASSERT_EQ(held.code, 0);
    ASSERT_EQ(b->Ask("start"), "ok");
    const std::string aPort = a->Ask("port").substr(5);
    const std::string bPort = b->Ask("port").substr(5);
    const std::string notHeld =
        "status 5 released 0 handle 0 yielded 0 The given device is not currently claimed or "
        "initialized by this ZRN instance.";
    const struct {
        Probe* asker;
        std::string port, identifier, type, answer;
    } cases[] = {
        {b.get(), aPort, "1", "7",
         "status 0 released 0 handle " + std::to_string(held.handle) + " yielded 0 "},
        {a.get(), bPort, "1", "7", notHeld},  // b holds nothing
        {b.get(), aPort, "1", "8", notHeld},  // another type at that position
        {b.get(), aPort, "2", "7", notHeld},
        {b.get(), aPort, "-1", "7", notHeld},
        {b.get(), aPort, "4294967297", "7", notHeld},  // past 32 bits: not position 1
        {b.get(), aPort, "0", "7",
         "status 12 released 0 handle 0 yielded 0 The only supported DeviceDescriptionRequest "
         "for this version of ZRN is for native_usb_identifier."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.asker->Ask("ask " + c.port + " " + c.identifier + " " + c.type), c.answer)
            << c.identifier << "/" << c.type;
    }
    // Being asked released nothing: a normal holder keeps its device.
    EXPECT_EQ(ReadSerial(*a, held.handle), Ok(kSerial));
}

// Coordination off: a busy device is simply not obtainable, and nobody is asked.
TEST_F(HandOver, WithCoordinationOffABusyDeviceIsNotObtainable) {
    auto a = Instance();
    auto b = Instance();
    const Opened held = Open(*a);
    ASSERT_EQ(held.code, 0);
    ASSERT_EQ(a->Ask("mode " + std::to_string(held.handle) + " 3"), "rc 0");
    b->Set(ZRN_RPC_ENABLE, 0);
    EXPECT_EQ(Open(*b).code, ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS);
    EXPECT_EQ(ReadSerial(*a, held.handle), Ok(kSerial));
}

// The command line tool in two processes: one holds the device with --yield, the other opens
// it, and the holder says it handed it over.
TEST_F(HandOver, TwoToolProcessesHandTheDeviceOver) {
    WriteLibraryFile(
        "zrn_startup_configs.json",
        "{\"ZRN_CONFIG_VALUES\":[{\"ZRN_RPC_HEARTBEAT_PORT\":" + std::to_string(port_) + "}]}");
    std::string environment;
    for (const std::string& setting : environment_) environment += setting + " ";
    const std::string tool = "env " + environment + ZRN_TOOL_EXECUTABLE + " -t K7 -c USB ";
    // Bounded: the holder lets go by itself after 60 s at the latest.
    FILE* holder = popen((tool + "--yield hold ANY 60 2>&1").c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[256] = "";
    ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
    EXPECT_EQ(std::string(line), std::string("holding serial ") + kSerial +
                                     " as handle 1, yielding to a process that asks\n");

    std::string table, info;
    int tableStatus = RunCommand(tool + "processes", &table);
    EXPECT_EQ(tableStatus, 0) << table;
    EXPECT_NE(table.find("this process: follower\nPID"), std::string::npos) << table;

    EXPECT_EQ(RunCommand(tool + "info ANY", &info), 0) << info;
    EXPECT_NE(info.find(std::string("serial number ") + kSerial), std::string::npos) << info;

    std::string rest;
    while (fgets(line, sizeof line, holder)) rest += line;
    EXPECT_EQ(rest, "handed over to another process\n");
    const int status = pclose(holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zrntest
