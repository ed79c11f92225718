// The device-type, connection-type and protocol tables, and matching open connections
// against open parameters.
#include <gtest/gtest.h>

#include <functional>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/OpenAdapter.h"
#include "core/OpenMatch.h"
#include "transports/Connection.h"

namespace {

using DU = DeviceUtilities;
using CT = ZRN_ConnectionType;
using PR = ZRN_Protocol;

// Returns the int a call throws, or 0 when it returns; as a template it takes any callable without
// std::function.
template <class F>
int CodeOf(F f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

const int kAllTypes[] = {0, 3, 4, 6, 7, 8, 9, 84, 200, 204, 1000, -1, -2, -3, -4, 5, 1};

// Expected per device type, in kAllTypes order: family (-1 = throws 1222), and the sets.
TEST(DeviceUtilities, DeviceTypeTable) {
    // One row per device type: family -1 means GetDeviceFamilyForType throws 1222, and each flag
    // is the expected answer of one predicate or throw check.
    struct Row {
        int type, family;
        bool nullOk, resolved, tcpOk, usbOk, tcpAndUsb, hasUsb, usbOnly, extendedErrors;
    };
    const Row rows[] = {
        {0, -1, true, false, true, true, false, false, false, false},
        {3, 1, true, true, false, true, false, true, true, false},
        {4, 0, true, true, true, true, true, true, false, true},
        {6, 1, true, true, false, true, false, true, true, false},
        {7, 0, true, true, true, true, true, true, false, true},
        {8, 0, true, true, true, true, true, true, false, true},
        {9, 1, true, true, true, true, true, true, false, false},
        {84, -1, true, false, true, true, false, false, false, false},
        {200, 3, true, true, false, true, false, true, true, false},
        {204, 3, true, true, false, true, false, true, true, false},
        {1000, 2, true, true, false, false, false, false, false, false},
        {-1, -1, false, false, false, false, false, false, false, false},
        {-2, -1, true, false, false, false, false, false, false, false},
        {-3, -1, true, false, false, false, false, false, false, false},
        {-4, 0, true, false, false, false, false, false, false, false},
        {5, -1, false, false, false, false, false, false, false, false},
    };
    // SCOPED_TRACE adds the row's type to every failure message inside the loop.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        if (r.family < 0)
            EXPECT_EQ(CodeOf([&] { DU::GetDeviceFamilyForType(r.type); }), 1222);
        else
            EXPECT_EQ(DU::GetDeviceFamilyForType(r.type), r.family);
        // The throw checks give 0 when they pass: types -1 and 5 fail every check, while 0 passes
        // the TCP and USB checks yet is not resolved.
        EXPECT_EQ(CodeOf([&] { DU::ThrowIfNullDeviceType(r.type); }), r.nullOk ? 0 : 1222);
        EXPECT_EQ(DU::IsResolvedDeviceType(r.type), r.resolved);
        EXPECT_EQ(CodeOf([&] { DU::ThrowIfInvalidTCPDeviceType(r.type); }), r.tcpOk ? 0 : 1222);
        EXPECT_EQ(CodeOf([&] { DU::ThrowIfInvalidUSBDeviceType(r.type); }), r.usbOk ? 0 : 1222);
        EXPECT_EQ(DU::IsTCPAndUSBDeviceType(r.type), r.tcpAndUsb);
        // DeviceTypeHasTCP must equal tcpAndUsb for every row and no type is TCP only, so each
        // type with TCP here also has USB.
        EXPECT_EQ(DU::DeviceTypeHasTCP(r.type), r.tcpAndUsb);
        EXPECT_EQ(DU::DeviceTypeHasUSB(r.type), r.hasUsb);
        EXPECT_EQ(DU::IsUSBOnlyDeviceType(r.type), r.usbOnly);
        EXPECT_FALSE(DU::IsTCPOnlyDeviceType(r.type));
        EXPECT_EQ(DU::DeviceSupportsExtendedErrors(r.type), r.extendedErrors);
    }
}

TEST(DeviceUtilities, TextForms) {
    // Parsing ignores case and accepts the name with or without its prefix, or plain digits such
    // as "84".
    EXPECT_EQ(DU::ParseDeviceType("zrn_dtk7"), 7);
    EXPECT_EQ(DU::ParseDeviceType("AIRNODE_BRIDGE"), 1000);
    EXPECT_EQ(DU::ParseDeviceType("84"), 84);
    EXPECT_EQ(DU::GetHumanString(7), "ZRN_dtK7");
    // -4 has family 0 in the table above yet no human name, while -3 has a name though it has no
    // family.
    EXPECT_EQ(DU::GetHumanString(-4), "Unknown device type");
    EXPECT_EQ(DU::GetHumanString(-3), "ZRN_ZERO_PADDED_DEV_TYPE");
    EXPECT_EQ(DU::GetHumanString(CT::NULL_CONNECTION), "NULL");
    EXPECT_EQ(DU::GetHumanString(CT::WIFI), "WIFI");
    // An enum value cast from 9, outside the named ones, falls back to the unknown text.
    EXPECT_EQ(DU::GetHumanString(static_cast<CT>(9)), "Unknown connection type");
    EXPECT_EQ(DU::GetHumanString(PR::USB_OR_TCP), "USB_OR_TCP");
    EXPECT_EQ(DU::GetHumanString(PR::USB_OR_UDP), "Unknown protocol");
    EXPECT_EQ(DU::GetHumanString(PR::NULL_PROTOCOL), "Unknown protocol");

    // Each API connection type name paired with its number, 0 to 11; case and the zrn_ct prefix do
    // not matter.
    const char* forms[][2] = {{"ANY_TCP", "0"}, {"zrn_ctUSB", "1"}, {"network", "2"},
                              {"ETH_TCP", "3"}, {"wifi_tcp", "4"},  {"NETWORK_UDP", "5"},
                              {"eth_udp", "6"}, {"WIFI_UDP", "7"},  {"NETWORK_ANY", "8"},
                              {"ETH_ANY", "9"}, {"WIFI_ANY", "10"}, {"ANY_UDP", "11"}};
    for (auto& f : forms) EXPECT_EQ(DU::ParseAPIConnectionType(f[0]), std::stoi(f[1])) << f[0];
    // 11 and 12 both give an ANY connection type but differ in protocol: 11 is USB or UDP, 12 USB
    // or TCP.
    EXPECT_EQ(DU::ConnectionTypeFromAPI(11), CT::ANY);
    EXPECT_EQ(DU::ConnectionTypeFromAPI(12), CT::ANY);
    EXPECT_EQ(DU::ProtocolFromAPI(12), PR::USB_OR_TCP);
    EXPECT_EQ(DU::ProtocolFromAPI(11), PR::USB_OR_UDP);
}

TEST(DeviceUtilities, MatchesAndResolutions) {
    // The first argument is the type asked for and the second the type found: 84 accepts 7 but not
    // 9, 0 accepts 1000, and 7 does not accept 84.
    EXPECT_TRUE(DU::DeviceTypeMatch(84, 7));
    EXPECT_FALSE(DU::DeviceTypeMatch(7, 84));
    EXPECT_TRUE(DU::DeviceTypeMatch(0, 1000));
    EXPECT_FALSE(DU::DeviceTypeMatch(84, 9));
    // Connection types match the same way: NETWORK accepts WIFI, ETHERNET does not accept NETWORK,
    // and ANY accepts USB.
    EXPECT_TRUE(DU::ConnectionTypeMatch(CT::NETWORK, CT::WIFI));
    EXPECT_FALSE(DU::ConnectionTypeMatch(CT::NETWORK, CT::USB));
    EXPECT_FALSE(DU::ConnectionTypeMatch(CT::ETHERNET, CT::NETWORK));
    EXPECT_TRUE(DU::ConnectionTypeMatch(CT::ANY, CT::USB));
    EXPECT_FALSE(DU::ConnectionTypeIsNetwork(CT::USB));
    EXPECT_TRUE(DU::ConnectionTypeIsNetwork(CT::ANY));
    // A null connection type is neither network nor not network; it throws 1221.
    EXPECT_EQ(CodeOf([] { DU::ConnectionTypeIsNetwork(CT::NULL_CONNECTION); }), 1221);

    // Indexed by API connection type 0 to 11: only the USB, Ethernet and WiFi forms resolve, and
    // the any and network forms 0, 2, 5, 8 and 11 throw 1251.
    const CT resolved[] = {CT::NULL_CONNECTION, CT::USB,  CT::NULL_CONNECTION,
                           CT::ETHERNET,        CT::WIFI, CT::NULL_CONNECTION,
                           CT::ETHERNET,        CT::WIFI, CT::NULL_CONNECTION,
                           CT::ETHERNET,        CT::WIFI, CT::NULL_CONNECTION};
    for (int api = 0; api <= 11; ++api) {
        if (resolved[api] == CT::NULL_CONNECTION)
            EXPECT_EQ(CodeOf([&] { DU::ResolveConnectionTypeOrThrow(api); }), 1251) << api;
        else
            EXPECT_EQ(DU::ResolveConnectionTypeOrThrow(api), resolved[api]) << api;
    }
    bool ok = true;
    CT out = CT::ANY;
    // Only a JSON integer naming a resolvable type succeeds: 4 gives WIFI, while the string "4"
    // and the network type 2 clear ok.
    DU::TryResolveConnectionType(Json::Value(4), &ok, &out);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, CT::WIFI);
    DU::TryResolveConnectionType(Json::Value("4"), &ok, &out);
    EXPECT_FALSE(ok);
    DU::TryResolveConnectionType(Json::Value(2), &ok, &out);
    EXPECT_FALSE(ok);

