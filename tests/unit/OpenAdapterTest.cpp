// Open parameters: the text and integer forms, identifier kinds, ports and pipes, and the
// IPv4 parse with its hexadecimal and leading-zero rules.
#include <gtest/gtest.h>

#include <cstring>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/OpenAdapter.h"

namespace {

using CT = ZRN_ConnectionType;
using PR = ZRN_Protocol;
using ID = ZRN_IdentifierType;

// Builds the expected address by copying the four octets into memory in order, so the first octet
// sits at the lowest address whatever the host's byte order, the layout GetIP is compared against.
int32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                              static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    int32_t ip;
    std::memcpy(&ip, bytes, 4);
    return ip;
}

// Runs the callable and returns the int it throws, or 0 when nothing is thrown; exceptions of any
// other type pass straight through and fail the test.
template <class F>
int CodeOf(F f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

// One text-form triple with every value the adapter should derive from it; in the table, deferred
// is false only where the identifier carries a nonzero ":" suffix.
struct TextCase {
    const char *deviceType, *connectionType, *identifier;
    ZRN_DeviceType type;
    CT connection;
    PR protocol;
    ID kind;
    int port, pipe;
    bool deferred;
};

// Prefixed, lower-case and numeric spellings normalise to the same values, and null or empty texts
// give the same result as ANY; the port stays 502 unless a suffix or the connection chooses
// otherwise, such as 52362 for one UDP case and 0 for demo.
TEST(OpenAdapter, TextFormsNormalise) {
    const TextCase cases[] = {
        {"k7", "eth", "192.168.1.207", 7, CT::ETHERNET, PR::TCP, ID::IP, 502, 0, true},
        {"ZRN_dtK7", "ZRN_ctWIFI", "ANY", 7, CT::WIFI, PR::TCP, ID::ANY, 502, 0, true},
        {"ANY", "USB", "470012345:2", 0, CT::USB, PR::USB, ID::SERIAL, 502, 2, false},
        {"", "", "", 0, CT::ANY, PR::USB_OR_TCP, ID::ANY, 502, 0, true},
        {nullptr, nullptr, nullptr, 0, CT::ANY, PR::USB_OR_TCP, ID::ANY, 502, 0, true},
        {"kseries", "ETHERNET_UDP", "zrn_idany", 84, CT::ETHERNET, PR::UDP, ID::ANY, 52362, 0,
         true},
        {"4", "WIFI_UDP", "ANY", 4, CT::WIFI, PR::UDP, ID::ANY, 502, 0, true},
        {"8", "ANY_UDP", "my-k8", 8, CT::ANY, PR::USB_OR_UDP, ID::NAME, 502, 0, true},
        {"tally", "NETWORK_ANY", "10.0.0.1:5000", 200, CT::NETWORK, PR::ANY, ID::IP, 5000, 0,
         false},
        {"K4", "TCP", "10.0.0.1:0", 4, CT::NETWORK, PR::TCP, ID::IP, 502, 0, true},
        {"airnode_bridge", "11", "ZRN_DEMO_MODE", 1000, CT::ANY, PR::USB_OR_UDP, ID::DEMO, 0, 0,
         true},
        {"qrb", "eth_any", "-2", 204, CT::ETHERNET, PR::ANY, ID::DEMO, 0, 0, true},
    };
    // Each case builds its own adapter, so no parsed state carries over from one row to the next.
    for (const auto& c : cases) {
        OpenAdapter a(c.deviceType, c.connectionType, c.identifier);
        // The trace cannot take a null pointer, so the null case is labelled by text.
        SCOPED_TRACE(c.identifier ? c.identifier : "(null)");
        EXPECT_EQ(a.GetDeviceType(), c.type);
        EXPECT_EQ(a.GetConnectionType(), c.connection);
        EXPECT_EQ(a.GetProtocol(), c.protocol);
        EXPECT_EQ(a.GetIdentifierType(), c.kind);
        EXPECT_EQ(a.GetPort(), c.port);
        EXPECT_EQ(a.GetPipe(), c.pipe);
        EXPECT_EQ(a.IsPortOrPipeDeferred(), c.deferred);
    }
}

TEST(OpenAdapter, IdentifierValues) {
    // An identifier of the form digits:digits is a serial number with a pipe suffix; the fields of
    // the kinds not chosen read -2.
    OpenAdapter serial(0, 1, "470012345:2");
    EXPECT_EQ(serial.GetSerialNumber(), 470012345);
    EXPECT_EQ(serial.GetIP(), -2);
    EXPECT_EQ(serial.GetIdentifier(), "470012345:2");
    EXPECT_EQ(serial.GetIdentifierWithNoPort(), "470012345");

    OpenAdapter name(0, 0, "Lab bench 3");
    EXPECT_EQ(name.GetIdentifierType(), ID::NAME);
    // A free-text name has no serial number, so that field reads -2.
    EXPECT_EQ(name.GetSerialNumber(), -2);
    EXPECT_EQ(name.GetName(), "Lab bench 3");

    // A null identifier is reported back in its canonical ANY spelling, not as an empty string.
    EXPECT_EQ(OpenAdapter(0, 0, nullptr).GetIdentifier(), "ZRN_idANY");
    // The identifier "-2" is accepted as demo mode, the same as the exact-case marker text.
    EXPECT_TRUE(OpenAdapter(7, 3, "-2").IsDemoMode());
    // Case matters for the demo marker.
    EXPECT_EQ(OpenAdapter(7, 3, "zrn_demo_mode").GetIdentifierType(), ID::NAME);
}

// Leading zeros are read as decimal, so "010" gives 10 and not 8; in these cases, once a part
// carries a 0x or 0X prefix, unprefixed parts such as "a8" are read as hex too.
TEST(OpenAdapter, IPv4Parse) {
    struct {
        const char* text;
        int32_t ip;
    } cases[] = {
        {"192.168.1.207", Ip(192, 168, 1, 207)},   {"192.168.001.010", Ip(192, 168, 1, 10)},
        {"0xC0.0xA8.1.0x0A", Ip(192, 168, 1, 10)}, {"0Xc0.a8.01.0a", Ip(192, 168, 1, 10)},
        {"010.000.0.007", Ip(10, 0, 0, 7)},        {"255.255.255.255", Ip(255, 255, 255, 255)},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenAdapter(7, 3, c.text).GetIP(), c.ip) << c.text;
}

// Each row wraps the construction in a captureless lambda, which converts to the plain function
// pointer the field needs. Unknown text gives an UNPARSABLE code and out-of-range integers give an
// INVALID code.
TEST(OpenAdapter, RefusedArguments) {
    struct {
        const char* what;
        int code;
        int (*attempt)();
    } cases[] = {
        {"device text K9", ZRNE_UNPARSABLE_DEVICE_TYPE,
         [] { return CodeOf([] { OpenAdapter("K9", "ANY", "ANY"); }); }},
        {"device text -1", ZRNE_UNPARSABLE_DEVICE_TYPE,
         [] { return CodeOf([] { OpenAdapter("-1", "ANY", "ANY"); }); }},
        {"connection text SERIAL", ZRNE_UNPARSABLE_CONNECTION_TYPE,
         [] { return CodeOf([] { OpenAdapter("K7", "SERIAL", "ANY"); }); }},
        {"device integer 5", ZRNE_INVALID_DEVICE_TYPE,
         [] { return CodeOf([] { OpenAdapter(5, 0, "ANY"); }); }},
        {"device integer -4", ZRNE_INVALID_DEVICE_TYPE,
         [] { return CodeOf([] { OpenAdapter(-4, 0, "ANY"); }); }},
        {"connection integer 12", ZRNE_INVALID_CONNECTION_TYPE,
         [] { return CodeOf([] { OpenAdapter(7, 12, "ANY"); }); }},
        {"connection integer -1", ZRNE_INVALID_CONNECTION_TYPE,
         [] { return CodeOf([] { OpenAdapter(7, -1, "ANY"); }); }},
        {"port with ANY", ZRNE_OVERSPECIFIED_PORT,
         [] { return CodeOf([] { OpenAdapter(0, 0, "470012345:502"); }); }},
        {"12#4", ZRNE_UNPARSABLE_IDENTIFIER,
         [] { return CodeOf([] { OpenAdapter(0, 0, "12#4"); }); }},
        {"localhost", ZRNE_RESERVED_NAME,
         [] { return CodeOf([] { OpenAdapter(0, 0, "localhost"); }); }},
        {"hex with a three-character part", ZRNE_MIXED_FORMAT_IP_ADDRESS,
         [] { return CodeOf([] { OpenAdapter(7, 3, "0xC0.0xA8.001.10"); }); }},
        {"three parts", ZRNE_UNPARSABLE_IDENTIFIER,
         [] { return CodeOf([] { OpenAdapter(7, 3, "192.168.1"); }); }},
        {"five parts", ZRNE_UNPARSABLE_IDENTIFIER,
         [] { return CodeOf([] { OpenAdapter(7, 3, "1.2.3.4.5"); }); }},
        {"octet above 255", ZRNE_UNPARSABLE_IDENTIFIER,
         [] { return CodeOf([] { OpenAdapter(7, 3, "192.168.1.256"); }); }},
        {"empty part", ZRNE_UNPARSABLE_IDENTIFIER,
         [] { return CodeOf([] { OpenAdapter(7, 3, "192..1.1"); }); }},
        {"not hex", ZRNE_UNPARSABLE_IDENTIFIER,
         [] { return CodeOf([] { OpenAdapter(7, 3, "my.device.x.y"); }); }},
        {"port with NULL connection", ZRNE_UNKNOWN_ERROR,
         [] {
             // The overload taking an explicit protocol is used, with a port suffix on a NULL
             // connection.
             return CodeOf([] {
                 OpenAdapter(7, ZRN_ConnectionType::NULL_CONNECTION, ZRN_Protocol::TCP, "1:5");
             });
         }},
    };
    // The row's label is streamed into the failure message so a failing row can be identified.
    for (const auto& c : cases) EXPECT_EQ(c.attempt(), c.code) << c.what;
}

// A combined protocol accepts either of its members, ANY accepts everything, and NULL_PROTOCOL
// matches only itself.
TEST(OpenAdapter, ProtocolMatch) {
    struct {
        PR adapter;
        PR offered;
        bool match;
    } cases[] = {
        {PR::TCP, PR::TCP, true},
        {PR::TCP, PR::UDP, false},
        {PR::USB, PR::USB, true},
        {PR::UDP, PR::USB, false},
        {PR::USB_OR_TCP, PR::USB, true},
        {PR::USB_OR_TCP, PR::TCP, true},
        {PR::USB_OR_TCP, PR::UDP, false},
        {PR::USB_OR_UDP, PR::UDP, true},
        {PR::USB_OR_UDP, PR::TCP, false},
        {PR::ANY, PR::UDP, true},
        {PR::NULL_PROTOCOL, PR::NULL_PROTOCOL, true},
        {PR::NULL_PROTOCOL, PR::TCP, false},
    };
    for (const auto& c : cases) {
        // The device type, connection and identifier stay fixed, so only the adapter's protocol
        // changes between rows.
        OpenAdapter a(7, CT::ETHERNET, c.adapter, "ANY");
        // The enums are cast to int so the failure message can print them.
        EXPECT_EQ(a.IsProtocolMatch(c.offered), c.match)
            << static_cast<int>(c.adapter) << " vs " << static_cast<int>(c.offered);
    }
}

}  // namespace
