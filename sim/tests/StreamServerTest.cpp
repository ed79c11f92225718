// Streams over real loopback sockets: the stream port, its faults, and the control commands.
#include <gtest/gtest.h>

#include <thread>

#include "ConfigError.h"
#include "Simulator.h"
#include "StreamEngine.h"
#include "StreamFixture.h"

namespace zrnsim::test {
namespace {

using std::chrono::milliseconds;

// One simulated device whose AIN0 is a counter starting at 0 and stepping by 1, so each scan's
// AIN0 word equals its scan number. The command port is read back with TcpPort(0) after Start
// rather than fixed in advance.
class StreamServer : public ::testing::Test {
  protected:
    void SetUp() override {
        SimulatorConfig config;
        config.constantsPath = FixturePath("fixture_constants.json");
        config.controlPort = -1;
        DeviceConfig device = Device(7, {{"AIN0", "counter:start=0,step=1"}});
        device.port = 0;
        device.udpPort = -2;
        config.devices = {device};
        sim = std::make_unique<Simulator>(config);
        sim->Start();
        command = std::make_unique<TcpClient>(sim->TcpPort(0));
    }

    // The 8-byte header is read first; bytes 4–5 hold the length from byte 6 on, and the header
    // already has bytes 6 and 7, so length − 2 bytes remain. For example, a length of 4 means 2
    // more bytes. A short header is returned as it is.
    Bytes Ask(const std::vector<FrameSpec>& frames) {
        Bytes request = FeedbackPacket(++tid, frames);
        command->Send(request);
        Bytes header = command->Receive(8);
        if (header.size() < 8) return header;
        Bytes rest = command->Receive(GetU16(&header[4]) - 2u);
        header.insert(header.end(), rest.begin(), rest.end());
        return header;
    }
    // Configures [AIN0, scan counter] at 10 kHz, 50 scans per packet, and waits (bounded) until
    // the stream port has its client.
    void StartStream(TcpClient&) {
        // Two channels: AIN0 (0) and 4898, which the comment above calls the scan counter. 100
        // samples per packet over 2 channels gives 50 scans. Byte 7 equal to 76 is the function
        // byte of an accepted answer.
        ASSERT_EQ(Ask({W32(4004, 2), W32(4100, 0), W32(4102, 4898), WFloat(4002, 10000.0f),
                       W32(4006, 100), W32(4016, 1)})[7],
                  76);
        // Polls for up to 500 × 10 ms = 5 s. Enabling only after the connection is counted lets
        // the callers expect the first packet, tid 0, on this client.
        for (int i = 0;
             i < 500 && sim->Execute("stream").find("connections 1") == std::string::npos; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        ASSERT_NE(sim->Execute("stream").find("connections 1"), std::string::npos);
        ASSERT_EQ(Ask({W32(4990, 1)})[7], 76);
    }
    // Reads a packet and checks that its scans continue from `scan`; returns the next scan.
    static uint16_t CheckPacket(TcpClient& client, uint16_t tid, uint16_t scan) {
        // 216 bytes = 16 header bytes + 100 words × 2. Header bytes 4–5 read 210, which is 216 −
        // 6. A short read returns `scan` unchanged.
        Bytes p = client.Receive(216, std::chrono::seconds(5));
        EXPECT_EQ(p.size(), 216u);
        if (p.size() != 216u) return scan;
        EXPECT_EQ(GetU16(&p[0]), tid);
        EXPECT_EQ(GetU16(&p[4]), 210u);
        // Each scan is two words, AIN0 and the scan counter, and both carry the same number, so
        // `scan` advances by 50 per packet.
        for (size_t w = 0; w < 100; w += 2, ++scan) {
            EXPECT_EQ(GetU16(&p[16 + 2 * w]), scan);
            EXPECT_EQ(GetU16(&p[18 + 2 * w]), scan);
        }
        return scan;
    }

    std::unique_ptr<Simulator> sim;
    std::unique_ptr<TcpClient> command;
    uint16_t tid = 0;
};

// 40 packets × 50 scans = 2000 scans with tids 0..39. The rfind at position 0 checks that the
// status line starts with the given prefix.
TEST_F(StreamServer, StreamPortCarriesEveryScanInOrder) {
    TcpClient client(sim->StreamPort(0));
    StartStream(client);
    uint16_t scan = 0;
    for (uint16_t packet = 0; packet < 40; ++packet) scan = CheckPacket(client, packet, scan);
    ASSERT_EQ(Ask({W32(4990, 0)})[7], 76);
    EXPECT_EQ(sim->Execute("stream").rfind("ok running 0 target ethernet rate 10000", 0), 0u)
        << sim->Execute("stream");
}

// The first client is drained until Receive comes back empty after 3 s of silence or a close, and
// is then expected to be closed. The second client must start on a packet boundary: its tid is
// above 0, its length field is whole, and the next packet continues at tid + 1 and scan + 50.
TEST_F(StreamServer, DroppedClientIsClosedAndTheNextOneResumesAtAPacket) {
    auto first = std::make_unique<TcpClient>(sim->StreamPort(0));
    StartStream(*first);
    CheckPacket(*first, 0, 0);
    EXPECT_EQ(sim->Execute("stream fault drop"), "ok");
    while (!first->Receive(65536, std::chrono::seconds(3)).empty()) {
    }
    EXPECT_TRUE(first->ClosedByPeer(milliseconds(100)));

    TcpClient second(sim->StreamPort(0));
    Bytes p = second.Receive(216, std::chrono::seconds(5));
    ASSERT_EQ(p.size(), 216u);
    EXPECT_GT(GetU16(&p[0]), 0u);    // the stream went on: a later packet
    EXPECT_EQ(GetU16(&p[4]), 210u);  // whole, from its first byte
    uint16_t scan = GetU16(&p[18]);
    EXPECT_EQ(GetU16(&p[16]), scan);
    CheckPacket(second, static_cast<uint16_t>(GetU16(&p[0]) + 1), static_cast<uint16_t>(scan + 50));
}

// Faults are listed in the order added, joined by "; ", and clear answers with how many it
// removed. Rejected commands answer with an "error " prefix.
TEST_F(StreamServer, ControlChannelManagesStreamFaults) {
    EXPECT_EQ(sim->Execute("stream"),
              "ok running 0 target none rate 0 scans 0 packets 0 "
              "backlog 0 overflows 0 skipped 0 tid 0 connections 0");
    EXPECT_EQ(sim->Execute("stream fault stall 100"), "ok");
    EXPECT_EQ(sim->Execute("stream fault corrupt tid times=2"), "ok");
    EXPECT_EQ(sim->Execute("stream faults"), "ok stall 100; corrupt tid times=2");
    EXPECT_EQ(sim->Execute("stream clear"), "ok 2");
    EXPECT_EQ(sim->Execute("stream faults"), "ok");
    EXPECT_EQ(sim->Execute("stream fault corrupt crc").rfind("error ", 0), 0u);
    EXPECT_EQ(sim->Execute("stream fault overflow").rfind("error ", 0), 0u);
    EXPECT_EQ(sim->Execute("stream rewind").rfind("error ", 0), 0u);
}

// Describe normalises the text: "once" becomes times=1, and status and garbage without a count get
// times=1. Every bad text must throw ConfigError.
TEST(StreamFaultTest, ParsesAndDescribes) {
    const std::pair<const char*, const char*> cases[] = {
        {"stall", "stall"},
        {"stall 250", "stall 250"},
        {"drop", "drop"},
        {"overflow 7", "overflow 7"},
        {"corrupt function always", "corrupt function always"},
        {"repeat times=3", "repeat times=3"},
        {"status 2942", "status 2942 times=1"},
        {"garbage 5 once", "garbage 5 times=1"},
    };
    for (const auto& [text, described] : cases)
        EXPECT_EQ(StreamFault::Parse(text).Describe(), described) << text;
    for (const char* bad : {"", "jam", "corrupt", "overflow -1", "drop once", "status x"})
        EXPECT_THROW(StreamFault::Parse(bad), ConfigError) << bad;
}

}  // namespace
}  // namespace zrnsim::test
