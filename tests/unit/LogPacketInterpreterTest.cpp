// Packet dumps: hex layout, Feedback frames explained against a register lookup, responses
// decoded with the read frames of their command, and value printing for every type.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "services/LogPacketInterpreter.h"
#include "services/Logger.h"

namespace {

// Continuation prefix for each frame line, and the extra indent added for stream packets.
const std::string NFW = Logger::NEW_FRAME_WHITESPACE;
const std::string SPW = Logger::STREAM_PACKET_WHITESPACE;

// The fixture installs a fixed register lookup, and one interpreter per test keeps unanswered
// commands between Describe calls.
class LogPacketInterpreterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An address that is not in the table throws ZRNE_INVALID_ADDRESS; the interpreter stops
        // explaining at that point.
        static const std::map<int, Logger::RegisterInfo> registers = {
            {0, {"AIN0", ZRN_FLOAT32}},
            {2, {"AIN1", ZRN_FLOAT32}},
            {1000, {"DAC0", ZRN_FLOAT32}},
            {4500, {"STREAM_DATA_CR", ZRN_UINT16}},
            {55100, {"TEST_UINT16", ZRN_UINT16}},
            {60028, {"SERIAL_NUMBER", ZRN_UINT32}},
            {60500, {"DEVICE_NAME_DEFAULT", ZRN_STRING}},
        };
        Logger::SetRegisterLookup([](int address) {
            auto it = registers.find(address);
            if (it == registers.end()) throw ZRNE_INVALID_ADDRESS;
            return it->second;
        });
    }

    // Direction 1 is a send and 0 a receive; the other arguments default to an explained
    // ZRN_PACKET on handle 1 with no prefix.
    std::string Describe(int direction, const std::vector<uint8_t>& bytes, int handle = 1,
                         int level = ZRN_PACKET, const char* prefix = nullptr,
                         bool interpret = true) {
        return interpreter_.Describe(
            {level, handle, direction, bytes.data(), bytes.size(), prefix, interpret});
    }

    LogPacketInterpreter interpreter_;
};

// Modbus header of a Feedback packet with the given transaction ID and byte count.
std::vector<uint8_t> Packet(uint16_t id, std::vector<uint8_t> body) {
    // The length field counts the unit and function bytes as well as the body, so a 4-byte body
    // gives 00 06.
    const std::size_t lengthField = body.size() + 2;
    std::vector<uint8_t> p;
    // The 8 header bytes are the big-endian ID, a zero protocol field, the big-endian length, unit
    // 1 and function 76 (0x4C).
    p.reserve(8 + body.size());
    for (uint8_t b : {uint8_t(id >> 8), uint8_t(id), uint8_t(0), uint8_t(0),
                      uint8_t(lengthField >> 8), uint8_t(lengthField), uint8_t(1), uint8_t(76)}) {
        p.push_back(b);
    }
    for (uint8_t b : body) p.push_back(b);
    return p;
}

// The send is remembered (one pending), and the reply with the same ID is decoded with its frame,
// which clears it.
TEST_F(LogPacketInterpreterTest, ReadOfAin0AndItsResponse) {
    EXPECT_EQ(Describe(1, Packet(7, {0x00, 0x00, 0x00, 0x02})),
              " 12 byte send\t0x 00 07 00 00 00 06 01 4C\n" + NFW + " 00 00 00 02\n" + NFW +
                  " (AIN0 - Reading 4 bytes)\n");
    EXPECT_EQ(interpreter_.PendingCount(), 1u);
    EXPECT_EQ(Describe(0, Packet(7, {0x3F, 0xC0, 0x00, 0x00})),
              " 12 byte recv\t0x 00 07 00 00 00 06 01 4C\n" + NFW + " 3F C0 00 00\n" + NFW +
                  " (AIN0 - returned: 1.5)\n");
    EXPECT_EQ(interpreter_.PendingCount(), 0u);
}

