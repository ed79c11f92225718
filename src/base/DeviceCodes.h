#pragma once
// The internal codes shared by the open path, the registry, the connections and the pipeline.
// Public device-type and connection-type codes are in CorvaneM.h; these are the library's own.

// Device types are plain ints so that they compare with the public ZRN_dt* constants.
using ZRN_DeviceType = int;
constexpr ZRN_DeviceType ZRN_NULL_DEV_TYPE = -1;         // not yet known
constexpr ZRN_DeviceType ZRN_UNPADDED_DEV_TYPE = -2;     // forces undecorated packets
constexpr ZRN_DeviceType ZRN_ZERO_PADDED_DEV_TYPE = -3;  // forces zero-padded packets
constexpr ZRN_DeviceType ZRN_DEMO_DEV_TYPE = -4;         // the software-only demo device

// Internal connection type: which link a device sits on (NETWORK = Ethernet or WiFi, not yet
// known).
enum class ZRN_ConnectionType : int {
    NULL_CONNECTION = -1,
    ANY = 0,
    USB = 1,
    NETWORK = 2,
    ETHERNET = 3,
    WIFI = 4,
};

enum class ZRN_Protocol : int {
    NULL_PROTOCOL = -1,
    USB = 1,
    TCP = 2,
    UDP = 3,
    ANY = 4,
    USB_OR_TCP = 5,
    USB_OR_UDP = 6,
};

enum class ZRN_IdentifierType : int {
    DEMO = -1,
    ANY = 0,
    IP = 1,
    SERIAL = 2,
    NAME = 3,
};

enum class ZRN_DeviceState : int {
    CONNECTED = 1,
    CLOSED = 2,
    DISCONNECTED = 3,
};

// Mode of an open device: NORMAL, or AUTO_YIELD (the device may be handed to another process).
enum ZRN_DeviceMode : int { ZRN_DEVICE_MODE_NORMAL = 1, ZRN_DEVICE_MODE_AUTO_YIELD = 3 };

// Default TCP port of the command link and the UDP port of Ethernet discovery.
constexpr int ZRN_DEFAULT_TCP_PORT = 502;
constexpr int ZRN_ETHERNET_UDP_PORT = 52362;
