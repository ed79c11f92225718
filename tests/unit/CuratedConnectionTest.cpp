// Packet decoration of a request: the two-byte zero prefix and the packet maximum, checked
// against a connection that records what reaches it.
#include <gtest/gtest.h>

#include <vector>

#include "CorvaneM.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "support/LoopbackLab.h"
#include "support/TestLibraryDir.h"
#include "transports/Connection.h"
#include "transports/PaddedPacketConnection.h"
#include "transports/UndecoratedPacketConnection.h"

namespace {

// Connection double that keeps a copy of the last buffer written, replacing the previous one, and
// does nothing for reads, flushes or reconnects.
class RecordingConnection : public Connection {
  public:
    RecordingConnection()
        : Connection(ZRN_ConnectionType::USB, ZRN_Protocol::USB, 0, ZRN_DeviceState::CONNECTED, 1,
                     LowLevelHandle(), 7) {}
    void CloseAnyConnections() override {}
    void AbortAnyConnections() override {}
    void WriteBytes(const unsigned char* bytes, int count, int) override {
        written.assign(bytes, bytes + count);
    }
    void ReadBytes(unsigned char*, int, int*, int) override {}
    void InitialFlushIfNeeded(ZRN_DeviceType) override {}
    bool PassiveReconnect() override { return false; }
    bool ActiveReconnect() override { return false; }
    bool NeedsActiveReconnect() override { return false; }
    bool NeedsSearchReconnect() override { return false; }
    int GetUSBMaxPacketSize() override { return 64; }

    std::vector<unsigned char> written;
};

// Returns the int code a call throws, or 0 when it returns normally; errors reach these tests as
// thrown ints.
int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

TEST(CuratedConnection, PaddingAndThePacketMaximum) {
    auto connection = std::make_shared<RecordingConnection>();
    DeviceFacts facts;
    facts.packetMaxNumBytes = 64;
    facts.userHandle = 7;
    std::vector<unsigned char> packet(63, 0xAB);

    PaddedPacketConnection padded(connection, facts);
    // 62 payload bytes plus the two-byte zero prefix fill the 64-byte maximum exactly; byte 2
    // shows the payload begins right after the prefix.
    padded.WriteBytes(packet.data(), 62, 100);
    ASSERT_EQ(connection->written.size(), 64u);
    EXPECT_EQ(connection->written[0], 0);
    EXPECT_EQ(connection->written[1], 0);
    EXPECT_EQ(connection->written[2], 0xAB);
    connection->written.clear();
    // 63 + 2 = 65 is over 64, so the write throws and nothing reaches the inner connection, as the
    // empty record checks.
    EXPECT_EQ(CodeOf([&] { padded.WriteBytes(packet.data(), 63, 100); }),
              ZRNE_PACKET_SIZE_TOO_LARGE);
    EXPECT_TRUE(connection->written.empty());

    UndecoratedPacketConnection plain(connection, facts);
    std::vector<unsigned char> full(64, 0xCD);
    // Without decoration 64 bytes pass through unchanged, the maximum itself being allowed; the
    // 65-byte packet below is refused.
    plain.WriteBytes(full.data(), 64, 100);
    EXPECT_EQ(connection->written, full);
    connection->written.clear();
    full.push_back(0xCD);
    EXPECT_EQ(CodeOf([&] { plain.WriteBytes(full.data(), 65, 100); }), ZRNE_PACKET_SIZE_TOO_LARGE);
    EXPECT_TRUE(connection->written.empty());
}

TEST(CuratedConnection, RejectedPacketIsDumpedWithItsNote) {
    auto configurations = LibraryConfigurations::GetInstance();
    // Sets the shared configuration to continuous logging at packet level so the rejected write
    // produces a log line; the settings are not restored afterwards.
    configurations->Update(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    configurations->Update(ZRN_DEBUG_LOG_LEVEL, ZRN_PACKET);
    auto connection = std::make_shared<RecordingConnection>();
    DeviceFacts facts;
    facts.packetMaxNumBytes = 12;
    UndecoratedPacketConnection plain(connection, facts);
    std::vector<unsigned char> packet(13, 0);
    EXPECT_EQ(CodeOf([&] { plain.WriteBytes(packet.data(), 13, 100); }),
              ZRNE_PACKET_SIZE_TOO_LARGE);
    // The log line carrying the error name is looked for in zrn.log under the library directory.
    EXPECT_TRUE(zrntest::WaitForFileText(
        zrntest::LibraryDir() + "zrn.log",
        "Packet is too large for the connection (ZRNE_PACKET_SIZE_TOO_LARGE)"));
}

}  // namespace
