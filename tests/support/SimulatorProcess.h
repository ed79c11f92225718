// Runs zrn-sim as a child process for a test: starts it, waits (bounded) for the addresses it
// bound, talks to its control channel, and stops it on destruction. Independent of the library.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zrntest {

class SimulatorProcess {
  public:
    struct Device {
        int index = 0;
        std::string model;  // "K7"
        uint32_t serial = 0;
        std::string link;  // "ethernet", "wifi" or "usb"
        std::string address;
        int tcpPort = 0;
        int udpPort = -1;     // -1: no UDP responder
        int streamPort = -1;  // -1: no stream port
    };

    // Arguments as for zrn-sim. Without any --port, --device or --config, "--port 0" is added so
    // that the device takes ephemeral TCP and UDP ports; "--control 0" is added unless the
    // arguments choose a control port. Throws std::runtime_error (with zrn-sim's error output)
    // when the simulator does not come up within the time-out.
    explicit SimulatorProcess(std::vector<std::string> args,
                              std::chrono::milliseconds startTimeout = std::chrono::seconds(10));
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    const std::vector<Device>& Devices() const { return devices_; }
    const Device& First() const { return devices_.at(0); }
    int ControlPort() const { return controlPort_; }
    // With --usb: the environment a client needs to see the emulated USB devices
    // ("UMOCKDEV_DIR=... LD_PRELOAD=..."); empty otherwise.
    const std::string& UsbEnvironment() const { return usbEnvironment_; }
    pid_t Pid() const { return pid_; }

    // Sends one control command and returns its one-line answer ("ok ..." or "error ...").
    // Throws std::runtime_error when no answer comes within the time-out.
    std::string Command(const std::string& line,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Sends SIGTERM and waits for the exit; returns the wait status, or -1 after a time-out
    // (the process is then killed).
    int Terminate(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The path of the zrn-sim executable: $ZRN_SIM if set, else the one built with the tests.
    static std::string Executable();

  private:
    void ReadReadyLines(std::chrono::milliseconds timeout);
    void ParseLine(const std::string& line);
    std::string DrainStderr();

    pid_t pid_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    int control_ = -1;
    int controlPort_ = -1;
    std::string usbEnvironment_;
    std::vector<Device> devices_;
};

}  // namespace zrntest
