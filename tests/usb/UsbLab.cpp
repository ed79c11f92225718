#include "UsbLab.h"

#include <dirent.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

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

std::vector<std::string> NewDescriptors(const std::vector<int>& before) {
    std::vector<std::string> left;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        left.clear();
        for (int fd : OpenDescriptors()) {
            if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
            char target[256] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
            // The emulator's own event loop makes wake-up descriptors on its worker thread at
            // times; the library's libusb context (whose event descriptors would come with a
            // timer descriptor) is checked through ZRUSB_HasContext instead.
            if (std::string(target) == "anon_inode:[eventfd]") continue;
            left.push_back(target);
        }
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return left;
}

}  // namespace zrntest
