// The pipeline against a scripted device: array chunking (buffer and ordinary registers),
// recovery from a lost link, transaction-identifier mismatches, device errors, the
// old-firmware check and the time-out choice.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "CorvaneM.h"
#include "core/ConnectionIntentTarget.h"
#include "core/ConnectionRequest.h"
#include "core/DeviceFactory.h"
#include "core/ZRNDev.h"
#include "pipeline/SingleOperation.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "platform/PlatformFactory.h"
#include "support/TestLibraryDir.h"
#include "transports/Connection.h"

namespace {

// A K-series device on Ethernet that answers every Feedback request; each register reads
// as its own address. Reads can be scripted to fail, to carry a foreign transaction
// identifier or to be an error response.
class ScriptedDevice : public Connection {
  public:
    // Each script entry shapes one ReadBytes reply. NORMAL answers correctly. FAIL_1263 throws
    // ZRNE_NO_RESPONSE_BYTES_RECEIVED with nothing received. FOREIGN_ID inverts the low
    // transaction-ID byte. EXCEPTION_4 returns an error response carrying code 4.
    enum Answer { NORMAL, FAIL_1263, FOREIGN_ID, EXCEPTION_4 };

    // Starts as a CONNECTED Ethernet TCP link on port 502 at 0x0100007f. Its attributes are marked
    // loaded, with 64-byte packet and user limits that the chunking expectations below are
    // computed from.
    ScriptedDevice(int handle, int deviceType, float firmware)
        : Connection(ZRN_ConnectionType::ETHERNET, ZRN_Protocol::TCP, 502,
                     ZRN_DeviceState::CONNECTED, 0x0100007f, LowLevelHandle(3), handle) {
        DevAttributes& a = GetMutableDevAttributes();
        a.SetDeviceType(deviceType);
        a.SetFirmware(firmware);
        a.SetSerialNumber(470000001);
        a.SetPacketMaxNumBytes(64);
        a.SetUserMaxNumBytes(64);
        a.SetHasAttributesLoaded(true);
    }

    // Records every command and its time-out; ReadBytes answers the last recorded command, so each
    // read must follow the write it replies to.
    void WriteBytes(const unsigned char* bytes, int count, int timeoutMs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        commands.emplace_back(bytes, bytes + count);
        timeouts.push_back(timeoutMs);
    }

    // Pops the next scripted answer, or uses NORMAL once the script is empty. The reply built from
    // the last command is copied up to count bytes, and any shortfall throws
    // ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED after the copy.
    void ReadBytes(unsigned char* bytes, int count, int* received, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Answer answer = NORMAL;
        if (!script.empty()) {
            answer = script.front();
            script.pop_front();
        }
        if (answer == FAIL_1263) {
            *received = 0;
            throw ZRNE_NO_RESPONSE_BYTES_RECEIVED;
        }
        std::vector<unsigned char> response = Respond(commands.back(), answer);
        *received = static_cast<int>(std::min<std::size_t>(response.size(), count));
        std::copy(response.begin(), response.begin() + *received, bytes);
        if (*received != count) throw ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED;
    }

    void CloseAnyConnections() override {}
    void AbortAnyConnections() override {}
    void InitialFlushIfNeeded(ZRN_DeviceType) override {}
    // Reconnection succeeds only through PassiveReconnect, as the reconnects flag says; the active
    // and search paths report nothing to do.
    bool PassiveReconnect() override { return reconnects; }
    bool ActiveReconnect() override { return false; }
    bool NeedsActiveReconnect() override { return false; }
    bool NeedsSearchReconnect() override { return false; }
    int GetUSBMaxPacketSize() override { throw ZRNE_UNKNOWN_ERROR; }

    // Address and register count of each frame of command i.
    std::vector<std::pair<int, int>> Frames(std::size_t i) {
        std::vector<std::pair<int, int>> frames;
        const auto& c = commands.at(i);
        // From byte 8 each frame has a 4-byte head: direction byte (1 marks a write), address high
        // and low, and register count. A write frame also carries 2 bytes per register, so the
        // walk skips 4 + 2 × registers; a read frame skips 4.
        for (std::size_t at = 8; at + 4 <= c.size();) {
            int address = c[at + 1] << 8 | c[at + 2], registers = c[at + 3];
            frames.emplace_back(address, registers);
            at += 4 + (c[at] == 1 ? 2 * registers : 0);
        }
        return frames;
    }

    std::vector<std::vector<unsigned char>> commands;
    std::vector<int> timeouts;
    std::deque<Answer> script;
    bool reconnects = true;

