#pragma once
// Where the library instances of one computer meet. Servers listen on the loopback address
// only: every instance connects to loopback, and a server on all interfaces would let any
// host of the network read the process table and make a process give up its device.
#include <string>

namespace rpc_addresses {

inline std::string GetLocalClientAddress(long port) {
    // The numeric loopback address rather than a host name: a name that resolves to the IPv6
    // loopback first would miss a server that listens on the IPv4 one.
    return "127.0.0.1:" + std::to_string(port);
}

inline std::string GetLocalServerAddress(long port) {
    return "127.0.0.1:" + std::to_string(port);
}

}  // namespace rpc_addresses
