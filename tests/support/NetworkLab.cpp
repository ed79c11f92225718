/*
 * Builds the lab's subnets by running ip commands through the shell and starts one simulator
 * process for all devices. Each subnet gets a veth pair named from kPrefix; the constructor first
 * checks isolation, then adds links and host addresses, then puts each device address on the
 * device end before the simulator starts, so the simulator can bind to it. Interface names and
 * addresses follow from the subnet index alone.
 */
#include "support/NetworkLab.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace zrntest {
namespace {

// RequireIsolatedNetwork accepts only interfaces beginning with this prefix; subnet 0 gives zlab0h
// and zlab0d.
const char* const kPrefix = "zlab";

std::string HostEnd(int subnet) {
    return kPrefix + std::to_string(subnet) + "h";
}
std::string DeviceEnd(int subnet) {
    return kPrefix + std::to_string(subnet) + "d";
}

// Output is discarded; a nonzero exit status throws with the command text.
void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("lab: '" + command + "' failed");
}

// Two processes share a network namespace exactly when their /proc/<pid>/ns/net entries have the
// same inode.
ino_t NamespaceOf(const std::string& pid) {
    struct stat info {};
    if (::stat(("/proc/" + pid + "/ns/net").c_str(), &info) != 0)
        throw std::runtime_error("lab: cannot read the network namespace of " + pid);
    return info.st_ino;
}

}  // namespace

void RequireIsolatedNetwork() {
    // Comparing with the parent catches a child that never left the parent's namespace.
    if (NamespaceOf("self") == NamespaceOf(std::to_string(::getppid())))
        throw std::runtime_error("lab: not inside a network namespace of the test's own");
    // The kernel's list for this namespace (sysfs would show the namespace it was mounted in).
    struct if_nameindex* names = ::if_nameindex();
    if (!names) throw std::runtime_error("lab: cannot list the interfaces");
    std::string stranger;
    for (const struct if_nameindex* item = names; item->if_index != 0; ++item) {
        const std::string name = item->if_name;
        // Only the last unexpected name is kept; one is enough to refuse.
        if (name != "lo" && name.rfind(kPrefix, 0) != 0) stranger = name;
    }
    ::if_freenameindex(names);
    if (!stranger.empty())
        throw std::runtime_error("lab: interface '" + stranger + "' is not the lab's own");
}

NetworkLab::NetworkLab(int subnets, const std::vector<LabDevice>& devices) {
    RequireIsolatedNetwork();
    for (int s = 0; s < subnets; ++s) {
        Run("ip link add " + HostEnd(s) + " type veth peer name " + DeviceEnd(s));
        Run("ip addr add " + HostAddress(s) + "/24 brd + dev " + HostEnd(s));
        Run("ip link set " + HostEnd(s) + " up");
        Run("ip link set " + DeviceEnd(s) + " up");
    }
    if (devices.empty()) return;
    std::vector<std::string> args;
    for (const LabDevice& d : devices) {
        // A device on a missing subnet throws before the simulator starts.
        if (d.subnet < 0 || d.subnet >= subnets) throw std::runtime_error("lab: no such subnet");
        const std::string address = AddDeviceAddress(d.subnet, d.host);
        if (!args.empty()) args.push_back("--device");
        for (const std::string& a :
             {std::string("--type"), d.model, std::string("--link"), d.link,
              std::string("--address"), address, std::string("--port"), std::string("502")})
            args.push_back(a);
        args.insert(args.end(), d.extra.begin(), d.extra.end());
    }
    sim_ = std::make_unique<SimulatorProcess>(args, std::chrono::seconds(30));
}

NetworkLab::~NetworkLab() = default;  // the namespace, and its veths, end with the test's child

std::string NetworkLab::AddDeviceAddress(int subnet, int host) {
    const std::string address = Address(subnet, host);
    Run("ip addr add " + address + "/24 brd + dev " + DeviceEnd(subnet));
    return address;
}

std::string NetworkLab::Address(int subnet, int host) {
    // Subnet index 0 maps to 10.77.1.x, so the third octet is never 0.
    return "10.77." + std::to_string(subnet + 1) + "." + std::to_string(host);
}

int NetworkLab::HostOrder(const std::string& dotted) {
    in_addr address{};
    if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1)
        throw std::runtime_error("lab: bad address " + dotted);
    return static_cast<int>(ntohl(address.s_addr));
}

const SimulatorProcess::Device& NetworkLab::At(const std::string& address) const {
    for (const auto& device : sim_->Devices())
        if (device.address == address) return device;
    throw std::runtime_error("lab: no device at " + address);
}

std::vector<LabDevice> MixedLab() {
    std::vector<LabDevice> devices(4);
    devices[0] = {"K7", "ethernet", 0, 10, {}};
    devices[1] = {"K7", "ethernet", 0, 11, {}};
    devices[2] = {"K4", "ethernet", 1, 20, {}};
    devices[3] = {"K8", "wifi", 1, 21, {}};
    return devices;
}

}  // namespace zrntest
