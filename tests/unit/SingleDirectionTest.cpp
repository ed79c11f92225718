// Function 3 and 16 packets: layout, response and echo checks, unit-id rule.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/SingleDirectionModbusOperation.h"
#include "pipeline/StandardBuffer.h"
#include "support/ScriptedConnection.h"

namespace {

using zrntest::Bytes;
using zrntest::ScriptedConnection;

int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

Bytes Command(const ModbusOperation& op) {
    Bytes bytes(op.GetNumCommandBytes());
    op.GetCommandBytes(bytes.data());
    return bytes;
}

TEST(SingleDirection, Layouts) {
    const Bytes data = {0, 1, 0, 2, 0, 3};
    // Address 1000 is 0x03E8, and the length field 13 counts the unit, function, address, count,
    // byte count and 6 data bytes; the echo is the same 12-byte frame without data, so no response
    // data is expected.
    SingleDirectionModbusOperation write(0x0102, ZRN_WRITE, 3, 1000, 1, data.data());
    EXPECT_EQ(Command(write),
              (Bytes{1, 2, 0, 0, 0, 13, 1, 16, 0x03, 0xE8, 0, 3, 6, 0, 1, 0, 2, 0, 3}));
    EXPECT_EQ(write.GetNumExpectedResponseBytes(), 12);
    EXPECT_EQ(write.GetNumExpectedResponseDataBytes(), 0);

    // Address 60028 is 0xEA7C; the expected answer is 9 bytes before the data plus 2 registers x 2
    // = 4 data bytes, 13 in all.
    SingleDirectionModbusOperation read(7, ZRN_READ, 2, 60028, 1, nullptr);
    EXPECT_EQ(Command(read), (Bytes{0, 7, 0, 0, 0, 6, 1, 3, 0xEA, 0x7C, 0, 2}));
    EXPECT_EQ(read.GetNumExpectedResponseBytes(), 13);
    EXPECT_EQ(read.GetNumExpectedResponseDataBytes(), 4);

    // The byte count field holds (registers mod 128) x 2.
    const Bytes many(2 * 130, 0);
    // Byte 12 is the byte count field, after transaction, protocol, length, unit, function,
    // address and count; 130 registers give 260 bytes, which come out as 4.
    SingleDirectionModbusOperation large(1, ZRN_WRITE, 130, 0, 1, many.data());
    EXPECT_EQ(Command(large)[12], 4);
}

TEST(SingleDirection, ReadResponseDataReachesTheBuffer) {
    SingleDirectionModbusOperation read(7, ZRN_READ, 2, 60028, 1, nullptr);
    ScriptedConnection connection(zrntest::K7Facts(64));
    // Length 7 covers unit, function, byte count and the four data bytes, which the read copies
    // into the buffer in order.
    connection.Answer({0, 7, 0, 0, 0, 7, 1, 3, 4, 0xDE, 0xAD, 0xBE, 0xEF});
    unsigned char data[4] = {0};
    StandardBuffer buffer(data, 4);
    read.Execute(&connection, 1000, false, &buffer, nullptr);
    EXPECT_EQ(data[0], 0xDE);
    EXPECT_EQ(data[3], 0xEF);
}

TEST(SingleDirection, ResponseChecks) {
    const Bytes data = {0, 1, 0, 2, 0, 3};
    // A correct echo of the write below: same transaction, unit 1, function 16, address 1000 and
    // count 3, with length 6.
    const Bytes good = {1, 2, 0, 0, 0, 6, 1, 16, 0x03, 0xE8, 0, 3};
    struct Case {
        const char* what;
        int unitId;
        int offset;
        unsigned char value;
        int code;
    };
    // Each case overwrites one byte of the echo: offsets 1, 2 and 5 are the low bytes of
    // transaction, protocol and length, 7 is the function, 9 and 11 the low bytes of address and
    // count, and 6 the unit; for operations with unit 1 or 4 a different unit byte still passes.
    const Case cases[] = {
        {"echoed", 1, 0, 1, 0},
        {"transaction id", 1, 1, 3, ZRNE_TRANSACTION_ID_ERR},
        {"protocol id", 1, 2, 1, ZRNE_PROTOCOL_ID_ERR},
        {"length", 1, 5, 7, ZRNE_LENGTH_ERR},
        {"function", 1, 7, 3, ZRNE_FUNCTION_ERR},
        {"starting address", 1, 9, 0xE9, ZRNE_STARTING_REG_ERR},
        {"register count", 1, 11, 4, ZRNE_NUM_REGS_ERR},
        {"unit 1 is not checked", 1, 6, 9, 0},
        {"unit 3 must echo", 3, 6, 1, ZRNE_UNIT_ID_ERR},
        {"unit 6 must echo", 6, 6, 1, ZRNE_UNIT_ID_ERR},
        {"unit 9 must echo", 9, 6, 1, ZRNE_UNIT_ID_ERR},
        {"unit 9 echoed", 9, 6, 9, 0},
        {"unit 4 is not checked", 4, 6, 1, 0},
    };
    for (const Case& c : cases) {
        SingleDirectionModbusOperation op(0x0102, ZRN_WRITE, 3, 1000, c.unitId, data.data());
        ScriptedConnection connection;
        Bytes answer = good;
        answer[c.offset] = c.value;
        connection.Answer(answer);
        EXPECT_EQ(CodeOf([&] { op.Execute(&connection, 1000, true, nullptr, nullptr); }), c.code)
            << c.what;
        // A foreign answer is skipped and the next one awaited (here: none comes).
        EXPECT_EQ(connection.NumReads(), c.code == ZRNE_TRANSACTION_ID_ERR ? 2 : 1) << c.what;
    }
}

TEST(SingleDirection, SizesAndConstruction) {
    // With 64 passed to K7Facts, the 65-byte response is refused before any command is written.
    SingleDirectionModbusOperation read(7, ZRN_READ, 28, 0, 1, nullptr);  // 9 + 56 = 65 bytes
    ScriptedConnection at64(zrntest::K7Facts(64));
    EXPECT_EQ(CodeOf([&] { read.Execute(&at64, 1000, false, nullptr, nullptr); }),
              ZRNE_PACKET_SIZE_TOO_LARGE);
    EXPECT_TRUE(at64.Written().empty());

    SingleDirectionModbusOperation shortRead(7, ZRN_READ, 2, 0, 1, nullptr);
    ScriptedConnection shortAnswer;
    // Only 10 of the 13 expected bytes arrive, which gives a received-byte-count error.
    shortAnswer.Answer({0, 7, 0, 0, 0, 7, 1, 3, 4, 0xDE});
    EXPECT_EQ(CodeOf([&] { shortRead.Execute(&shortAnswer, 1000, false, nullptr, nullptr); }),
              ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);

    // Each construction has one value out of range: transaction id 65536, direction 2, address
    // 65536, -1 registers, or a write with no data; codes holds the expected error for each, in
    // the same order.
    const std::vector<std::function<void()>> refused = {
        [] { SingleDirectionModbusOperation(65536, ZRN_READ, 1, 0, 1, nullptr); },
        [] { SingleDirectionModbusOperation(1, 2, 1, 0, 1, nullptr); },
        [] { SingleDirectionModbusOperation(1, ZRN_READ, 1, 65536, 1, nullptr); },
        [] { SingleDirectionModbusOperation(1, ZRN_READ, -1, 0, 1, nullptr); },
        [] { SingleDirectionModbusOperation(1, ZRN_WRITE, 1, 0, 1, nullptr); },
    };
    const int codes[] = {ZRNE_INVALID_TRANSACTION_ID, ZRNE_INVALID_DIRECTION, ZRNE_INVALID_ADDRESS,
                         ZRNE_INVALID_NUM_REGISTERS, ZRNE_NULL_POINTER};
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(CodeOf(refused[i]), codes[i]) << i;
}

}  // namespace
