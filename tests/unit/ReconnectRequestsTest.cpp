// The searches the reconnect thread runs for devices lost for good: which transports are
// searched, on which network connection type, for which device type, and what the requests
// promise (identifier ANY, open devices skipped, nothing registered).
#include <gtest/gtest.h>

#include "CorvaneM.h"
#include "core/ReconnectRequests.h"
#include "core/ZRNDev.h"
#include "transports/Connection.h"

namespace {

// A Connection in the DISCONNECTED state whose NeedsSearchReconnect returns true, so any device
// built on it counts as needing a search to be found again. All I/O and reconnect hooks do
// nothing.
class LostConnection : public Connection {
  public:
    LostConnection(ZRN_ConnectionType type, ZRN_Protocol protocol, ZRN_DeviceType device)
        : Connection(type, protocol, 502, ZRN_DeviceState::DISCONNECTED, 0, LowLevelHandle(), 1) {
        GetMutableDevAttributes().SetDeviceType(device);
    }
    void CloseAnyConnections() override {}
    void AbortAnyConnections() override {}
    void WriteBytes(const unsigned char*, int, int) override {}
    void ReadBytes(unsigned char*, int, int*, int) override {}
    void InitialFlushIfNeeded(ZRN_DeviceType) override {}
    bool PassiveReconnect() override { return false; }
    bool ActiveReconnect() override { return false; }
    bool NeedsActiveReconnect() override { return false; }
    bool NeedsSearchReconnect() override { return true; }
    int GetUSBMaxPacketSize() override { return 64; }
};

struct Lost {
    ZRN_ConnectionType type;
    ZRN_Protocol protocol;
    ZRN_DeviceType device;
    // openedAs is passed to OpenAdapter. It decides whether the search may go beyond the transport
    // the device was lost on.
    int openedAs;  // public connection type of the open
};

// Handles are numbered from 1 in list order, and every device is opened with the identifier "ANY".
std::vector<std::shared_ptr<ZRNDev>> Devices(const std::vector<Lost>& lost) {
    std::vector<std::shared_ptr<ZRNDev>> devices;
    int handle = 1;
    for (const Lost& l : lost)
        devices.push_back(
            std::make_shared<ZRNDev>(std::make_shared<LostConnection>(l.type, l.protocol, l.device),
                                     handle++, OpenAdapter(l.device, l.openedAs, "ANY")));
    return devices;
}

// "-" for a request that is not made, else its connection type and device type.
std::string Describe(const std::optional<ConnectionRequest>& request) {
    if (!request) return "-";
    const OpenAdapter& a = request->adapter;
    // These checks run for every request that exists, so each case also verifies the shared
    // settings of the request. Those are: any identifier, devices already registered skipped, none
    // newly registered, between 1 and 128 devices, and deep search mode 2.
    EXPECT_EQ(a.GetIdentifierType(), ZRN_IdentifierType::ANY);
    EXPECT_TRUE(request->skipRegistered);
    EXPECT_FALSE(request->registerNew);
    EXPECT_EQ(request->minimum, 1);
    EXPECT_EQ(request->maximum, 128);
    EXPECT_EQ(request->deepSearchMode, 2);
    // The result is the numeric connection type and device type, such as "3/7", which is the form
    // the case table expects.
    return std::to_string(static_cast<int>(a.GetConnectionType())) + "/" +
           std::to_string(a.GetDeviceType());
}

constexpr auto kUsb = ZRN_ConnectionType::USB;
constexpr auto kEth = ZRN_ConnectionType::ETHERNET;
constexpr auto kWifi = ZRN_ConnectionType::WIFI;

TEST(ReconnectRequests, FromTheLostDevices) {
    struct Case {
        const char* what;
        std::vector<Lost> lost;
        bool stickySerial, stickyConnection;
        std::string usb, tcp, udp;  // connection type / device type
    };
    // Lost devices of two different types share one network search whose device type is 0, not a
    // specific type. A UDP loss adds a UDP request as well. A USB device opened as ANY gains a
    // network search when stickyConnection is false, but stays on USB when it is true. With no
    // lost devices no request is made.
    const Case cases[] = {
        {"one Ethernet K7 over TCP",
         {{kEth, ZRN_Protocol::TCP, ZRN_dtK7, ZRN_ctETHERNET}},
         true,
         true,
         "-",
         "3/7",
         "-"},
        {"Ethernet and WiFi, two types",
         {{kEth, ZRN_Protocol::TCP, ZRN_dtK7, ZRN_ctETHERNET},
          {kWifi, ZRN_Protocol::UDP, ZRN_dtK8, ZRN_ctWIFI_UDP}},
         true,
         true,
         "-",
         "2/0",
         "2/0"},
        {"USB only, sticky connection",
         {{kUsb, ZRN_Protocol::USB, ZRN_dtK7, ZRN_ctANY}},
         true,
         true,
         "1/7",
         "-",
         "-"},
        {"USB opened as ANY, not sticky: also the network",
         {{kUsb, ZRN_Protocol::USB, ZRN_dtK7, ZRN_ctANY}},
         true,
         false,
         "1/7",
         "2/7",
         "-"},
        {"WiFi opened as ANY, not sticky",
         {{kWifi, ZRN_Protocol::TCP, ZRN_dtK4, ZRN_ctANY}},
         false,
         false,
         "1/4",
         "2/4",
         "-"},
        {"nothing lost", {}, true, true, "-", "-", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReconnectRequests r =
            GetReconnectDevicesRequests(Devices(c.lost), c.stickySerial, c.stickyConnection);
        EXPECT_EQ(Describe(r.usb), c.usb);
        EXPECT_EQ(Describe(r.tcp), c.tcp);
        EXPECT_EQ(Describe(r.udp), c.udp);
        // A UDP request must ask for UDP and use the UDP protocol, and a TCP request must use TCP.
        if (r.udp) {
            EXPECT_TRUE(r.udp->udpWanted);
            EXPECT_EQ(r.udp->adapter.GetProtocol(), ZRN_Protocol::UDP);
        }
        if (r.tcp) {
            EXPECT_EQ(r.tcp->adapter.GetProtocol(), ZRN_Protocol::TCP);
        }
    }
}

}  // namespace
