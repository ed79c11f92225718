// What a search gathers: one error per device (the latest), connections without duplicates,
// the order in which excess connections are dropped, the most optimistic failure, and the
// JSON report.
#include <gtest/gtest.h>

#include <json/json.h>

#include <sstream>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/RequestResults.h"
#include "transports/Connection.h"

namespace {

using CT = ZRN_ConnectionType;

// A connected K7 stub with a set serial number. USB connections get the USB protocol and all
// others TCP. The identifier carries the IP for network types, and the last argument is the
// handle.
class FakeConnection : public Connection {
  public:
    FakeConnection(CT type, int32_t identifier, int port, int serial, int handle)
        : Connection(type, type == CT::USB ? ZRN_Protocol::USB : ZRN_Protocol::TCP, port,
                     ZRN_DeviceState::CONNECTED, identifier, LowLevelHandle(), handle) {
        GetMutableDevAttributes().SetDeviceType(ZRN_dtK7);
        GetMutableDevAttributes().SetSerialNumber(serial);
    }
    void CloseAnyConnections() override {}
    void AbortAnyConnections() override {}
    void WriteBytes(const unsigned char*, int, int) override {}
    void ReadBytes(unsigned char*, int, int*, int) override {}
    void InitialFlushIfNeeded(ZRN_DeviceType) override {}
    bool PassiveReconnect() override { return false; }
    bool ActiveReconnect() override { return false; }
    bool NeedsActiveReconnect() override { return false; }
    bool NeedsSearchReconnect() override { return false; }
    int GetUSBMaxPacketSize() override { return 64; }
};

// Converts dotted text to the int32 form used both as a connection identifier and as a
// NetworkResponse address.
int32_t IP(const char* text) {
    return static_cast<int32_t>(DeviceUtilities::ConvertPresentationToIP(text));
}

// Hints for a TCP init failure built from a NetworkResponse that has only its IP and port set.
Json::Value Hints(const char* ip, int port) {
    NetworkResponse response;
    response.address.ip = IP(ip);
    response.address.port = port;
    return RequestResults::CreateNetworkDeviceHintsJson(response, ZRN_Protocol::TCP);
}

// Seven errors collapse to five. Init failures at the same IP and port merge, keeping the first
// position but the newest code and message. Another port stays separate. Plain AddError entries
// never merge, and device errors merge on type and serial. The resulting order is 1298, 1221,
// 1233, 1221, 1229.
TEST(RequestResults, KeepsOneErrorPerDeviceTheLatest) {
    RequestResults results;
    results.AddErrorByInitFailure(1231, "first", Hints("10.0.0.1", 502));
    results.AddError(1221, "no device named");
    results.AddErrorByInitFailure(1298, "second", Hints("10.0.0.1", 502));  // same address
    results.AddErrorByInitFailure(1233, "other port", Hints("10.0.0.1", 503));
    results.AddError(1221, "no device named");  // never merged
    FakeConnection usb(CT::USB, 1, 0, 470010001, 3);
    results.AddErrorWithDevice(1236, "usb", usb);
    results.AddErrorWithDevice(1229, "usb again", usb);  // same type and serial
    const Json::Value errors = results.GetErrors();
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(errors[0]["errorCode"].asInt(), 1298);
    EXPECT_EQ(errors[0]["errorMessage"].asString(), "second");
    EXPECT_EQ(errors[2]["errorCode"].asInt(), 1233);
    EXPECT_EQ(errors[4]["errorCode"].asInt(), 1229);
    EXPECT_TRUE(errors[1]["initFailure"].isNull());
    EXPECT_TRUE(errors[1]["device"].isNull());
    // The hints hold no device data, so the known device type is -1 and discovered is false.
    EXPECT_EQ(errors[0]["initFailure"]["deviceHints"]["knownDeviceType"].asInt(), -1);
    EXPECT_EQ(errors[0]["initFailure"]["deviceHints"]["initProtocol"].asString(), "TCP");
    EXPECT_FALSE(errors[0]["initFailure"]["deviceHints"]["discovered"].asBool());

    // AddErrorf shortens a 2000-character message to 1039 characters.
    std::string longText(2000, 'x');
    results.AddErrorf(1221, "%s", longText.c_str());
    EXPECT_EQ(results.GetErrors()[5]["errorMessage"].asString().size(), 1039u);
}

TEST(RequestResults, MostOptimisticFailure) {
    // The ranking is a fixed order, not numeric. For example, 1227 beats 1231 and 1233 loses to
    // 1231, yet 1298 beats 1227 in either argument order, and 1246 beats 1249. A running code of 0
    // yields the recorded one.
    struct {
        int recorded, running, result;
    } cases[] = {
        {1231, 1227, 1227}, {1298, 1227, 1298}, {1227, 1298, 1298}, {1230, 1227, 1230},
        {1230, 1243, 1230}, {1243, 1246, 1243}, {1249, 1227, 1249}, {1246, 1249, 1246},
        {1231, 0, 1231},    {1233, 1231, 1231},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RequestResults::GetMostOptimisticFailure(c.recorded, c.running), c.result)
            << c.recorded << " " << c.running;
    // With recorded errors 1230 and 1227, the running 1227 gives 1230. With no errors recorded,
    // the running code 1314 is returned as it is.
    RequestResults results;
    results.AddError(1230);
    results.AddError(1227);
    EXPECT_EQ(results.GetConnectionRequestError(1227), 1230);
    EXPECT_EQ(RequestResults().GetConnectionRequestError(1314), 1314);
}

// A second Ethernet connection with the same IP, port and serial but handle 9 counts as a
// duplicate and is refused. RemoveExcessConnections trims the list down to the given size and
// returns what it removed: first the WiFi connection, then the Ethernet one, leaving USB at index
// 0. Indexing past the end throws ZRNE_INVALID_INDEX as an int.
TEST(RequestResults, ConnectionsWithoutDuplicatesAndExcessDroppedWiFiFirst) {
    RequestResults results;
    auto usb = std::make_shared<FakeConnection>(CT::USB, 1, 0, 1, 1);
    auto wifi = std::make_shared<FakeConnection>(CT::WIFI, IP("10.0.0.2"), 502, 2, 2);
    auto ethernet = std::make_shared<FakeConnection>(CT::ETHERNET, IP("10.0.0.3"), 502, 3, 3);
    auto ethernetTwin = std::make_shared<FakeConnection>(CT::ETHERNET, IP("10.0.0.3"), 502, 3, 9);
    EXPECT_TRUE(results.AddConnection(wifi));
    EXPECT_TRUE(results.AddConnection(usb));
    EXPECT_TRUE(results.AddConnection(ethernet));
    EXPECT_FALSE(results.AddConnection(ethernetTwin));
    EXPECT_EQ(results.GetConnectionMatch(IP("10.0.0.3")), ethernet);
    EXPECT_EQ(results.GetConnectionMatch(IP("10.0.0.9")), nullptr);
    EXPECT_EQ(results.RemoveExcessConnections(2).at(0), wifi);
    EXPECT_EQ(results.RemoveExcessConnections(1).at(0), ethernet);
    EXPECT_EQ(results.GetConnection(0), usb);
    try {
        results.GetConnection(1);
        FAIL();
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_INVALID_INDEX);
    }
}

