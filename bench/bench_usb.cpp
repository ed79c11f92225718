// One-register reads over USB against a simulated K7 on an emulated USB bus hosted in this
// process, in one run:
//   bare  the same request and answer bytes as ZRN_eReadAddress, as a libusb bulk write on
//         0x01 and a bulk read on 0x82 through a libusb handle of its own (the transport's
//         limit on this emulator);
//   zrn   ZRN_eReadAddress of one register, end to end through the C interface.
// Both reach the same emulated device. The methods take turns in rounds, so that a change of
// machine load hits them alike; figures are medians over the rounds, the ratio is the median
// of the per-round ratios. CPU time is not reported: the emulated device file is always ready
// for polling, so every wait for a transfer spins.
//
//   zrn_bench_usb [--rounds R] [--ops N]
#include <libusb.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRegister = 2100;  // DIO0_DIRECTION: one 16-bit register
constexpr int kVendor = 0x0CD5;
constexpr int kTimeoutMs = 2000;

// Feedback read of one register: 12 bytes out on 0x01, 10 back on 0x82.
struct BareExchange {
    libusb_device_handle* handle = nullptr;
    uint16_t tid = 0;
    void operator()() {
        ++tid;
        unsigned char request[12] = {static_cast<unsigned char>(tid >> 8),
                                     static_cast<unsigned char>(tid),
                                     0,
                                     0,
                                     0,
                                     6,
                                     1,
                                     76,
                                     0,
                                     kRegister >> 8,
                                     kRegister & 0xFF,
                                     1};
        unsigned char answer[10];
        int moved = 0;
        int result = libusb_bulk_transfer(handle, 0x01, request, sizeof request, &moved, kTimeoutMs);
        if (result != 0 || moved != sizeof request)
            throw std::runtime_error("bare write failed: " + std::to_string(result));
        result = libusb_bulk_transfer(handle, 0x82, answer, sizeof answer, &moved, kTimeoutMs);
        if (result != 0 || moved != sizeof answer || answer[0] != request[0] ||
            answer[1] != request[1])
            throw std::runtime_error("bare read failed: " + std::to_string(result) + ", " +
                                     std::to_string(moved) + " bytes");
    }
};

// A libusb handle of its own on the K7. It claims nothing: the library holds the interface,
// and the two never exchange at the same time.
libusb_device_handle* OpenBare(libusb_context* context) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count && !handle; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == kVendor &&
            d.idProduct == ZRN_dtK7 && libusb_open(list[i], &handle) != 0)
            handle = nullptr;
    }
    libusb_free_device_list(list, 1);
    if (!handle) throw std::runtime_error("no emulated K7 for the bare exchange");
    return handle;
}

struct Method {
    std::string name;
    std::function<void()> op;
    std::vector<double> usPerOp;  // one entry per round
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Run(int rounds, int ops) {
    zrnsim::SimulatorConfig config;
    config.constantsPath = ZRN_SOURCE_DIR "/data/zrn_constants.json";
    config.controlPort = -1;
    config.usb = true;
    zrnsim::DeviceConfig device;
    device.type = ZRN_dtK7;
    device.link = zrnsim::Link::kUsb;
    device.port = 0;
    device.udpPort = -2;
    device.streamPort = -2;
    config.devices.push_back(device);
    zrnsim::Simulator sim(config);
    sim.Start();

    int handle = 0;
    if (ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &handle) != 0)
        throw std::runtime_error("ZRN_Open over USB failed");
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) throw std::runtime_error("libusb_init failed");
    BareExchange bare{OpenBare(context)};

    std::vector<Method> methods = {
        {"bare", std::ref(bare), {}},
        {"zrn",
         [&] {
             double value = 0;
             if (ZRN_eReadAddress(handle, kRegister, ZRN_UINT16, &value) != 0)
                 throw std::runtime_error("ZRN_eReadAddress failed");
         },
         {}},
    };
    for (auto& m : methods)
        for (int i = 0; i < std::max(1, ops / 10); ++i) m.op();
    for (int r = 0; r < rounds; ++r) {
        std::rotate(methods.begin(), methods.begin() + 1, methods.end());
        for (auto& m : methods) {
            const auto start = Clock::now();
            for (int i = 0; i < ops; ++i) m.op();
            m.usPerOp.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count() / ops);
        }
    }
    std::sort(methods.begin(), methods.end(),
              [](const Method& a, const Method& b) { return a.name < b.name; });
    const Method& bareMethod = methods[0];
    const Method& zrnMethod = methods[1];
    std::vector<double> ratios;
    for (size_t i = 0; i < zrnMethod.usPerOp.size(); ++i)
        ratios.push_back(zrnMethod.usPerOp[i] / bareMethod.usPerOp[i]);

    std::printf("%d rounds of %d one-register reads per method\n\n", rounds, ops);
    std::printf("| method | median us/op | min us/op |\n|---|---|---|\n");
    for (const auto& m : methods)
        std::printf("| %s | %.1f | %.1f |\n", m.name.c_str(), Median(m.usPerOp),
                    *std::min_element(m.usPerOp.begin(), m.usPerOp.end()));
    std::printf("\nzrn / bare libusb exchange: %.3f (median of per-round ratios; goal <= 1.10)\n",
                Median(ratios));

    libusb_close(bare.handle);
    libusb_exit(context);
    ZRN_CloseAll();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20, ops = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--ops") == 0) ops = std::atoi(argv[i + 1]);
    }
    char dir[] = "/tmp/zrn-bench-XXXXXX";  // a library directory of its own
    if (!mkdtemp(dir)) return 1;
    setenv("ZRN_LIBRARY_DIR", dir, 1);
    try {
        return Run(rounds, ops);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zrn_bench_usb: %s\n", e.what());
        return 1;
    }
}
