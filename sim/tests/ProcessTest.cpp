// zrn-sim as a separate process, through the SimulatorProcess fixture the library's
// integration tests use.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Bytes.h"
#include "Fixture.h"
#include "SimulatorProcess.h"
#include "TestClient.h"

namespace zrnsim::test {
namespace {

using zrntest::SimulatorProcess;

// Fixture constants handed to the child process with --constants.
std::string Constants() {
    return FixturePath("fixture_constants.json");
}

// True only when the child ended by exit with status 0; a negative status or death by a signal
// gives false.
bool ExitedCleanly(int status) {
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ProcessTest, StartsReportsDevicesAndStopsOnSigterm) {
    // --device begins the second device's options. Port 0 lets the system pick free ports, and
    // --stream-port none leaves that device with no stream port, reported as -1.
    SimulatorProcess sim({"--constants", Constants(), "--type", "K4", "--port", "0", "--device",
                          "--type", "K8", "--port", "0", "--link", "wifi", "--serial", "480000042",
                          "--stream-port", "none"});
    ASSERT_EQ(sim.Devices().size(), 2u);
    EXPECT_EQ(sim.Devices()[0].model, "K4");
    EXPECT_EQ(sim.Devices()[1].model, "K8");
    EXPECT_EQ(sim.Devices()[1].serial, 480000042u);
    EXPECT_EQ(sim.Devices()[1].link, "wifi");
    EXPECT_EQ(sim.Devices()[1].address, "127.0.0.1");
    EXPECT_GT(sim.Devices()[1].udpPort, 0);
    EXPECT_GT(sim.Devices()[0].streamPort, 0);
    EXPECT_EQ(sim.Devices()[1].streamPort, -1);

    TcpClient client(sim.Devices()[1].tcpPort);
    // The connection-type register says WiFi (12).
    Bytes link = client.Exchange({0, 1, 0, 0, 0, 6, 1, 76, 0, 0xC1, 0xC0, 2}, 12);
    ASSERT_EQ(link.size(), 12u);
    EXPECT_EQ(GetU32(&link[8]), 12u);

    // A command prefixed @1 goes to the second device, the K8. Commands without a prefix go to the
    // first, as in the next test.
    EXPECT_EQ(sim.Command("@1 get PRODUCT_ID"), "ok 8");
    EXPECT_EQ(sim.Command("fault drop once"), "ok");
    EXPECT_TRUE(ExitedCleanly(sim.Terminate()));
}

TEST(ProcessTest, ConfigurationFileDescribesDevices) {
    char path[] = "/tmp/zrn-sim-config-XXXXXX";
    // mkstemp replaces the X's with a unique name and creates the file, which is closed and then
    // rewritten as JSON.
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path) << R"({
        "constants": ")" << Constants()
                        << R"(",
        "devices": [
            {"type": "K7", "port": 0, "udp_port": "none", "name": "bench-k7",
             "signals": {"AIN1": "constant:2.5"}, "registers": {"DAC1": 0.75},
             "faults": ["device-error 1000 2555"], "stream_faults": ["stall 20"],
             "stream_buffer": 4096},
            {"type": "K4", "port": 0, "high_resolution": false, "calibration": "erased"}
        ]})";
    {
        // The enclosing scope stops the simulator before the file is unlinked.
        SimulatorProcess sim({"--config", path});
        ASSERT_EQ(sim.Devices().size(), 2u);
        // udp_port none is reported as -1.
        EXPECT_EQ(sim.Devices()[0].udpPort, -1);
        EXPECT_EQ(sim.Command("get DEVICE_NAME_DEFAULT"), "ok bench-k7");
        EXPECT_EQ(sim.Command("get AIN1"), "ok 2.5");
        EXPECT_EQ(sim.Command("get DAC1"), "ok 0.75");
        // The listing fills in what the file left out: exception=3 and always.
        EXPECT_EQ(sim.Command("faults"), "ok device-error 1000 2555 exception=3 always");
        EXPECT_EQ(sim.Command("stream faults"), "ok stall 20");
        EXPECT_EQ(sim.Command("@1 get PRODUCT_ID"), "ok 4");
        // shutdown answers ok and then ends the process, which must still exit with status 0.
        EXPECT_EQ(sim.Command("shutdown"), "ok");
        EXPECT_TRUE(ExitedCleanly(sim.Terminate()));
    }
    ::unlink(path);
}

TEST(ProcessTest, InvalidConfigurationIsReportedNotServed) {
    // Each argument set must fail at start with a message containing invalid configuration, a
    // missing constants or config file included. A child that starts anyway counts as a failure.
    const std::vector<std::vector<std::string>> cases = {
        {"--constants", Constants(), "--type", "K5"},
        {"--constants", Constants(), "--signal", "AIN0=square:1"},
        {"--constants", Constants(), "--signal", "AIN0=loopback:NOPE"},
        {"--constants", Constants(), "--stream-fault", "jam"},
        {"--constants", Constants(), "--stream-buffer", "100"},
        {"--constants", Constants(), "--frobnicate"},
        {"--constants", "/nonexistent/zrn_constants.json"},
        {"--config", "/nonexistent/config.json"},
    };
    for (const auto& args : cases) {
        try {
            SimulatorProcess sim(args);
            ADD_FAILURE() << "started with " << args.back();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("invalid configuration"), std::string::npos)
                << e.what();
        }
    }
}

// The default port 502 is privileged. A user who is not root (the test drops to nobody when it
// runs as root) gets one line saying why and what to do, and the advice works.
TEST(ProcessTest, UserWhoIsNotRootIsToldHowToStartOrStarts) {
    const std::string asUser =
        ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    auto run = [&](const std::string& args, int* status) {
        // timeout bounds a simulator that starts: it serves until stopped.
        std::string command = "timeout 5 " + asUser + SimulatorProcess::Executable() +
                              " --constants " + Constants() + " --control none " + args + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buf[256];
        while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
        *status = pipe ? ::pclose(pipe) : -1;
        return out;
    };
    int status = 0;
    std::string refused = run("--type K7", &status);
    // Binding the default port 502 fails, which exits with status 1 rather than the 2 of a
    // configuration error.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << refused;
    // The only newline is the last character, so the output is exactly one line.
    EXPECT_EQ(refused.find('\n'), refused.size() - 1) << "one line: " << refused;
    EXPECT_NE(refused.find("127.0.0.1:502: Permission denied"), std::string::npos) << refused;
    EXPECT_NE(refused.find("need root"), std::string::npos) << refused;
    EXPECT_NE(refused.find("--port 0"), std::string::npos) << refused;

    std::string started = run("--type K7 --port 0", &status);
    // With --port 0 the simulator starts and timeout ends it, so only the ready line is checked,
    // not the status.
    EXPECT_NE(started.find("zrn-sim: ready"), std::string::npos) << started;
}

}  // namespace
}  // namespace zrnsim::test
