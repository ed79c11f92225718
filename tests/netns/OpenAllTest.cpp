// Searches (open-all) inside a network namespace of the test's own: the simulator and the
// library share an isolated loopback, and nothing can reach the host's interfaces.
#include <gtest/gtest.h>

#include <json/json.h>

#include <sstream>
#include <vector>

#include "integration/TcpTestSupport.h"
#include "support/NetworkNamespace.h"

namespace zrntest {
namespace {

// Open-all with the broadcast off finds the devices this process has open. An identifier of
// ANY matches devices on the default port 502 only, so the simulator takes it (binding it
// needs root). Open-all is a search: it runs in a network namespace of its own.
TEST(OpenAll, ReportsTheOpenDevices) {
    ZRN_RUN_ISOLATED([] {
        const std::string address = "127.0.0.1";
        SimulatorProcess sim({"--type", "K7", "--address", address, "--port", "502"});
        SetConfig(ZRN_SCAN_INADDR_BROADCAST_ENABLED, 0);
        int handle = 0;
        ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, Identifier(sim.First()).c_str(), &handle), 0);
        int numOpened = 0, numErrors = -1, infoHandle = 0;
        const char* info = nullptr;
        std::vector<int> handles(128, 0);
        ASSERT_EQ(Internal_ZRN_OpenAll(ZRN_dtK7, ZRN_ctETHERNET, &numOpened, handles.data(),
                                       &numErrors, &infoHandle, &info),
                  0);
        EXPECT_EQ(numOpened, 1);
        EXPECT_EQ(handles[0], handle);
        EXPECT_EQ(numErrors, 0);
        ASSERT_NE(info, nullptr);
        Json::Value root;
        std::istringstream in(info);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
        ASSERT_EQ(root["returnedDevices"].size(), 1u);
        const Json::Value& d = root["returnedDevices"][0];
        EXPECT_EQ(d["userHandle"].asInt(), handle);
        EXPECT_EQ(d["deviceType"].asInt(), ZRN_dtK7);
        EXPECT_EQ(d["zrnConnectionType"].asInt(), ZRN_ctETHERNET);
        EXPECT_EQ(d["serialNumber"].asUInt(), sim.First().serial);
        EXPECT_EQ(d["ip"].asString(), address);
        EXPECT_EQ(d["port"].asInt(), sim.First().tcpPort);
        EXPECT_TRUE(root["exceptions"].isArray());
        EXPECT_EQ(ZRN_CleanInfo(infoHandle), 0);

        EXPECT_EQ(Internal_ZRN_OpenAll(ZRN_dtK7, ZRN_ctETHERNET, nullptr, handles.data(), nullptr,
                                       nullptr, nullptr),
                  ZRNE_NULL_POINTER);
        EXPECT_EQ(Internal_ZRN_OpenAll(ZRN_dtK7, ZRN_ctETHERNET, &numOpened, nullptr, nullptr,
                                       nullptr, nullptr),
                  ZRNE_NULL_POINTER);
    });
}

}  // namespace
}  // namespace zrntest
