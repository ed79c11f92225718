// Attribute loading against zrn-sim over TCP: what is read in which order, the read log of a
// failed load, and how the open records it.
#include <gtest/gtest.h>

#include "CorvaneM.h"
#include "base/DevAttributes.h"
#include "base/DeviceUtilities.h"
#include "core/DeviceAttributeLoader.h"
#include "core/DeviceFactory.h"
#include "core/RequestResults.h"
#include "nix/NixTCPConnection.h"
#include "nix/TCPConnector.h"
#include "platform/PlatformFactory.h"
#include "support/SimulatorProcess.h"
#include "support/TestLibraryDir.h"

namespace zrntest {
namespace {

std::shared_ptr<NixTCPConnection> Connect(const SimulatorProcess::Device& device) {
    // The raw descriptor is wrapped in a connection already marked as connected, with the text
    // address converted to its numeric IPv4 form.
    int fd = TCPConnector::OpenTCPConnection(device.address, device.tcpPort, 1000, 0);
    return std::make_shared<NixTCPConnection>(
        ZRN_ConnectionType::NETWORK, device.tcpPort, ZRN_DeviceState::CONNECTED,
        static_cast<int32_t>(DeviceUtilities::ConvertPresentationToIP(device.address)),
        LowLevelHandle(fd), 1);
}

TEST(DeviceAttributeLoader, LoadsEverythingTheDeviceTells) {
    SimulatorProcess sim({"--type", "K8", "--link", "wifi", "--firmware", "1.25", "--name", "lab-8",
                          "--packet-wifi", "400"});
    auto connection = Connect(sim.First());
    // No device type is given, so the loader has to read the type from the device itself.
    DeviceAttributeLoader loader(ZRN_NULL_DEV_TYPE, 0, connection);
    loader.LoadAttributes();
    const DevAttributes& a = connection->GetDevAttributes();
    EXPECT_EQ(a.GetDeviceType(), ZRN_dtK8);
    EXPECT_EQ(connection->GetConnectionType(), ZRN_ConnectionType::WIFI);
    EXPECT_EQ(a.GetPacketMaxNumBytes(), 400);
    EXPECT_EQ(a.GetUserMaxNumBytes(), 400);
    EXPECT_EQ(static_cast<uint32_t>(a.GetSerialNumber()), sim.First().serial);
    EXPECT_FLOAT_EQ(a.GetFirmware(), 1.25f);
    EXPECT_EQ(a.GetName(), "lab-8");
    EXPECT_TRUE(a.HasAttributesLoaded());
    const Json::Value& successes = loader.GetReadLog()["attributeLoadSuccesses"];
    // The reads are expected in exactly this order, and each log entry's attributeCount numbers it
    // from 1.
    const int order[] = {65000, 49600, 49920, 60028, 60004, 60500};
    ASSERT_EQ(successes.size(), 6u);
    for (Json::ArrayIndex i = 0; i < successes.size(); ++i) {
        EXPECT_EQ(successes[i]["attributeAddress"].asInt(), order[i]);
        EXPECT_EQ(successes[i]["attributeCount"].asInt(), static_cast<int>(i) + 1);
    }
    EXPECT_EQ(successes[0]["attributeValue"].asInt(), ZRN_dtK8);
    EXPECT_EQ(successes[5]["attributeValue"].asString(), "lab-8");
}

TEST(DeviceAttributeLoader, FailedReadIsInTheReadLogAndTheOpenRecords1298) {
    // The simulator answers the read at 60028 with a device error, so the load stops after the
    // reads before it have succeeded.
    SimulatorProcess sim({"--type", "K7", "--fault", "device-error 60028 2381 exception=3"});
    auto connection = Connect(sim.First());
    try {
        DeviceAttributeLoader(ZRN_dtK7, 0, connection).LoadAttributes();
        FAIL() << "the load should fail";
    } catch (const AttributeLoadFailure& failure) {
        EXPECT_EQ(failure.code, 2381);
        const Json::Value& successes = failure.readLog["attributeLoadSuccesses"];
        // Because the type was passed in, no type read is logged and the list starts with the
        // link.
        ASSERT_EQ(successes.size(), 2u);  // the type was known: link, then packet size
        EXPECT_EQ(successes[0]["attributeAddress"].asInt(), 49600);
        EXPECT_EQ(successes[1]["attributeAddress"].asInt(), 49910);
        const Json::Value& failures = failure.readLog["attributeLoadFailures"];
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0]["attributeAddress"].asInt(), 60028);
        // The failed read keeps its place in the numbering, after the two successes.
        EXPECT_EQ(failures[0]["attributeCount"].asInt(), 3);
        EXPECT_EQ(failures[0]["errorCode"].asInt(), 2381);
    }
    // A load that fails partway leaves the serial number unset.
    EXPECT_EQ(connection->GetDevAttributes().GetSerialNumber(), 0);

    // The same failure is checked through the factory's open path, on a fresh connection.
    auto factory = PlatformFactory::GetPlatform()->GetDeviceFactory();
    RequestResults results;
    Json::Value hints(Json::objectValue);
    hints["ip"] = sim.First().address;
    hints["port"] = sim.First().tcpPort;
    EXPECT_FALSE(
        factory->InitializeConnection(ZRN_dtK7, true, 0, Connect(sim.First()), hints, results));
    const Json::Value errors = results.GetErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["errorCode"].asInt(), ZRNE_ATTR_LOAD_COMM_FAILURE);
    EXPECT_EQ(errors[0]["errorMessage"].asString(), "Error while loading device attributes");
    EXPECT_EQ(errors[0]["initFailure"]["deviceHints"]["port"].asInt(), sim.First().tcpPort);
    EXPECT_EQ(errors[0]["initFailure"]["attributeLoadFailures"].size(), 1u);
    EXPECT_EQ(errors[0]["initFailure"]["attributeLoadSuccesses"].size(), 2u);
    // The recorded connection error is expected to take the place of the ZRNE_DEVICE_NOT_FOUND
    // passed in.
    EXPECT_EQ(results.GetConnectionRequestError(ZRNE_DEVICE_NOT_FOUND),
              ZRNE_ATTR_LOAD_COMM_FAILURE);
}

}  // namespace
}  // namespace zrntest