// Frames start with 0 for a read or 1 for a write, then the address and register count. 0x03E8 is
// 1000 (DAC0), 0xEA7C is 60028 and 0xD73C is 55100.
TEST_F(LogPacketInterpreterTest, MixedFramesOfOneCommand) {
    // write DAC0 = 2.5, read SERIAL_NUMBER, read TEST_UINT16 (two registers: two values)
    const auto command =
        Packet(9, {1, 0x03, 0xE8, 2, 0x40, 0x20, 0, 0, 0, 0xEA, 0x7C, 2, 0, 0xD7, 0x3C, 2});
    EXPECT_EQ(Describe(1, command),
              " 24 byte send\t0x 00 09 00 00 00 12 01 4C\n" +                              //
                  NFW + " 01 03 E8 02 40 20 00 00\n" + NFW + " (DAC0 - wrote: 2.5)\n\n" +  //
                  NFW + " 00 EA 7C 02\n" + NFW + " (SERIAL_NUMBER - Reading 4 bytes)\n\n" + NFW +
                  " 00 D7 3C 02\n" + NFW + " (TEST_UINT16 - Reading 4 bytes)\n");
    // The reply is taken in frame order: 0x0012D687 is 1234567, then two UINT16 values, 65535 and
    // 1.
    EXPECT_EQ(Describe(0, Packet(9, {0x00, 0x12, 0xD6, 0x87, 0xFF, 0xFF, 0x00, 0x01})),
              " 16 byte recv\t0x 00 09 00 00 00 0A 01 4C\n" + NFW + " 00 12 D6 87 FF FF 00 01\n" +
                  NFW + " (SERIAL_NUMBER - returned: 1234567)\n" + "\n" + NFW +
                  " (TEST_UINT16 - returned: 65535, 1)\n");
}

// Address 0x1234 is not in the lookup, so that frame and every one after it appear as hex only.
// The reply explains only AIN0, the part before the unknown frame.
TEST_F(LogPacketInterpreterTest, UnknownAddressStopsTheExplanationOfCommandAndResponse) {
    const auto command = Packet(3, {0, 0, 0, 2, 0, 0x12, 0x34, 2, 0, 0, 2, 2});
    EXPECT_EQ(Describe(1, command), " 20 byte send\t0x 00 03 00 00 00 0E 01 4C\n" + NFW +
                                        " 00 00 00 02\n" + NFW + " (AIN0 - Reading 4 bytes)\n\n" +
                                        NFW + " 00 12 34 02\n" + NFW + " 00 00 02 02");
    EXPECT_EQ(Describe(0, Packet(3, {0x3F, 0x80, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0x40, 0, 0, 0})),
              " 20 byte recv\t0x 00 03 00 00 00 0E 01 4C\n" + NFW +
                  " 3F 80 00 00 DE AD BE EF 40 00 00 00\n" + NFW + " (AIN0 - returned: 1)\n");
}

// STREAM_DATA_CR (4500, 0x1194) prints nothing, but its 4 reply bytes are skipped, so AIN0 reads
// 0xC0000000 as -2.
TEST_F(LogPacketInterpreterTest, StreamDataRegisterIsSilentButKeepsItsPlace) {
    Describe(1, Packet(4, {0, 0x11, 0x94, 2, 0, 0, 0, 2}));
    EXPECT_EQ(Describe(0, Packet(4, {0xAA, 0xBB, 0xCC, 0xDD, 0xC0, 0x00, 0x00, 0x00})),
              " 16 byte recv\t0x 00 04 00 00 00 0A 01 4C\n" + NFW + " AA BB CC DD C0 00 00 00\n" +
                  NFW + " (AIN0 - returned: -2)\n");
}

// A reply is decoded only when both the handle and the transaction ID match a pending command;
// otherwise only the hex is shown.
TEST_F(LogPacketInterpreterTest, ResponsesMatchTheirOwnHandleAndTransaction) {
    Describe(1, Packet(5, {0, 0, 0, 2}), /*handle=*/1);
    const std::string hexOnly =
        " 12 byte recv\t0x 00 05 00 00 00 06 01 4C\n" + NFW + " 3F C0 00 00";
    EXPECT_EQ(Describe(0, Packet(5, {0x3F, 0xC0, 0, 0}), /*handle=*/2), hexOnly);
    EXPECT_EQ(Describe(0, Packet(6, {0x3F, 0xC0, 0, 0}), /*handle=*/1),
              " 12 byte recv\t0x 00 06 00 00 00 06 01 4C\n" + NFW + " 3F C0 00 00");
    // A newer command with the same ID replaces the unanswered one.
    Describe(1, Packet(5, {0, 0, 2, 2}), 1);
    EXPECT_NE(Describe(0, Packet(5, {0x3F, 0xC0, 0, 0}), 1).find("AIN1 - returned: 1.5"),
              std::string::npos);
}

