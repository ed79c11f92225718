// The rules of discovery that need no socket: which datagrams are answers, which answers a
// request keeps, the ports a pass broadcasts to, and the remembered addresses it may use.
#include <gtest/gtest.h>

#include <vector>

#include "CorvaneM.h"
#include "core/BroadcastDiscovery.h"
#include "core/NetworkRequest.h"
#include "core/OpenAdapter.h"
#include "transports/DiscoveryPacket.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a 10-byte answer in Modbus TCP framing: two transaction bytes, protocol 0, a length of 4
// covering the unit byte, the function byte and the two product bytes, unit 1, then the product ID
// big-endian. Answer(0xFFFF) therefore ends in 0xFF, 0xFF.
Bytes Answer(int productID, unsigned char function = 76) {
    return {0x12,
            0x34,
            0,
            0,
            0,
            4,
            1,
            function,
            static_cast<unsigned char>(productID >> 8),
            static_cast<unsigned char>(productID)};
}

// Builds the request through the same adapter and connection-request path an open takes, with
// "ZRN_idANY" as identifier, then copies the adapter's protocol onto the request.
NetworkRequest RequestFor(int deviceType, int connectionType = ZRN_ctANY) {
    OpenAdapter adapter(deviceType, connectionType, "ZRN_idANY");
    ConnectionRequest connectionRequest(adapter);
    NetworkRequest request(connectionRequest);
    request.protocol = adapter.GetProtocol();
    return request;
}

// An answer is accepted only when it is exactly 10 bytes, its function byte lacks the 0x80
// exception bit and its product ID is 4, 7 or 8. IDs 5, 0, 84 and 0xFFFF fail, as do one byte
// more, one byte less and an empty datagram.
TEST(DiscoveryAnswer, OnlyExactTenByteAnswersOfSpecificModelsAreAccepted) {
    Bytes longer = Answer(7);
    longer.push_back(0);
    Bytes shorter = Answer(7);
    shorter.pop_back();
    struct Case {
        Bytes datagram;
        bool accepted;
        int type;
    };
    const Case cases[] = {
        {Answer(7), true, 7},       {Answer(4), true, 4},
        {Answer(8), true, 8},       {Answer(7, 76 | 0x80), false, 0},
        {longer, false, 0},         {shorter, false, 0},
        {Answer(5), false, 0},      {Answer(0), false, 0},
        {Answer(84), false, 0},     {Bytes(), false, 0},
        {Answer(0xFFFF), false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -99 so an accepted case that leaves the type unwritten fails the comparison
        // below.
        ZRN_DeviceType type = -99;
        EXPECT_EQ(DiscoveryPacket::ParseAnswer(c.datagram.data(),
                                               static_cast<int>(c.datagram.size()), &type),
                  c.accepted)
            << c.datagram.size();
        if (c.accepted) {
            EXPECT_EQ(type, c.type);
        }
    }
}

// AddAnswer returns true when an answer fits the request, whether it appends an entry or marks an
// existing one. Entries are keyed by address and port, so the repeat adds nothing while the second
// port adds one.
TEST(DiscoveryAnswer, KeepsMatchingTypesOncePerAddressAndPort) {
    std::vector<NetworkResponse> responses;
    const NetworkRequest k7 = RequestFor(ZRN_dtK7);
    const NetworkAddress first{0x0A4D010A, ZRN_ETHERNET_UDP_PORT};
    const NetworkAddress wifi{0x0A4D010A, ZRN_DEFAULT_TCP_PORT};
    const Bytes k7Answer = Answer(7), k4Answer = Answer(4);
    EXPECT_TRUE(BroadcastDiscovery::AddAnswer(k7, first, k7Answer.data(), 10, &responses));
    // The same device heard through a second interface.
    EXPECT_TRUE(BroadcastDiscovery::AddAnswer(k7, first, k7Answer.data(), 10, &responses));
    // The same address on the other port is another link to list.
    EXPECT_TRUE(BroadcastDiscovery::AddAnswer(k7, wifi, k7Answer.data(), 10, &responses));
    // A K4 answer to a K7 request is refused and leaves the list at two entries.
    EXPECT_FALSE(BroadcastDiscovery::AddAnswer(k7, {0x0B4D010A, ZRN_ETHERNET_UDP_PORT},
                                               k4Answer.data(), 10, &responses));
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_TRUE(responses[0].discovered);
    EXPECT_EQ(responses[0].deviceType, ZRN_dtK7);
    // The entry added for the second port reports its link as WIFI.
    EXPECT_EQ(responses[1].GetConnectionType(), ZRN_ConnectionType::WIFI);

    // A remembered address that reappears in the answers becomes discovered.
    std::vector<NetworkResponse> remembered(1);
    remembered[0].address = first;
    remembered[0].deviceType = ZRN_dtK7;
    // The answer's address equals the remembered entry's, so that entry is marked instead of a new
    // one being appended, and the list keeps one entry.
    EXPECT_TRUE(BroadcastDiscovery::AddAnswer(k7, first, k7Answer.data(), 10, &remembered));
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_TRUE(remembered[0].discovered);

    std::vector<NetworkResponse> series;
    // A K-series request accepts each of the three models. The address value changes with each
    // loop pass, so all three answers are kept.
    const NetworkRequest kseries = RequestFor(ZRN_dtKSERIES);
    for (int type : {4, 7, 8}) {
        const Bytes answer = Answer(type);
        EXPECT_TRUE(
            BroadcastDiscovery::AddAnswer(kseries, {type, 52362}, answer.data(), 10, &series));
    }
    EXPECT_EQ(series.size(), 3u);
}

// ANY and NETWORK broadcast to both ports, ETHERNET only to 52362 and WIFI only to 502. The USB
// failure arrives as a bare int code, not an exception object.
TEST(DiscoveryAnswer, BroadcastPortsFollowTheConnectionType) {
    using CT = ZRN_ConnectionType;
    EXPECT_EQ(BroadcastDiscovery::PortsToBroadcast(CT::ANY), (std::vector<int>{502, 52362}));
    EXPECT_EQ(BroadcastDiscovery::PortsToBroadcast(CT::NETWORK), (std::vector<int>{502, 52362}));
    EXPECT_EQ(BroadcastDiscovery::PortsToBroadcast(CT::ETHERNET), (std::vector<int>{52362}));
    EXPECT_EQ(BroadcastDiscovery::PortsToBroadcast(CT::WIFI), (std::vector<int>{502}));
    try {
        BroadcastDiscovery::PortsToBroadcast(CT::USB);
        FAIL() << "USB has no broadcast";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_UNKNOWN_ERROR);
    }
}