    // Protocol values -1 to 7 cast to the enum, with the expected TCP and UDP inclusion for each;
    // -1 includes neither.
    struct {
        int p;
        bool tcp, udp;
    } protocols[] = {{-1, false, false}, {0, true, true},  {1, false, false},
                     {2, true, false},   {3, false, true}, {4, true, true},
                     {5, true, false},   {6, false, true}, {7, true, true}};
    for (auto& p : protocols) {
        EXPECT_EQ(DU::ProtocolIncludesTCP(static_cast<PR>(p.p)), p.tcp) << p.p;
        EXPECT_EQ(DU::ProtocolIncludesUDP(static_cast<PR>(p.p)), p.udp) << p.p;
    }
    // UDP gets 52362 on Ethernet but 502 on WiFi; a NETWORK connection type or an ANY protocol has
    // no single default and throws 1221.
    EXPECT_EQ(DU::GetDefaultNetworkPort(PR::TCP, CT::WIFI), 502);
    EXPECT_EQ(DU::GetDefaultNetworkPort(PR::UDP, CT::ETHERNET), 52362);
    EXPECT_EQ(DU::GetDefaultNetworkPort(PR::UDP, CT::WIFI), 502);
    EXPECT_EQ(CodeOf([] { DU::GetDefaultNetworkPort(PR::UDP, CT::NETWORK); }), 1221);
    EXPECT_EQ(CodeOf([] { DU::GetDefaultNetworkPort(PR::ANY, CT::ETHERNET); }), 1221);
}