// The info string must parse as JSON. It holds the recorded exceptions, special addresses with
// error days as ISO dates, network interfaces grouped in nested arrays, and the returned devices
// with handle, connection type, IP, port and firmware. SpecialAddressContainsAddress matches only
// when both IP and port agree.
TEST(RequestResults, InfoText) {
    RequestResults results;
    auto ethernet = std::make_shared<FakeConnection>(CT::ETHERNET, IP("10.0.0.3"), 502, 3, 4);
    ethernet->GetMutableDevAttributes().SetFirmware(1.03f);
    results.AddConnection(ethernet);
    results.AddError(1227);
    NetworkResponse response;
    response.address.ip = IP("10.0.0.5");
    response.address.port = 52362;
    response.errorDays.insert(boost::gregorian::date(2024, 3, 9));
    results.AddSpecialAddress(response, AUTO_IP);
    results.AddNetworkInterfaces({{IP("10.0.0.255"), "eth0"}});
    Json::Value root;
    std::istringstream in(results.GetInfoString());
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
    EXPECT_EQ(root["exceptions"][0]["errorCode"].asInt(), 1227);
    EXPECT_EQ(root["specificIPs"][0]["type"].asString(), "auto_ip");
    EXPECT_EQ(root["specificIPs"][0]["errorDaysSinceSuccess"][0].asString(), "2024-03-09");
    EXPECT_EQ(root["networkInterfaces"][0][0]["broadcastIP"].asString(), "10.0.0.255");
    const Json::Value& device = root["returnedDevices"][0];
    EXPECT_EQ(device["userHandle"].asInt(), 4);
    EXPECT_EQ(device["zrnConnectionType"].asInt(), ZRN_ctETHERNET);
    EXPECT_EQ(device["ip"].asString(), "10.0.0.3");
    EXPECT_EQ(device["port"].asInt(), 502);
    EXPECT_TRUE(device.isMember("firmware"));
    EXPECT_TRUE(
        RequestResults::SpecialAddressContainsAddress(root["specificIPs"], "10.0.0.5", 52362));
    EXPECT_FALSE(
        RequestResults::SpecialAddressContainsAddress(root["specificIPs"], "10.0.0.5", 502));
}

}  // namespace