  private:
    // Copies the 8-byte header. An error reply sets the length to 3, sets bit 0x80 of the function
    // byte and appends code 4, giving 9 bytes. Otherwise each read frame appends one big-endian
    // word per register holding address + k, write frames append nothing, and the length is the
    // total minus 6. For example, a read of 2 registers at 2000 gives 12 bytes with length 6.
    static std::vector<unsigned char> Respond(const std::vector<unsigned char>& c, Answer a) {
        std::vector<unsigned char> r(c.begin(), c.begin() + 8);
        if (a == EXCEPTION_4) {
            r[5] = 3;
            r[7] |= 0x80;
            r.push_back(0x04);
            return r;
        }
        // Inverting the low ID byte guarantees the ID differs from the command's.
        if (a == FOREIGN_ID) r[1] ^= 0xFF;
        for (std::size_t at = 8; at + 4 <= c.size();) {
            int address = c[at + 1] << 8 | c[at + 2], registers = c[at + 3];
            if (c[at] == 0) {
                for (int k = 0; k < registers; ++k) {
                    r.push_back(static_cast<unsigned char>((address + k) >> 8));
                    r.push_back(static_cast<unsigned char>(address + k));
                }
                at += 4;
            } else {
                at += 4 + 2 * registers;
            }
        }
        int length = static_cast<int>(r.size()) - 6;
        r[4] = static_cast<unsigned char>(length >> 8);
        r[5] = static_cast<unsigned char>(length);
        return r;
    }

    std::mutex mutex_;
};

class PipelineExecution : public testing::Test {
  protected:
    void SetUp() override { zrntest::InstallShippedConstants(); }

