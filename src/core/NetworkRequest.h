#pragma once
// What one network search asks for and what it finds: the transports an open searches, the
// parameters of a search on one network connection type, and the addresses that answered.
#include <cstdint>
#include <set>
#include <string>

#include <json/value.h>
#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "base/DeviceCodes.h"
#include "core/ConnectionRequest.h"

// Which transports a request searches, from the adapter's connection type.
struct ConnectionTypes {
    bool usb = false;
    bool ethernet = false;
    bool wifi = false;

    static ConnectionTypes FromAdapter(const OpenAdapter& adapter) {
        const ZRN_ConnectionType type = adapter.GetConnectionType();
        ConnectionTypes types;
        types.usb = type == ZRN_ConnectionType::ANY || type == ZRN_ConnectionType::USB;
        types.ethernet = type == ZRN_ConnectionType::ANY || type == ZRN_ConnectionType::NETWORK ||
                         type == ZRN_ConnectionType::ETHERNET;
        types.wifi = type == ZRN_ConnectionType::ANY || type == ZRN_ConnectionType::NETWORK ||
                     type == ZRN_ConnectionType::WIFI;
        return types;
    }
};

// An IPv4 address (network byte order) and a port, ordered by address, then port.
struct NetworkAddress {
    int32_t ip = 0;
    int port = 0;

    bool operator<(const NetworkAddress& other) const {
        if (ip != other.ip) return static_cast<uint32_t>(ip) < static_cast<uint32_t>(other.ip);
        return port < other.port;
    }
    bool operator==(const NetworkAddress& other) const {
        return ip == other.ip && port == other.port;
    }
};

// One device address to open: from a discovery answer, an address file, or the caller's IP.
struct NetworkResponse {
    NetworkAddress address;
    ZRN_DeviceType deviceType = ZRN_NULL_DEV_TYPE;
    // Local calendar days on which opening this address failed since it last succeeded.
    std::set<boost::gregorian::date> errorDays;
    // Set when the device answered a discovery broadcast: only then are open failures about
    // it recorded in the results.
    bool discovered = false;
    Json::Value lastKnownDevice;  // null when not known

    // A discovery answer from port 502 comes from the WiFi interface.
    ZRN_ConnectionType GetConnectionType() const {
        return address.port == ZRN_DEFAULT_TCP_PORT ? ZRN_ConnectionType::WIFI
                                                    : ZRN_ConnectionType::ETHERNET;
    }
};

// One search on one network connection type (NETWORK, ETHERNET or WIFI).
struct NetworkRequest {
    explicit NetworkRequest(const ConnectionRequest& connectionRequest)
        : request(connectionRequest) {}

    ZRN_ConnectionType connectionType = ZRN_ConnectionType::NETWORK;
    bool tcpInitForK7WiFi = false;
    ZRN_Protocol initProtocol = ZRN_Protocol::TCP;
    ZRN_Protocol protocol = ZRN_Protocol::TCP;  // the adapter's
    int attempts = 1;
    int listenTimeoutMs = 0;
    int openTimeoutMs = 0;
    ConnectionRequest request;
};

// A network interface a discovery pass broadcast on.
struct NetworkInterface {
    int32_t broadcastIP = 0;  // network byte order
    std::string name;
};