TEST(DeviceUtilities, SmallPredicates) {
    // Model 200 is expected to have a name at firmware 1.17 but not at 1.10 or at 1.16f widened to
    // double; model 7 is expected to have one even at firmware 0.
    EXPECT_FALSE(DU::DeviceExpectedToHaveName(200, 1.10));
    EXPECT_FALSE(DU::DeviceExpectedToHaveName(200, static_cast<double>(1.16f)));
    EXPECT_TRUE(DU::DeviceExpectedToHaveName(200, 1.17));
    EXPECT_TRUE(DU::DeviceExpectedToHaveName(7, 0.0));
    unsigned char bytes[] = {0x00, 0xCC};
    EXPECT_FALSE(DU::IsErrorBitSet(bytes, 0));
    // Byte 0 has the error bit clear; byte 1 has it set, so the throwing form raises 1270.
    EXPECT_EQ(CodeOf([&] { DU::ThrowIfErrorBitSet(bytes, 1); }), 1270);

    // Boundary addresses: 1000 and 2023 can return FFFF while 999, 2000 and 2503 cannot, and 4800,
    // 4894 and 4896 are not stream-in while 4895, 4898 and 4899 are.
    struct {
        int address;
        bool ffff, streamIn;
    } addresses[] = {{999, true, true},    {1000, false, true},  {2000, true, true},
                     {2023, false, true},  {2503, true, true},   {2581, true, true},
                     {4800, false, false}, {4894, false, false}, {4895, false, true},
                     {4896, false, false}, {4898, false, true},  {4899, false, true}};
    for (auto& a : addresses) {
        EXPECT_EQ(DU::AddressCanNeverReturnFFFF(a.address), a.ffff) << a.address;
        EXPECT_EQ(DU::AddressIsStreamIn(a.address), a.streamIn) << a.address;
    }
    const int scanList[] = {0, 2, 4800, 4895, 4899};
    // Of the five scan-list entries four count as stream-in; 4800, not stream-in per the table
    // above, is the one left out.
    EXPECT_EQ(DU::GetNumStreamInChannels(5, scanList), 4);
    EXPECT_TRUE(DU::AddressIsAINOnly(599));
    EXPECT_FALSE(DU::AddressIsAIN(1000));

    // Presentation to IP and back round-trips, and the stored form converted to host order is
    // 0xC0A80001, the four octets in big-endian order.
    EXPECT_EQ(DU::ConvertIPToPresentation(DU::ConvertPresentationToIP("192.168.0.1")),
              "192.168.0.1");
    EXPECT_EQ(DU::NetworkToHostOrder(DU::ConvertPresentationToIP("192.168.0.1")), 0xC0A80001u);
    // A zero-padded octet and a three-octet address are invalid, and letters make the conversion
    // throw 1277.
    EXPECT_FALSE(DU::IsValidIP("192.168.00.1"));
    EXPECT_FALSE(DU::IsValidIP("1.2.3"));
    EXPECT_EQ(CodeOf([] { DU::ConvertPresentationToIP("a.b.c.d"); }), 1277);
}

