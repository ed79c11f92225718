// Opening devices found by broadcast (serial number, name, ANY, device type, UDP links) in a
// lab network inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <json/json.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/TcpTestSupport.h"
#include "support/NetworkLab.h"
#include "support/NetworkNamespace.h"

namespace zrntest {
namespace {

// Shortens every search to one attempt of 250 ms on both Ethernet and WiFi, so each broadcast
// search below ends quickly. Each test calls it after building the lab and before its first open.
void QuickSearch() {
    SetConfig(ZRN_LISTALL_TIMEOUT_MS_ETHERNET, 250);
    SetConfig(ZRN_LISTALL_TIMEOUT_MS_WIFI, 250);
    SetConfig(ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET, 1);
    SetConfig(ZRN_LISTALL_NUM_ATTEMPTS_WIFI, 1);
}

// Result of one OpenS call. code stays -1 and the four fields stay 0 unless the open succeeded and
// ZRN_GetHandleInfo filled them.
struct Opened {
    int code = -1;
    int type = 0, connection = 0, serial = 0, ip = 0;
};

// Opens by type, connection and identifier strings and, on success, reads the handle's type, link,
// serial and address back. The handle is neither returned nor closed, so it stays open for the
// rest of the test.
Opened OpenS(const char* type, const char* connection, const std::string& identifier) {
    Opened o;
    int handle = 0;
    o.code = ZRN_OpenS(type, connection, identifier.c_str(), &handle);
    if (o.code == 0) {
        EXPECT_EQ(
            ZRN_GetHandleInfo(handle, &o.type, &o.connection, &o.serial, &o.ip, nullptr, nullptr),
            0);
    }
    return o;
}

TEST(OpenByDiscovery, FindsTheDeviceTheIdentifierNames) {
    ZRN_RUN_ISOLATED([] {
        // Two lab networks populated by MixedLab. At looks a simulated device up by the address
        // NetworkLab::Address builds from its two numbers.
        NetworkLab lab(2, MixedLab());
        QuickSearch();
        const auto& k7b = lab.At(NetworkLab::Address(0, 11));
        const auto& k4 = lab.At(NetworkLab::Address(1, 20));
        const auto& k8 = lab.At(NetworkLab::Address(1, 21));
        struct Case {
            const char* type;
            const char* connection;
            std::string identifier;
            const SimulatorProcess::Device* expected;
            int connectionCode;
        };
        // Each row pairs a request with the device and link code it must resolve to. For example,
        // {"ANY", "WIFI", "ANY"} must land on k8 over WIFI, and a K4 asked for by the name
        // "ZRNSIM-K4-<serial>" must land on k4 over ETHERNET.
        const Case cases[] = {
            {"ANY", "ANY", std::to_string(k7b.serial), &k7b, ZRN_ctETHERNET},
            {"K4", "ETHERNET", "ZRNSIM-K4-" + std::to_string(k4.serial), &k4, ZRN_ctETHERNET},
            {"ANY", "WIFI", "ANY", &k8, ZRN_ctWIFI},
            {"K8", "ANY", "ANY", &k8, ZRN_ctWIFI},
            {"K4", "ANY", "ANY", &k4, ZRN_ctETHERNET},
            {"K7", "ETHERNET_UDP", std::to_string(k7b.serial), &k7b, ZRN_ctETHERNET_UDP},
        };
        for (const Case& c : cases) {
            const Opened o = OpenS(c.type, c.connection, c.identifier);
            ASSERT_EQ(o.code, 0) << c.identifier;
            EXPECT_EQ(o.serial, static_cast<int>(c.expected->serial)) << c.identifier;
            // ZRN_GetHandleInfo gives the address as an int in host order, so the expected dotted
            // address goes through HostOrder before the comparison.
            EXPECT_EQ(o.ip, NetworkLab::HostOrder(c.expected->address)) << c.identifier;
            EXPECT_EQ(o.connection, c.connectionCode) << c.identifier;
        }
        // The UDP link carries register reads like any other.
        int handle = 0;
        ASSERT_EQ(ZRN_OpenS("K7", "ETHERNET_UDP", std::to_string(k7b.serial).c_str(), &handle), 0);
        double serial = 0;
        // Register 60028 read as UINT32 holds the serial number, returned as a double. Matching
        // k7b.serial shows the UDP link reached the same device.
        ASSERT_EQ(ZRN_eReadAddress(handle, 60028, ZRN_UINT32, &serial), 0);
        EXPECT_EQ(static_cast<uint32_t>(serial), k7b.serial);
    });
}

// Open-all over the lab: the devices of the kind, and the interfaces the broadcast went out on
// in the report.
TEST(OpenByDiscovery, OpenAllReportsTheDevicesAndTheInterfacesUsed) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(2, MixedLab());
        QuickSearch();
        // Not a first search: that one reports the remembered-addresses file missing (1316).
        WriteLibraryFile("zrn_auto_ips.json", "{\"autoIPs\": []}");
        int opened = 0, errors = -1, infoHandle = 0;
        const char* info = nullptr;
        std::vector<int> handles(128);
        ASSERT_EQ(Internal_ZRN_OpenAll(ZRN_dtK7, ZRN_ctETHERNET, &opened, handles.data(), &errors,
                                       &infoHandle, &info),
                  0);
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(errors, 0);
        Json::Value root;
        std::istringstream in(info);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
        ASSERT_EQ(root["networkInterfaces"].size(), 1u);  // one pass
        std::set<std::string> seen;
        // Each interface entry is reduced to "name broadcastIP", so the set comparison ignores the
        // order in which the library lists them.
        for (const Json::Value& item : root["networkInterfaces"][0])
            seen.insert(item["name"].asString() + " " + item["broadcastIP"].asString());
        EXPECT_EQ(seen, (std::set<std::string>{"zlab0d 10.77.1.255", "zlab0h 10.77.1.255",
                                               "zlab1d 10.77.2.255", "zlab1h 10.77.2.255"}));
        EXPECT_EQ(ZRN_CleanInfo(infoHandle), 0);
    });
}

TEST(OpenByDiscovery, NothingMatchingReportsTheSearchFailure) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(2, MixedLab());
        QuickSearch();
        // With deep search off, each open below asks for something no lab device matches: an
        // unknown serial, a K8 over ETHERNET (the lab's K8 answers over WIFI) and an unknown name.
        // Each must end in DEVICE_NOT_FOUND.
        SetConfig(ZRN_DEEP_SEARCH_ENABLED, 0);
        int handle = 0;
        EXPECT_EQ(ZRN_OpenS("ANY", "NETWORK_TCP", "123456789", &handle), ZRNE_DEVICE_NOT_FOUND);
        EXPECT_EQ(ZRN_OpenS("K8", "ETHERNET", "ANY", &handle), ZRNE_DEVICE_NOT_FOUND);
        EXPECT_EQ(ZRN_OpenS("ANY", "ANY", "no-such-name", &handle), ZRNE_DEVICE_NOT_FOUND);
    });
}

TEST(OpenByDiscovery, AnEmptyNetworkAskedForAnythingReportsNoDevices) {
    ZRN_RUN_ISOLATED([] {
        NetworkLab lab(1, {});
        QuickSearch();
        int handle = 0;
        // With a lab that has no devices at all, the code is NO_DEVICES_FOUND rather than the
        // DEVICE_NOT_FOUND seen when devices exist but none matches.
        EXPECT_EQ(ZRN_Open(ZRN_dtANY, ZRN_ctANY, "ANY", &handle), ZRNE_NO_DEVICES_FOUND);
    });
}

}  // namespace
}  // namespace zrntest
