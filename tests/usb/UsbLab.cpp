#include "UsbLab.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

namespace zrntest {

UsbLab::UsbLab(const std::vector<UsbDeviceEntry>& devices) {
    zrnsim::SimulatorConfig config;
    config.constantsPath = std::string(ZRN_SOURCE_DIR) + "/data/zrn_constants.json";
    config.controlPort = -1;
    config.usb = true;
    for (const UsbDeviceEntry& wanted : devices) {
        zrnsim::DeviceConfig device;
        device.type = wanted.type;
        device.serial = wanted.serial;
        device.name = wanted.name;
        device.link = zrnsim::Link::kUsb;
        // Served over USB only: the TCP server listens on an ephemeral loopback port, and
        // no UDP responder or stream port is opened.
        device.port = 0;
        device.udpPort = -2;
        device.streamPort = -2;
        config.devices.push_back(device);
    }
    sim_ = std::make_unique<zrnsim::Simulator>(config);
    sim_->Start();
}

void UsbLab::Command(size_t i, const std::string& command) {
    const std::string answer = sim_->Execute("@" + std::to_string(i) + " " + command);
    ASSERT_EQ(answer.rfind("ok", 0), 0u) << command << ": " << answer;
}

std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

}  // namespace zrntest
