// A subnet that only a router reaches, for tests of the address files: broadcasts of the
// test's namespace never get there, so its devices can be found only by address. Three
// network namespaces: the test's own (isolated, see NetworkNamespace.h) holds the near end
// 10.78.1.1/24 and a route to the far subnet; a router namespace forwards between
// 10.78.1.2/24 and 10.78.2.1/24; a device namespace holds the far devices' addresses
// 10.78.2.H/24 and runs zrn-sim. The router and device namespaces are held by two child
// processes that die with the test's process.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/NetworkLab.h"
#include "support/SimulatorProcess.h"

namespace zrntest {

class RoutedLab {
  public:
    // Devices on the far subnet (their `subnet` is ignored; `host` picks the address).
    explicit RoutedLab(const std::vector<LabDevice>& devices);
    ~RoutedLab();
    RoutedLab(const RoutedLab&) = delete;
    RoutedLab& operator=(const RoutedLab&) = delete;

    static std::string FarAddress(int host) { return "10.78.2." + std::to_string(host); }
    // Another address on the far subnet, for devices that come later.
    void AddFarAddress(int host);
    const std::vector<SimulatorProcess::Device>& Devices() const { return sim_->Devices(); }
    const SimulatorProcess::Device& At(const std::string& address) const;
    // A control command to the far simulator (whose control channel is in its namespace).
    std::string Command(const std::string& line);

  private:
    // Runs a shell command inside the namespace of a holder process; throws when it fails.
    static void RunIn(pid_t holder, const std::string& command);

    pid_t router_ = -1;
    pid_t far_ = -1;
    std::unique_ptr<SimulatorProcess> sim_;
};

}  // namespace zrntest
