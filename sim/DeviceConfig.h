// Everything that describes one simulated device: identity, links, signals and faults.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CalibrationFlash.h"
#include "FaultPlan.h"
#include "SignalModel.h"
#include "StreamFault.h"

namespace zrnsim {

// Values of the connection-type register.
enum class Link { kUsb = 10, kEthernet = 11, kWifi = 12 };

struct DeviceConfig {
    int type = 7;                 // product ID: 4, 7 or 8
    uint32_t serial = 0;          // 0: chosen from the model and the device's index
    double firmware = 0.0;        // 0: the model's default
    std::string name;             // empty: "ZRNSIM-K7-<serial>"
    Link link = Link::kEthernet;  // what the device says it is connected through
    int packetUsb = 64;           // maximum packet bytes per connection
    int packetEthernet = 1040;
    int packetWifi = 500;
    bool highResolution = true;  // K7: high-resolution converter installed
    CalibrationMode calibration = CalibrationMode::kPerturbed;
    std::map<std::string, SignalShape> signals;                  // by input name (AIN3)
    std::vector<std::pair<std::string, std::string>> registers;  // initial NAME|ADDRESS = value
    std::vector<Fault> faults;
    std::vector<StreamFault> streamFaults;
    size_t streamBufferBytes = 32768;  // the device's stream buffer

    std::string address = "127.0.0.1";  // TCP and UDP bind address
    int port = 502;                     // TCP command port; 0 = ephemeral
    int udpPort = -1;                   // -1: by link (52362 Ethernet, 502 WiFi); -2: none
    std::string udpBroadcast = "auto";  // extra broadcast listen addresses: auto, none, list
    int streamPort = -1;                // -1: port + 200 (ephemeral when port is 0); -2: none

    int PacketLimit() const;    // of the link in force
    int UdpPortFor() const;     // the requested UDP port, -2 for none
    int StreamPortFor() const;  // the requested stream port, -2 for none
    // Fills serial, firmware and name defaults; checks ranges. Throws ConfigError.
    void Complete(int index);
};

struct SimulatorConfig {
    std::string constantsPath;  // "none": built-in registers only
    std::string controlAddress = "127.0.0.1";
    int controlPort = 0;  // -1: no control channel
    bool usb = false;     // also serve every device as an emulated USB device
    std::vector<DeviceConfig> devices;
};

const char* ModelName(int type);
const char* LinkName(Link link);

}  // namespace zrnsim