// Function 0xCC is 0x4C with the high bit set; such a reply is shown as hex and removes the
// pending command.
TEST_F(LogPacketInterpreterTest, ErrorResponseEndsTheTransactionWithoutExplanation) {
    Describe(1, Packet(8, {0, 0, 0, 2}));
    std::vector<uint8_t> error = {0, 8, 0, 0, 0, 3, 1, 0xCC, 0x02};
    EXPECT_EQ(Describe(0, error), "  9 byte recv\t0x 00 08 00 00 00 03 01 CC\n" + NFW + " 02");
    EXPECT_EQ(interpreter_.PendingCount(), 0u);
}

// With a prefix and without interpretation, everything goes on one line after "prefix - ", and the
// tab becomes a space.
TEST_F(LogPacketInterpreterTest, LayoutVariants) {
    const auto command = Packet(1, {0, 0, 0, 2});
    EXPECT_EQ(Describe(1, command, 1, ZRN_PACKET, "TCP", /*interpret=*/false),
              "TCP -  12 byte send 0x 00 01 00 00 00 06 01 4C 00 00 00 02");
    // Stream packets: frame lines indented further, never explained.
    EXPECT_EQ(Describe(1, command, 1, ZRN_STREAM_PACKET),
              " 12 byte send\t0x 00 01 00 00 00 06 01 4C\n" + SPW + NFW + " 00 00 00 02");
    // A length field of 2 or less: the header only.
    EXPECT_EQ(Describe(0, {0, 1, 0, 0, 0, 2, 1, 76}), "  8 byte recv\t0x 00 01 00 00 00 02 01 4C");
    // Too short for a header, and a frame cut off by the end of the data: no overrun.
    EXPECT_EQ(Describe(0, {0, 1, 0}), "  3 byte recv\t0x 00 01 00");
    EXPECT_EQ(Describe(1, Packet(2, {1, 0x03, 0xE8, 2, 0x40, 0x20})),
              " 14 byte send\t0x 00 02 00 00 00 08 01 4C\n" + NFW + " 01 03 E8 02 40 20");
    // Function 3 request (not Feedback): the data as hex.
    EXPECT_EQ(Describe(1, {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2}),
              " 12 byte send\t0x 00 01 00 00 00 06 01 03\n" + NFW + " 00 00 00 02");
}

// With no lookup installed, frames are shown but never explained.
TEST_F(LogPacketInterpreterTest, NoLookupShowsBytesOnly) {
    Logger::SetRegisterLookup(nullptr);
    EXPECT_EQ(Describe(1, Packet(1, {0, 0, 0, 2})),
              " 12 byte send\t0x 00 01 00 00 00 06 01 4C\n" + NFW + " 00 00 00 02");
}

// Counts that are not a whole number of values give "uninterpretable data"; 8 bytes as INT32 give
// two values, and the UINT64 is 0xFFFFFFFE3FC00000.
TEST(InterpretByteValue, EveryType) {
    const std::vector<uint8_t> b = {0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0xC0, 0x00, 0x00};
    const struct {
        int type;
        std::size_t count;
        std::size_t offset;
        const char* expected;
    } cases[] = {
        {ZRN_UINT16, 4, 0, "65535, 65534)\n"},
        {ZRN_UINT16, 3, 0, "uninterpretable data)\n"},
        {ZRN_UINT32, 4, 0, "4294967294)\n"},
        {ZRN_UINT32, 6, 0, "uninterpretable data)\n"},
        {ZRN_INT32, 4, 0, "-2)\n"},
        {ZRN_INT32, 8, 0, "-2, 1069547520)\n"},
        {ZRN_FLOAT32, 4, 4, "1.5)\n"},
        {ZRN_FLOAT32, 2, 4, "uninterpretable data)\n"},
        {ZRN_UINT64, 8, 0, "18446744066189164544)\n"},
        {ZRN_BYTE, 8, 0, "ZRN_BYTE type)\n"},
        {77, 4, 0, "unrecognized data type)\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogPacketInterpreter::InterpretByteValue(c.type, b.data() + c.offset, c.count),
                  c.expected)
            << "type " << c.type << " count " << c.count;
    }
    // The trailing zero bytes of the string are dropped.
    const uint8_t text[] = {'K', '7', '-', 'l', 'a', 'b', 0, 0};
    EXPECT_EQ(LogPacketInterpreter::InterpretByteValue(ZRN_STRING, text, sizeof text), "K7-lab)\n");
    const uint8_t pi[] = {0x40, 0x49, 0x0F, 0xDB};
    // Floats print with six significant digits, so 0x40490FDB prints as 3.14159.
    EXPECT_EQ(LogPacketInterpreter::InterpretByteValue(ZRN_FLOAT32, pi, 4), "3.14159)\n");
}

}  // namespace
