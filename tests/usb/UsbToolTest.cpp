// zrn-sim --usb hosts the emulated USB devices in its own process; the zrn tool, started with
// the environment the simulator prints, reaches them through unmodified libusb.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "UsbLab.h"
#include "support/SimulatorProcess.h"

namespace zrntest {
namespace {

std::string RunTool(const std::string& environment, const std::string& arguments, int* status) {
    // A sanitized tool refuses to run behind a preloaded library unless told that the order
    // is intended; an unsanitized one ignores the setting.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                             (sanitizer && *sanitizer ? ":" : "") + "verify_asan_link_order=0";
    const std::string command =
        "env " + asan + " " + environment + " " + ZRN_TOOL_EXECUTABLE + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (!pipe) return out;
    std::array<char, 256> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

class UsbTool : public UsbTest {};

TEST_F(UsbTool, ReachesTheSimulatorsUsbDevices) {
    SimulatorProcess sim({"--usb", "--type", "K8", "--serial", "480012345", "--port", "0",
                          "--udp-port", "none", "--stream-port", "none"});
    ASSERT_NE(sim.UsbEnvironment().find("UMOCKDEV_DIR="), std::string::npos);
    int status = -1;
    const std::string info = RunTool(sim.UsbEnvironment(), "-c USB info ANY", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("device type 8\n"), std::string::npos) << info;
    EXPECT_NE(info.find("connection type 1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("serial number 480012345\n"), std::string::npos) << info;

    const std::string read = RunTool(sim.UsbEnvironment(), "-c USB read ANY SERIAL", &status);
    EXPECT_EQ(status, 0) << read;
    EXPECT_EQ(read, "SERIAL = 480012345\n");

    // Unplugged: the tool finds nothing and says so.
    ASSERT_EQ(sim.Command("usb unplug").rfind("ok", 0), 0u);
    const std::string none = RunTool(sim.UsbEnvironment(), "-c USB info ANY", &status);
    EXPECT_EQ(status, 1) << none;
    EXPECT_NE(none.find("1227"), std::string::npos) << none;
}

}  // namespace
}  // namespace zrntest
