// The simulator's servers over real loopback sockets, in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Bytes.h"
#include "Fixture.h"
#include "Simulator.h"
#include "TestClient.h"

namespace zrnsim::test {
namespace {

// Binds every device to port 0 so the system picks free ports, which tests read back through
// TcpPort and UdpPort. The simulator is already started when it is returned.
std::unique_ptr<Simulator> StartSimulator(std::vector<DeviceConfig> devices) {
    SimulatorConfig config;
    config.constantsPath = FixturePath("fixture_constants.json");
    config.controlPort = -1;  // commands go straight to Execute()
    for (auto& d : devices) {
        d.port = 0;
        d.udpPort = 0;
    }
    config.devices = std::move(devices);
    auto simulator = std::make_unique<Simulator>(config);
    simulator->Start();
    return simulator;
}

DeviceConfig Model(int type) {
    DeviceConfig config;
    config.type = type;
    return config;
}

// A Modbus TCP frame: transaction ID high byte first, protocol 0, and length 6, which covers the
// unit, function 0x4C and four more bytes. Then come unit 1 and a payload of 0x00, address 0xFDE8
// (65000) and count 1.
Bytes ProductIdRequest(uint16_t tid) {
    return {uint8_t(tid >> 8),
            uint8_t(tid),
            0x00,
            0x00,
            0x00,
            0x06,
            0x01,
            0x4C,
            0x00,
            0xFD,
            0xE8,
            0x01};
}

// Ten bytes in all. The length 4 covers unit, function and one register whose low byte is the
// model type, so the type must fit in a byte.
Bytes ProductIdAnswer(uint16_t tid, int type) {
    return {uint8_t(tid >> 8), uint8_t(tid), 0x00, 0x00, 0x00, 0x04, 0x01, 0x4C, 0x00,
            uint8_t(type)};
}

// The three requests make 36 bytes. Cutting at 17 stops five bytes into the second request's
// header, so the server must hold the partial frame until the rest arrives and still answer in
// order.
TEST(TcpServerTest, AnswersPipelinedRequestsInOrder) {
    auto sim = StartSimulator({Model(7)});
    TcpClient client(sim->TcpPort(0));
    Bytes burst;
    Bytes expected;
    for (uint16_t tid = 1; tid <= 3; ++tid) {
        Bytes r = ProductIdRequest(tid), a = ProductIdAnswer(tid, 7);
        burst.insert(burst.end(), r.begin(), r.end());
        expected.insert(expected.end(), a.begin(), a.end());
    }
    // A request split across two writes is still one request.
    client.Send(Bytes(burst.begin(), burst.begin() + 17));
    client.Send(Bytes(burst.begin() + 17, burst.end()));
    EXPECT_EQ(Hex(client.Receive(expected.size())), Hex(expected));
}

// Four clients of 250 requests make 1000. The IDs c * 1000 + i differ between clients, so an
// answer sent to the wrong connection would fail the comparison.
TEST(TcpServerTest, ServesSeveralClientsAtOnce) {
    auto sim = StartSimulator({Model(7)});
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            TcpClient client(sim->TcpPort(0));
            for (int i = 0; i < 250; ++i) {
                uint16_t tid = static_cast<uint16_t>(c * 1000 + i);
                if (client.Exchange(ProductIdRequest(tid), 10) == ProductIdAnswer(tid, 7)) ++good;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(good.load(), 1000);
    // The device's request counter must see all 1000 requests across the four connections.
    EXPECT_EQ(sim->Device(0).Requests().load(), 1000u);
}

// The faults run in sequence on one simulator, each used up before the next is set. Only drop ends
// a connection.
TEST(TcpServerTest, ConnectionFaults) {
    auto sim = StartSimulator({Model(7)});
    {
        // The block destroys the dropped client before a new connection opens.
        sim->Execute("fault drop once");
        TcpClient dropped(sim->TcpPort(0));
        dropped.Send(ProductIdRequest(1));
        EXPECT_TRUE(dropped.ClosedByPeer());
    }
    TcpClient client(sim->TcpPort(0));
    EXPECT_EQ(client.Exchange(ProductIdRequest(2), 10), ProductIdAnswer(2, 7));

    sim->Execute("fault silent once");
    client.Send(ProductIdRequest(3));
    // Silent swallows request 3 without closing the connection: request 4 on the same connection
    // is answered normally.
    EXPECT_TRUE(client.Receive(10, std::chrono::milliseconds(200)).empty());
    EXPECT_EQ(client.Exchange(ProductIdRequest(4), 10), ProductIdAnswer(4, 7));

    sim->Execute("fault delay 400 once");
    client.Send(ProductIdRequest(5));
    EXPECT_TRUE(client.Receive(10, std::chrono::milliseconds(100)).empty());  // not before 400 ms
    EXPECT_EQ(client.Receive(10), ProductIdAnswer(5, 7));

    sim->Execute("fault foreign-tid extra");
    Bytes both = client.Exchange(ProductIdRequest(6), 20);
    // The extra answer carries the request's ID with the top bit set, 6 | 0x8000 = 0x8006, and
    // comes first, so the 20-byte read holds both answers.
    EXPECT_EQ(Hex(both), Hex(ProductIdAnswer(0x8006, 7)) + " " + Hex(ProductIdAnswer(6, 7)));

    TcpClient other(sim->TcpPort(0));
    EXPECT_EQ(other.Exchange(ProductIdRequest(7), 10), ProductIdAnswer(7, 7));
    // The 2 matches the connections still open, client and other. The dropped one is already gone.
    EXPECT_EQ(sim->Execute("close"), "ok 2");
    EXPECT_TRUE(client.ClosedByPeer());
    EXPECT_TRUE(other.ClosedByPeer());
}

// A length of 1 covers only the unit byte and leaves no room for a function code. The server
// closes the connection rather than wait for more.
TEST(TcpServerTest, ClosesAStreamItCannotFrame) {
    auto sim = StartSimulator({Model(7)});
    TcpClient client(sim->TcpPort(0));
    client.Send({0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01});  // length 1: no function code
    EXPECT_TRUE(client.ClosedByPeer());
}

TEST(UdpResponderTest, AnswersDiscoveryFromThePortItWasAsked) {
    auto sim = StartSimulator({Model(8)});
    int source = 0;
    // source receives the port the answer came from, which must be the port the request went to.
    Bytes answer = UdpExchange(sim->UdpPort(0), ProductIdRequest(0x2A), &source);
    EXPECT_EQ(Hex(answer), "00 2A 00 00 00 04 01 4C 00 08");
    EXPECT_EQ(source, sim->UdpPort(0));
    // Any other command works over UDP too: the serial number.
    answer = UdpExchange(sim->UdpPort(0), {0, 1, 0, 0, 0, 6, 1, 76, 0, 0xEA, 0x7C, 2}, nullptr);
    ASSERT_EQ(answer.size(), 12u);
    EXPECT_EQ(GetU32(&answer[8]), 480010000u);
    // A UDP-only fault leaves TCP alone.
    sim->Execute("fault silent udp");
    EXPECT_TRUE(
        UdpExchange(sim->UdpPort(0), ProductIdRequest(1), nullptr, std::chrono::milliseconds(200))
            .empty());
    TcpClient client(sim->TcpPort(0));
    EXPECT_EQ(client.Exchange(ProductIdRequest(2), 10), ProductIdAnswer(2, 8));
}

TEST(SimulatorTest, SeveralDevicesEachOnTheirOwnPorts) {
    auto sim = StartSimulator({Model(4), Model(7), Model(8)});
    ASSERT_EQ(sim->DeviceCount(), 3u);
    const int types[] = {4, 7, 8};
    const uint32_t serials[] = {440010000u, 470010001u, 480010002u};
    for (size_t i = 0; i < 3; ++i) {
        TcpClient client(sim->TcpPort(i));
        EXPECT_EQ(client.Exchange(ProductIdRequest(9), 10), ProductIdAnswer(9, types[i]));
        Bytes serial = client.Exchange({0, 1, 0, 0, 0, 6, 1, 76, 0, 0xEA, 0x7C, 2}, 12);
        ASSERT_EQ(serial.size(), 12u);
        EXPECT_EQ(GetU32(&serial[8]), serials[i]);
        EXPECT_EQ(UdpExchange(sim->UdpPort(i), ProductIdRequest(9), nullptr),
                  ProductIdAnswer(9, types[i]));
    }
    auto lines = sim->ReadyLines();
    ASSERT_EQ(lines.size(), 4u);  // three devices and "ready" (no control channel configured)
    // rfind(prefix, 0) == 0 is a prefix test, because the port after the address differs per run.
    EXPECT_EQ(
        lines[1].rfind("zrn-sim: device 1 K7 serial 470010001 link ethernet tcp 127.0.0.1:", 0),
        0u);
    EXPECT_EQ(lines.back(), "zrn-sim: ready");
}

// The cases run in order on one simulator and build on each other. AIN3 reads DAC0's 1.25 through
// loopback. "clear delay" removes one fault and plain "clear" removes the remaining short fault.
// "@* fault drop" reaches both devices, so "@1 faults" lists the drop with its default count of
// one.
TEST(ControlTest, CommandsChangeTheDevices) {
    auto sim = StartSimulator({Model(7), Model(4)});
    struct Case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"get PRODUCT_ID", "ok 7"},
        {"@1 get PRODUCT_ID", "ok 4"},
        {"@440010001 get SERIAL_NUMBER", "ok 440010001"},
        {"set DAC0 1.25", "ok"},
        {"get DAC0", "ok 1.25"},
        {"signal AIN3 loopback:DAC0", "ok"},
        {"get AIN3", "ok 1.25"},
        {"set AIN4 -2.5", "ok"},
        {"get ain4", "ok -2.5"},
        {"set DEVICE_NAME_DEFAULT bench one", "ok"},
        {"get DEVICE_NAME_DEFAULT", "ok bench one"},
        {"set 3050:UINT32 70000", "ok"},
        {"get TEST_BETA", "ok 70000"},
        {"fault delay 5", "ok"},
        {"fault short 1 times=2", "ok"},
        {"faults", "ok delay 5 always; short 1 times=2"},
        {"clear delay", "ok 1"},
        {"clear", "ok 1"},
        {"@* fault drop", "ok"},
        {"@1 faults", "ok drop times=1"},
        {"cal corrupt", "ok"},
        {"stats", "ok requests 0 connections 0"},
        {"get NO_SUCH_REGISTER", "error unknown register NO_SUCH_REGISTER"},
        {"set DAC0 abc", "error 'abc' is not a number"},
        {"signal DAC0 constant:1", "error DAC0 is not an analog input of this device"},
        {"fault explode", "error fault 'explode': unknown kind 'explode'"},
        {"cal shiny", "error unknown calibration mode shiny"},
        {"@9 get AIN0", "error no device @9"},
        {"frobnicate", "error unknown command 'frobnicate' (try help)"},
    };
    // "@" picks a device by index or by serial number. "set 3050:UINT32" writes by address and
    // type, and the fixture's TEST_BETA at 3050 reads it back. stats shows zero because no command
    // here went through a socket.
    for (const auto& c : cases) EXPECT_EQ(sim->Execute(c.command), c.answer) << c.command;
}

// Writing 64 to register 49910 lowers the limit from 1040. A 29-register read needs 7 + 1 + 58 =
// 66 bytes, over the limit, so the answer is an exception: function 0x4C with its top bit set
// (0xCC), code 3, length 3.
TEST(ControlTest, PacketSizeRegistersSetTheLimit) {
    auto sim = StartSimulator({Model(7)});
    EXPECT_EQ(sim->Device(0).PacketLimit(), 1040);
    EXPECT_EQ(sim->Execute("set 49910 64"), "ok");
    EXPECT_EQ(sim->Device(0).PacketLimit(), 64);
    TcpClient client(sim->TcpPort(0));
    Bytes big = client.Exchange({0, 1, 0, 0, 0, 6, 1, 76, 0, 0, 0, 29}, 9);  // 66-byte answer
    EXPECT_EQ(Hex(big), "00 01 00 00 00 03 01 CC 03");
}

}  // namespace
}  // namespace zrnsim::test
