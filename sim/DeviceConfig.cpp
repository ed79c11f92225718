/*
 * Resolves one device's configuration. A small model table supplies default serials and firmware.
 * The packet limit follows the link in force, and the UDP and stream ports are derived when left
 * at -1. Complete fills the serial, firmware and name defaults and rejects out-of-range values
 * with ConfigError.
 */
#include "DeviceConfig.h"

#include "ConfigError.h"

namespace zrnsim {

namespace {

struct ModelRow {
    int type;
    const char* name;
    uint32_t firstSerial;
    double firmware;
};

// Serial numbers start with the model's digits; the index of the device is added.
constexpr ModelRow kModels[] = {
    {4, "K4", 440010000u, 1.30}, {7, "K7", 470010000u, 1.03}, {8, "K8", 480010000u, 1.40}};

const ModelRow* FindModel(int type) {
    for (const auto& row : kModels)
        if (row.type == type) return &row;
    return nullptr;
}

}  // namespace

const char* ModelName(int type) {
    const ModelRow* row = FindModel(type);
    return row ? row->name : "?";
}

const char* LinkName(Link link) {
    switch (link) {
        case Link::kUsb:
            return "usb";
        case Link::kEthernet:
            return "ethernet";
        case Link::kWifi:
            return "wifi";
    }
    return "?";
}

int DeviceConfig::PacketLimit() const {
    switch (link) {
        case Link::kUsb:
            return packetUsb;
        case Link::kWifi:
            return packetWifi;
        case Link::kEthernet:
            break;
    }
    // Ethernet breaks out of the switch, so Ethernet and any value outside the enum both get the
    // Ethernet limit.
    return packetEthernet;
}

int DeviceConfig::UdpPortFor() const {
    if (udpPort != -1) return udpPort;
    // A value of -2 is not -1, so it is returned unchanged as "none". At -1, WiFi answers on 502
    // and the other links on 52362.
    return link == Link::kWifi ? 502 : 52362;
}

int DeviceConfig::StreamPortFor() const {
    // 200 above the command port: 702 beside 502, as hosts expect by default, and an
    // unprivileged port beside an unprivileged one.
    if (streamPort != -1) return streamPort;
    // Port 502 gives 702. Port 0 (ephemeral) gives 0, and port 65400 also gives 0 because 65600
    // would exceed 65535.
    return port == 0 || port + 200 > 65535 ? 0 : port + 200;
}

void DeviceConfig::Complete(int index) {
    const ModelRow* model = FindModel(type);
    if (!model) throw ConfigError("device type must be K4, K7 or K8");
    // For example, a K7 at index 2 gets 470010002.
    if (serial == 0) serial = model->firstSerial + static_cast<uint32_t>(index);
    if (firmware == 0.0) firmware = model->firmware;
    if (name.empty()) name = std::string("ZRNSIM-") + model->name + "-" + std::to_string(serial);
    // The name register holds at most 49 characters plus a padding byte.
    if (name.size() > 49) throw ConfigError("device name longer than 49 characters");
    for (int limit : {packetUsb, packetEthernet, packetWifi})
        if (limit < 12 || limit > 65535)
            throw ConfigError("packet sizes must be 12 to 65535 bytes");
    if (port < 0 || port > 65535) throw ConfigError("TCP port must be 0 to 65535");
    // The lower bound of -2 lets the -1 (automatic) and -2 (none) markers through.
    if (udpPort < -2 || udpPort > 65535) throw ConfigError("UDP port must be 0 to 65535");
    if (streamPort < -2 || streamPort > 65535) throw ConfigError("stream port must be 0 to 65535");
    if (streamBufferBytes < 2048 || streamBufferBytes > (64u << 20))
        throw ConfigError("stream buffer must be 2048 bytes to 64 MiB");
}

}  // namespace zrnsim
