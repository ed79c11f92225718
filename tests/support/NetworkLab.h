// A lab network of simulated devices for tests that broadcast. It lives inside the network
// namespace of the test's own (see NetworkNamespace.h): each subnet is a veth pair whose first
// end holds the host's address 10.77.S.1/24 and whose second end holds the devices'
// addresses 10.77.S.H/24; all devices run in one zrn-sim process on their own addresses with
// the standard ports (TCP 502, UDP 52362 on Ethernet and 502 on WiFi). Nothing here touches
// the host's interfaces: the constructor refuses to run outside an isolated namespace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/SimulatorProcess.h"

namespace zrntest {

// Fails (throws std::runtime_error) unless this process sits in a network namespace other
// than its parent's whose interfaces are only lo and the lab's own veths. Call before
// anything broadcasts.
void RequireIsolatedNetwork();

struct LabDevice {
    std::string model = "K7";        // K4, K7, K8
    std::string link = "ethernet";   // ethernet or wifi
    int subnet = 0;                  // 0-based: addresses 10.77.(subnet + 1).host
    int host = 10;                   // 2 to 254
    std::vector<std::string> extra;  // further zrn-sim device options
};

class NetworkLab {
  public:
    // Builds the subnets and starts the devices (none: only the subnets).
    NetworkLab(int subnets, const std::vector<LabDevice>& devices);
    ~NetworkLab();
    NetworkLab(const NetworkLab&) = delete;
    NetworkLab& operator=(const NetworkLab&) = delete;

    // Puts one more address on a subnet's device side (for a test's own responders).
    std::string AddDeviceAddress(int subnet, int host);
    static std::string Address(int subnet, int host);
    static std::string HostAddress(int subnet) { return Address(subnet, 1); }
    // The address in host byte order, as the listing calls report it.
    static int HostOrder(const std::string& dotted);

    SimulatorProcess& Sim() { return *sim_; }
    const std::vector<SimulatorProcess::Device>& Devices() const { return sim_->Devices(); }
    // The simulated device at this address (throws when none).
    const SimulatorProcess::Device& At(const std::string& address) const;

  private:
    std::unique_ptr<SimulatorProcess> sim_;
};

// The usual lab: two K7 on Ethernet (subnet 0), a K4 on Ethernet and a K8 on WiFi (subnet
// 1), each on an address of its own.
std::vector<LabDevice> MixedLab();

}  // namespace zrntest