// A network or USB connection that reports given attributes.
class FakeConnection : public Connection {
  public:
    // Type, serial and name are set through the mutable device attributes after the base is built;
    // the identifier carries an IPv4 address as int32 for network connections or a plain number
    // for USB, all I/O does nothing and reconnects report success.
    FakeConnection(CT type, PR protocol, int port, int32_t identifier, int deviceType, int serial,
                   const char* name)
        : Connection(type, protocol, port, ZRN_DeviceState::CONNECTED, identifier, LowLevelHandle(),
                     1) {
        GetMutableDevAttributes().SetDeviceType(deviceType);
        GetMutableDevAttributes().SetSerialNumber(serial);
        GetMutableDevAttributes().SetName(name);
    }
    void CloseAnyConnections() override {}
    void AbortAnyConnections() override {}
    void WriteBytes(const unsigned char*, int, int) override {}
    void ReadBytes(unsigned char*, int, int*, int) override {}
    void InitialFlushIfNeeded(ZRN_DeviceType) override {}
    bool PassiveReconnect() override { return true; }
    bool ActiveReconnect() override { return true; }
    bool NeedsActiveReconnect() override { return false; }
    bool NeedsSearchReconnect() override { return false; }
    int GetUSBMaxPacketSize() override { return 64; }
};