    // The registry lock exists only inside the block, so it is released before RegisterOrReconnect
    // runs.
    std::shared_ptr<ScriptedDevice> Register(int deviceType = ZRN_dtK7, float firmware = 1.5f) {
        auto factory = PlatformFactory::GetPlatform()->GetDeviceFactory();
        int handle;
        {
            auto lock = factory->LockRegistry();
            handle = factory->GenerateUserHandle(lock);
        }
        auto device = std::make_shared<ScriptedDevice>(handle, deviceType, firmware);
        factory->RegisterOrReconnect(
            ConnectionRequest(OpenAdapter(ZRN_dtK7, ZRN_ctETHERNET, "1.0.0.127")), device, {});
        return device;
    }
};

TEST_F(PipelineExecution, ArraysAreChunkedToThePacketSize) {
    auto device = Register();
    int h = device->GetUserHandle(), errorAddress = 0;
    // 64 user bytes: 56 data bytes per read chunk, 28 UINT16 values.
    std::vector<double> values(100, -1);
    ASSERT_EQ(ZRN_eReadAddressArray(h, 0, ZRN_UINT16, 100, values.data(), &errorAddress), 0);
    ASSERT_EQ(device->commands.size(), 4u);
    const std::pair<int, int> expected[] = {{0, 28}, {28, 28}, {56, 28}, {84, 16}};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(device->Frames(i).at(0), expected[i]) << i;
    // Each register reads as its own address, so value i equals i across all four chunks.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(values[i], i);

    // A buffer register takes every chunk at its own address.
    device->commands.clear();
    // At buffer address 4500 every chunk repeats the same address, so values[28], the first value
    // of the second chunk, is 4500 rather than 4528.
    ASSERT_EQ(ZRN_eReadAddressArray(h, 4500, ZRN_UINT16, 100, values.data(), &errorAddress), 0);
    ASSERT_EQ(device->commands.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(device->Frames(i).at(0).first, 4500);
    EXPECT_EQ(values[28], 4500);

    // Writes: 51 bytes, rounded to 50, 12 FLOAT32 values per chunk.
    device->commands.clear();
    std::vector<double> floats(30, 1.5);
    // 12 FLOAT32 values are 24 registers, so 30 values split into 24, 24 and 12 registers at 1000,
    // 1024 and 1048.
    ASSERT_EQ(ZRN_eWriteAddressArray(h, 1000, ZRN_FLOAT32, 30, floats.data(), &errorAddress), 0);
    ASSERT_EQ(device->commands.size(), 3u);
    EXPECT_EQ(device->Frames(0).at(0), std::make_pair(1000, 24));
    EXPECT_EQ(device->Frames(1).at(0), std::make_pair(1024, 24));
    EXPECT_EQ(device->Frames(2).at(0), std::make_pair(1048, 12));
}

TEST_F(PipelineExecution, ValuesAndFramesReachTheWire) {
    auto device = Register();
    int h = device->GetUserHandle(), errorAddress = 0;
    double values[2] = {};
    ASSERT_EQ(ZRN_ReadValues(h, 2000, ZRN_UINT16, 2, values), 0);
    EXPECT_EQ(values[0], 2000);
    EXPECT_EQ(values[1], 2001);
    double value = 0;
    // 2003 shows that the shipped map places DIO3 at address 2003.
    ASSERT_EQ(ZRN_eReadName(h, "DIO3", &value), 0);
    EXPECT_EQ(value, 2003);
    const int addresses[] = {1000, 1002};
    const int types[] = {ZRN_FLOAT32, ZRN_FLOAT32};
    const double writes[] = {1.0, 2.0};
    device->commands.clear();
    ASSERT_EQ(ZRN_eWriteAddresses(h, 2, addresses, types, writes, &errorAddress), 0);
    ASSERT_EQ(device->commands.size(), 1u);  // both frames in one packet
    const unsigned char one[] = {0x3F, 0x80, 0x00, 0x00};
    // The first value starts at byte 12, after the 8-byte header and the 4-byte frame head; 1.0 as
    // big-endian FLOAT32 is 3F 80 00 00.
    EXPECT_TRUE(std::equal(one, one + 4, device->commands[0].begin() + 12));
    // Default time-out of the connection type.
    double configured = 0;
    ASSERT_EQ(ZRN_ReadLibraryConfigS(ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, &configured), 0);
    // The last send used the configured Ethernet send/receive time-out, as no time-out was given
    // by the call.
    EXPECT_EQ(device->timeouts.back(), static_cast<int>(configured));
}

// The first read throws. Because PassiveReconnect succeeds, the command is sent a second time and
// gets a normal answer, leaving the device CONNECTED with no user-level comm error.
TEST_F(PipelineExecution, LostLinkIsRecoveredOnce) {
    auto device = Register();
    device->script = {ScriptedDevice::FAIL_1263};
    double value = -1;
    EXPECT_EQ(ZRN_eReadAddress(device->GetUserHandle(), 2000, ZRN_UINT16, &value), 0);
    EXPECT_EQ(value, 2000);
    EXPECT_EQ(device->commands.size(), 2u);
    EXPECT_EQ(device->GetState(), ZRN_DeviceState::CONNECTED);
    EXPECT_FALSE(device->GetUserLevelCommError());
}

// With reconnection refused, the call ends with ZRNE_RECONNECT_FAILED after a single send, and the
// device is DISCONNECTED with a user-level comm error set. The second scripted failure is never
// consumed.
TEST_F(PipelineExecution, LostLinkThatStaysLost) {
    auto device = Register();
    device->reconnects = false;
    device->script = {ScriptedDevice::FAIL_1263, ScriptedDevice::FAIL_1263};
    double value = -1;
    EXPECT_EQ(ZRN_eReadAddress(device->GetUserHandle(), 2000, ZRN_UINT16, &value),
              ZRNE_RECONNECT_FAILED);
    EXPECT_EQ(device->GetState(), ZRN_DeviceState::DISCONNECTED);
    EXPECT_TRUE(device->GetUserLevelCommError());
    EXPECT_EQ(device->commands.size(), 1u);
}

TEST_F(PipelineExecution, TransactionIdMismatch) {
    auto device = Register();
    int h = device->GetUserHandle();
    double value = -1;
    device->script = {ScriptedDevice::FOREIGN_ID};
    // The mismatched reply is skipped and the next read, now NORMAL, answers the same command.
    EXPECT_EQ(ZRN_eReadAddress(h, 2000, ZRN_UINT16, &value), 0);  // the next answer is read
    EXPECT_EQ(value, 2000);
    // With retry switched off, the same mismatch is returned to the caller as
    // ZRNE_TRANSACTION_ID_ERR.
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_RETRY_ON_TRANSACTION_ID_MISMATCH, 0), 0);
    device->script = {ScriptedDevice::FOREIGN_ID};
    EXPECT_EQ(ZRN_eReadAddress(h, 2000, ZRN_UINT16, &value), ZRNE_TRANSACTION_ID_ERR);
}

TEST_F(PipelineExecution, DeviceErrorIsNotRetried) {
    auto device = Register();
    device->script = {ScriptedDevice::EXCEPTION_4};
    double value = -1;
    // The error response becomes the returned code 1204 after one send, and the connection stays
    // CONNECTED.
    EXPECT_EQ(ZRN_eReadAddress(device->GetUserHandle(), 2000, ZRN_UINT16, &value), 1204);
    EXPECT_EQ(device->commands.size(), 1u);
    EXPECT_EQ(device->GetState(), ZRN_DeviceState::CONNECTED);
}