// A UDP WiFi request matches only port 502. A UDP Ethernet request matches neither 502 nor 52362
// but does match 6000. A TCP K7 request needs port 502 and device type 7.
TEST(DiscoveryAnswer, RememberedAddressesMatchByPortProtocolAndType) {
    auto response = [](int port, int type) {
        NetworkResponse r;
        r.address = {0x0A4D010A, port};
        r.deviceType = type;
        return r;
    };
    NetworkRequest udpEthernet = RequestFor(ZRN_dtANY, ZRN_ctETHERNET_UDP);
    udpEthernet.connectionType = ZRN_ConnectionType::ETHERNET;
    udpEthernet.initProtocol = ZRN_Protocol::UDP;
    NetworkRequest udpWifi = RequestFor(ZRN_dtANY, ZRN_ctWIFI_UDP);
    udpWifi.connectionType = ZRN_ConnectionType::WIFI;
    udpWifi.initProtocol = ZRN_Protocol::UDP;
    NetworkRequest tcpK7 = RequestFor(ZRN_dtK7, ZRN_ctETHERNET);
    tcpK7.connectionType = ZRN_ConnectionType::ETHERNET;
    tcpK7.initProtocol = ZRN_Protocol::TCP;
    struct Case {
        const NetworkRequest* request;
        NetworkResponse response;
        bool matches;
    };
    const Case cases[] = {
        {&udpWifi, response(52362, 7), false},   {&udpWifi, response(502, 7), true},
        {&udpEthernet, response(502, 7), false}, {&udpEthernet, response(52362, 7), false},
        {&udpEthernet, response(6000, 7), true}, {&tcpK7, response(52362, 7), false},
        {&tcpK7, response(502, 7), true},        {&tcpK7, response(502, 4), false},
    };
    // The port and the type label a failing case.
    for (const Case& c : cases)
        EXPECT_EQ(BroadcastDiscovery::ResponseMatchesRequest(*c.request, c.response), c.matches)
            << c.response.address.port << " " << c.response.deviceType;
}

}  // namespace