TEST(DeviceUtilities, IsOpenMatch) {
    int32_t ip = static_cast<int32_t>(DU::ConvertPresentationToIP("10.0.0.7"));
    FakeConnection eth(CT::ETHERNET, PR::TCP, 502, ip, 7, 470010001, "bench");
    FakeConnection ethUdp(CT::ETHERNET, PR::UDP, 52362, ip, 7, 470010001, "bench");
    FakeConnection usb(CT::USB, PR::USB, 2, 1, 4, 440000001, "usb-one");
    // The identifier may be ANY, an IP, an IP with port, a serial, a name or serial:pipe; a port
    // or pipe that is given must equal the connection's port, and names compare case-sensitively.
    struct {
        const char* what;
        OpenAdapter adapter;
        const Connection* connection;
        bool match;
    } cases[] = {
        {"any", OpenAdapter(0, 0, "ANY"), &eth, true},
        {"kseries", OpenAdapter(84, 0, "ANY"), &eth, true},
        {"wrong type", OpenAdapter(8, 0, "ANY"), &eth, false},
        {"network", OpenAdapter(7, 2, "10.0.0.7"), &eth, true},
        {"wifi wanted", OpenAdapter(7, 4, "ANY"), &eth, false},
        {"ip other", OpenAdapter(7, 3, "10.0.0.8"), &eth, false},
        {"ip with port", OpenAdapter(7, 3, "10.0.0.7:502"), &eth, true},
        {"ip other port", OpenAdapter(7, 3, "10.0.0.7:503"), &eth, false},
        {"udp wanted, tcp found", OpenAdapter(7, 6, "ANY"), &eth, false},
        {"udp deferred port", OpenAdapter(7, 6, "ANY"), &ethUdp, true},
        {"network any", OpenAdapter(7, 9, "ANY"), &ethUdp, true},
        {"serial", OpenAdapter(0, 0, "470010001"), &eth, true},
        {"serial other", OpenAdapter(0, 0, "470010002"), &eth, false},
        {"name", OpenAdapter(0, 0, "bench"), &eth, true},
        {"name is case-sensitive", OpenAdapter(0, 0, "Bench"), &eth, false},
        {"usb deferred pipe", OpenAdapter(4, 1, "ANY"), &usb, true},
        {"usb pipe", OpenAdapter(4, 1, "440000001:2"), &usb, true},
        {"usb other pipe", OpenAdapter(4, 1, "440000001:3"), &usb, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenMatch::IsOpenMatch(c.adapter, *c.connection), c.match) << c.what;

    // A "-2" identifier against a real USB connection throws 1267, and a connection whose own type
    // is ANY throws 1221 instead of matching.
    EXPECT_EQ(CodeOf([&] { OpenMatch::IsOpenMatch(OpenAdapter(0, 0, "-2"), usb); }), 1267);
    FakeConnection anyType(CT::ANY, PR::TCP, 502, ip, 7, 1, "x");
    EXPECT_EQ(CodeOf([&] { OpenMatch::IsOpenMatch(OpenAdapter(0, 0, "ANY"), anyType); }), 1221);
}

TEST(Connection, IdentityAndDecoration) {
    int32_t ip = static_cast<int32_t>(DU::ConvertPresentationToIP("192.168.0.1"));
    FakeConnection eth(CT::ETHERNET, PR::UDP, 52362, ip, 7, 5, "");
    // A network connection shows its identifier as a dotted address, and Ethernet with UDP maps to
    // API type 6, as "eth_udp" parses above.
    EXPECT_EQ(eth.GetUserFriendlyIdentifier(), "192.168.0.1");
    EXPECT_EQ(eth.GetNativeEndianIPAddress(), 0xC0A80001u);
    EXPECT_EQ(eth.GetAPIConnectionType(), 6);
    // The static form maps type and protocol pairs back to API numbers; WIFI with USB and a null
    // type have no number and throw 1221.
    EXPECT_EQ(Connection::GetAPIConnectionType(CT::ANY, PR::UDP), 0);
    EXPECT_EQ(Connection::GetAPIConnectionType(CT::USB, PR::TCP), 1);
    EXPECT_EQ(Connection::GetAPIConnectionType(CT::WIFI, PR::ANY), 10);
    EXPECT_EQ(Connection::GetAPIConnectionType(CT::NETWORK, PR::USB_OR_UDP), 5);
    EXPECT_EQ(CodeOf([] { Connection::GetAPIConnectionType(CT::WIFI, PR::USB); }), 1221);
    EXPECT_EQ(CodeOf([] { Connection::GetAPIConnectionType(CT::NULL_CONNECTION, PR::TCP); }), 1221);

    FakeConnection otherPort(CT::ETHERNET, PR::UDP, 502, ip, 7, 5, "");
    // Equality compares the port but not the name: 502 differs from 52362, while "renamed" on the
    // same port is equal.
    EXPECT_FALSE(eth == otherPort);
    FakeConnection same(CT::ETHERNET, PR::UDP, 52362, ip, 7, 5, "renamed");
    EXPECT_TRUE(eth == same);

    EXPECT_FALSE(eth.IsDisconnected());
    // Both CLOSED and DISCONNECTED count as disconnected.
    eth.SetState(ZRN_DeviceState::CLOSED);
    EXPECT_TRUE(eth.IsDisconnected());
    eth.SetState(ZRN_DeviceState::DISCONNECTED);
    EXPECT_TRUE(eth.IsDisconnected());

    struct {
        CT type;
        int deviceType;
        bool padded;
    } padding[] = {{CT::USB, 3, true},       {CT::USB, 9, true},       {CT::USB, 7, false},
                   {CT::ETHERNET, 9, false}, {CT::ETHERNET, -3, true}, {CT::USB, -2, false},
                   {CT::USB, -4, false},     {CT::USB, 0, false}};
    // Padding depends on connection and device type: USB with 3 or 9 is padded and 7 is not,
    // Ethernet with 9 is not, but -3 is padded even on Ethernet.
    for (auto& p : padding) {
        FakeConnection c(p.type, PR::USB, 0, 1, p.deviceType, 0, "");
        EXPECT_EQ(c.NeedsPaddedZeros(), p.padded) << p.deviceType;
    }

    struct {
        int type;
        float firmware;
        int result;  // 1 true, 0 false, else the code
    } feedback[] = {{4, 0, 1},   {7, 0, 1},     {8, 0, 1},     {3, 0, 0},      {9, 0, 0},
                    {200, 0, 0}, {6, 1.32f, 1}, {6, 1.31f, 0}, {204, 0, 1267}, {-4, 0, 1267}};
    // SupportsFeedback: 4, 7 and 8 support it, 3, 9 and 200 do not, 6 does at firmware 1.32 but
    // not 1.31, and 204 and -4 throw 1267.
    for (auto& f : feedback) {
        FakeConnection c(CT::USB, PR::USB, 0, 1, f.type, 0, "");
        c.GetMutableDevAttributes().SetFirmware(f.firmware);
        int got = 0;
        int code = CodeOf([&] { got = c.SupportsFeedback() ? 1 : 0; });
        // A thrown code is compared in place of the boolean, so one column covers both outcomes.
        EXPECT_EQ(code ? code : got, f.result) << f.type;
    }
}

}  // namespace