TEST_F(PipelineExecution, OldFirmwareIsRefusedBeforeSending) {
    auto device = Register(ZRN_dtK8, 1.0f);
    double value = -1;
    // K8 firmware 1.0 reading address 650 is refused before any command is written; switching the
    // check off lets the same read succeed.
    EXPECT_EQ(ZRN_eReadAddress(device->GetUserHandle(), 650, ZRN_FLOAT32, &value),
              ZRNE_OLD_FIRMWARE);
    EXPECT_TRUE(device->commands.empty());
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_OLD_FIRMWARE_CHECK, 0), 0);
    EXPECT_EQ(ZRN_eReadAddress(device->GetUserHandle(), 650, ZRN_FLOAT32, &value), 0);
}

TEST_F(PipelineExecution, NamesAndStrings) {
    auto device = Register();
    int h = device->GetUserHandle(), errorAddress = 0;
    char text[ZRN_STRING_MAX_SIZE];
    // Each refusal below happens before any bytes are sent: a string read of a non-string
    // register, a 50-character string, and an unknown name.
    EXPECT_EQ(ZRN_eReadNameString(h, "AIN0", text), ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE);
    EXPECT_EQ(ZRN_eWriteNameString(h, "UNIT_NAME", std::string(50, 'q').c_str()),
              ZRNE_INVALID_LENGTH);
    double value = 0;
    EXPECT_EQ(ZRN_eReadName(h, "NO_SUCH_REGISTER", &value), ZRNE_INVALID_NAME);
    EXPECT_TRUE(device->commands.empty());

    ASSERT_EQ(ZRN_eWriteNameString(h, "UNIT_NAME", "abc"), 0);
    const auto& c = device->commands.back();
    // The string is sent as a 50-byte field of 25 registers: 'a', 'b', 'c' and a terminator, then
    // the bytes checked below.
    ASSERT_EQ(c.size(), 12u + 50u);
    EXPECT_EQ(c[11], 25);  // registers
    const unsigned char head[] = {'a', 'b', 'c', 0, 0xFF};
    EXPECT_TRUE(std::equal(head, head + 5, c.begin() + 12));
    EXPECT_EQ(c[12 + 48], 0xFF);
    EXPECT_EQ(c[12 + 49], 0x00);

    const char* names[] = {"DIO0", "DIO1"};
    double two[2] = {};
    EXPECT_EQ(ZRN_eReadNames(h, 2, names, two, &errorAddress), 0);
    EXPECT_EQ(two[1], 2001);
}

TEST_F(PipelineExecution, InternalRawAndTypedAccess) {
    auto connection = Register();
    auto device =
        PlatformFactory::GetPlatform()->GetDeviceFactory()->GetDevice(connection->GetUserHandle());
    const int addresses[] = {60028, 49910};
    const int registers[] = {2, 1};
    unsigned char raw[6] = {};
    ASSERT_EQ(ZRN_FrameBasedReadBytes(device, 2, addresses, registers, raw), 0);
    // Each register reads as its address: 60028 and 60029 as two words, then 49910 = 0xC2F6.
    const unsigned char expected[] = {0xEA, 0x7C, 0xEA, 0x7D, 0xC2, 0xF6};  // 60028, 60029, 49910
    EXPECT_TRUE(std::equal(expected, expected + 6, raw));

    // A connection not registered as a device, as when attributes load at open.
    UserIntent intent;
    // ConnectionIntentTarget lets the pipeline address the bare connection through an intent that
    // has default constraints.
    intent.SetConnection(std::make_shared<ConnectionIntentTarget>(connection));
    ZRPipeline::SetDefaultConstraints(&intent);
    std::memset(raw, 0, sizeof raw);
    ASSERT_EQ(ZRN_FrameBasedReadBytes(&intent, 1, addresses + 1, registers + 1, raw), 0);
    EXPECT_EQ(raw[0], 0xC2);
    EXPECT_EQ(raw[1], 0xF6);

    uint32_t serial = 0;
    ASSERT_EQ(ZRN_Read(device, 60028, 1, &serial), 0);
    // The two big-endian registers 0xEA7C and 0xEA7D combine into one host-order uint32.
    EXPECT_EQ(serial, 0xEA7CEA7Du);  // host order after the conversion
    uint16_t words[2] = {};
    ASSERT_EQ(ZRN_Read(device, 2000, 2, words), 0);
    EXPECT_EQ(words[1], 2001);
    const float one = 1.0f;
    ASSERT_EQ(ZRN_Write(device, 1000, 1, &one), 0);
    const unsigned char wire[] = {0x3F, 0x80, 0x00, 0x00};
    EXPECT_TRUE(std::equal(wire, wire + 4, connection->commands.back().begin() + 12));
    try {
        // A null target is reported by throwing ZRNE_NULL_POINTER rather than by a return code.
        ZRN_FrameBasedReadBytes(std::shared_ptr<IntentTarget>(), 1, addresses, registers, raw);
        ADD_FAILURE();
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_NULL_POINTER);
    }
}

}  // namespace
