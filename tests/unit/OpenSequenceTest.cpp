// Decisions of the open sequence that need no device: the network search parameters, TCP or
// UDP initialisation, and the packet size assumed before a device says.
#include <gtest/gtest.h>

#include "CorvaneM.h"
#include "core/ConnectionRequest.h"
#include "core/DeviceAttributeLoader.h"
#include "core/DeviceFactory.h"
#include "core/NetworkRequest.h"
#include "platform/PlatformFactory.h"
#include "services/LibraryConfigurations.h"

namespace {

using CT = ZRN_ConnectionType;
using PR = ZRN_Protocol;

// The rows set the WiFi attempt count, open time-out and UDP listing flag, then expect
// InitializeNetworkRequest to copy the first two into out and set both initProtocol and protocol
// to UDP while udpWanted is true.
TEST(OpenSequence, NetworkRequestParameters) {
    auto configurations = LibraryConfigurations::GetInstance();
    configurations->Update(ZRN_LISTALL_NUM_ATTEMPTS_WIFI, 3);
    configurations->Update(ZRN_WIFI_OPEN_TIMEOUT_MS, 1234);
    configurations->Update(ZRN_LISTALL_UDP_WIFI, true);
    auto factory = PlatformFactory::GetPlatform()->GetDeviceFactory();
    ConnectionRequest request(OpenAdapter(ZRN_dtK7, ZRN_ctWIFI_UDP, "ANY"));
    request.udpWanted = true;
    // out is reused by every later call, so the TCP expectation also shows that the second call
    // overwrites the UDP left by the first.
    NetworkRequest out(request);
    factory->InitializeNetworkRequest(CT::WIFI, request, &out);
    EXPECT_EQ(out.attempts, 3);
    EXPECT_EQ(out.openTimeoutMs, 1234);
    EXPECT_EQ(out.initProtocol, PR::UDP);
    EXPECT_EQ(out.protocol, PR::UDP);
    request.udpWanted = false;
    factory->InitializeNetworkRequest(CT::WIFI, request, &out);
    EXPECT_EQ(out.initProtocol, PR::TCP);
    try {
        // USB is refused with a thrown int code, ZRNE_INVALID_CONNECTION_TYPE; FAIL() is reached
        // only if nothing is thrown.
        factory->InitializeNetworkRequest(CT::USB, request, &out);
        FAIL();
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_INVALID_CONNECTION_TYPE);
    }
}

// Per the table, a TCP initProtocol stays TCP. A UDP one turns to TCP only when protocol is ANY,
// the answer's port is 502, tcpInitForK7WiFi is set and the device type is 7 or -1; any other mix
// keeps UDP.
TEST(OpenSequence, InitProtocol) {
    ConnectionRequest request(OpenAdapter(ZRN_dtANY, ZRN_ctANY, "ANY"));
    struct {
        PR initProtocol, protocol;
        int port, deviceType;
        bool tcpForK7WiFi;
        PR result;
    } cases[] = {
        {PR::TCP, PR::UDP, 52362, 7, false, PR::TCP},
        {PR::UDP, PR::ANY, 52362, 7, true, PR::UDP},  // Ethernet answer
        {PR::UDP, PR::UDP, 502, 7, true, PR::UDP},    // TCP not wanted
        {PR::UDP, PR::ANY, 502, 7, true, PR::TCP},    // WiFi K7
        {PR::UDP, PR::ANY, 502, -1, true, PR::TCP},   // WiFi, type not known
        {PR::UDP, PR::ANY, 502, 4, true, PR::UDP},    // WiFi K4
        {PR::UDP, PR::ANY, 502, 7, false, PR::UDP},
    };
    for (const auto& c : cases) {
        // A fresh NetworkRequest per row keeps one case's fields out of the next.
        NetworkRequest network(request);
        network.initProtocol = c.initProtocol;
        network.protocol = c.protocol;
        network.tcpInitForK7WiFi = c.tcpForK7WiFi;
        NetworkResponse response;
        response.address.port = c.port;
        response.deviceType = c.deviceType;
        EXPECT_EQ(DeviceFactory::GetInitProtocol(network, response), c.result)
            << c.port << " " << c.deviceType;
    }
}

// In these rows only K7 on Ethernet gets 1040 bytes, K7 on WiFi and K8 on a network link get 500,
// and TALLY, RX9 and K4 get 64 whatever the link.
TEST(OpenSequence, ProvisionalPacketSize) {
    struct {
        int type;
        CT link;
        int bytes;
    } cases[] = {
        {ZRN_dtK7, CT::ETHERNET, 1040},  {ZRN_dtK7, CT::WIFI, 500},
        {ZRN_dtK8, CT::NETWORK, 500},    {ZRN_dtK4, CT::USB, 64},
        {ZRN_dtTALLY, CT::ETHERNET, 64}, {ZRN_dtRX9, CT::ETHERNET, 64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceAttributeLoader::ProvisionalPacketMaxBytes(c.type, c.link), c.bytes)
            << c.type;
}

}  // namespace
