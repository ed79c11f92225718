// Requests written byte by byte from the packet tables, answered by one simulated device
// without any socket in between.
#include <gtest/gtest.h>

#include "DeviceErrors.h"
#include "Fixture.h"
#include "ModbusResponder.h"
#include "TestClient.h"

namespace zrnsim::test {
namespace {

// Owns a device and a responder that refers to it. device is declared first, so it is built before
// the responder and destroyed after it.
struct Bench {
    std::unique_ptr<SimDevice> device;
    std::unique_ptr<ModbusResponder> responder;

    explicit Bench(DeviceConfig config = DeviceConfig())
        : device(MakeDevice(std::move(config))),
          responder(std::make_unique<ModbusResponder>(*device)) {}
    // Passes the request to the responder's Answer and returns its bytes. An empty result means no
    // answer, as for a bad UDP datagram.
    Bytes Ask(const Bytes& request, Transport via = Transport::kTcp) {
        return responder->Answer(request.data(), request.size(), via);
    }
};

// Default config with one input driven by the shape parsed from text such as constant:1.0 or
// loopback:DAC0.
DeviceConfig WithSignal(const std::string& input, const std::string& shape) {
    DeviceConfig config;
    config.signals[input] = SignalShape::Parse(shape);
    return config;
}

TEST(FeedbackTest, ReadFrameEchoesHeaderFieldsAndReturnsBigEndianData) {
    Bench bench(WithSignal("AIN0", "constant:1.0"));
    // Header: transaction 0x1234, protocol 0, length 6, unit 1, function 0x4C. Frame type 0 reads
    // 2 registers at address 0. The answer's length 6 counts unit, function and the 4 data bytes,
    // here the float 1.0.
    EXPECT_EQ(
        Hex(bench.Ask({0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0x00, 0x00, 0x02})),
        "12 34 00 00 00 06 01 4C 3F 80 00 00");
    // Protocol 1 and unit 3 come back as sent.
    EXPECT_EQ(
        Hex(bench.Ask({0xAB, 0xCD, 0x00, 0x01, 0x00, 0x06, 0x03, 0x4C, 0x00, 0x00, 0x00, 0x02})),
        "AB CD 00 01 00 06 03 4C 3F 80 00 00");
}

TEST(FeedbackTest, AttributeRegistersAnswerInFrameOrder) {
    Bench bench;
    // 65000 ×1, 49600 ×2, 49910 ×1, 60028 ×2, 60004 ×2
    Bytes request = {0x00, 0x07, 0x00, 0x00, 0x00, 0x16, 0x01, 0x4C, 0x00, 0xFD,
                     0xE8, 0x01, 0x00, 0xC1, 0xC0, 0x02, 0x00, 0xC2, 0xF6, 0x01,
                     0x00, 0xEA, 0x7C, 0x02, 0x00, 0xEA, 0x64, 0x02};
    // Request length 0x16 = 22 is unit and function plus five 4-byte frames. Answer length 0x12 =
    // 18 is unit and function plus 16 bytes for the 8 registers. For example, 1C 03 C8 90 is
    // 470010000, the serial that also ends the name.
    EXPECT_EQ(Hex(bench.Ask(request)),
              "00 07 00 00 00 12 01 4C 00 07 00 00 00 0B 04 10 1C 03 C8 90 3F 83 D7 0A");
    // The name: 25 registers at 60500, the text then zeros.
    Bytes name = bench.Ask({0x00, 0x08, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0xEC, 0x54, 25});
    // 8 header bytes plus 25 × 2 = 50 string bytes; the 19 characters fill bytes 8 to 26, and a
    // zero at byte 27 ends the text.
    ASSERT_EQ(name.size(), 58u);
    EXPECT_EQ(std::string(name.begin() + 8, name.begin() + 27), "ZRNSIM-K7-470010000");
    EXPECT_EQ(name[27], 0);
}

TEST(FeedbackTest, WriteThenReadInOnePacketSeesTheWrite) {
    Bench bench(WithSignal("AIN2", "loopback:DAC0"));
    // write DAC0 (1000) ← 2.5, read AIN2 (4)
    EXPECT_EQ(Hex(bench.Ask({0x00, 0x01, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x4C, 0x01, 0x03,
                             0xE8, 0x02, 0x40, 0x20, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02})),
              "00 01 00 00 00 06 01 4C 40 20 00 00");
    // Only write frames: an 8-byte answer with length 2.
    EXPECT_EQ(Hex(bench.Ask({0x00, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x4C, 0x01, 0x03, 0xE8, 0x02,
                             0x3F, 0x80, 0x00, 0x00})),
              "00 02 00 00 00 02 01 4C");
    // After 1.0 is written to DAC0, the looped-back input follows it.
    EXPECT_EQ(bench.device->GetValue("AIN2"), "1");
}

TEST(SingleFunctionTest, ReadHoldingAndWriteMultiple) {
    Bench bench;
    // Function 3 of 2 registers at 60028: length 7 is unit, function, byte count 04 and 4 data
    // bytes.
    EXPECT_EQ(
        Hex(bench.Ask({0x00, 0x03, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0xEA, 0x7C, 0x00, 0x02})),
        "00 03 00 00 00 07 01 03 04 1C 03 C8 90");
    // 3 registers at 1000: 19 bytes, byte count 6; the answer echoes address and count.
    EXPECT_EQ(Hex(bench.Ask({0x00, 0x04, 0x00, 0x00, 0x00, 0x0D, 0x01, 0x10, 0x03, 0xE8, 0x00, 0x03,
                             0x06, 0x40, 0x49, 0x0F, 0xDB, 0x40, 0x2D})),
              "00 04 00 00 00 06 01 10 03 E8 00 03");
    // Registers 1000-1001 took 40 49 0F DB, the single-precision value nearest pi. Register 1002
    // took 40 2D alone and reads back as its raw 16-bit value.
    EXPECT_EQ(bench.device->GetValue("DAC0"), "3.14159274");
    EXPECT_EQ(bench.device->GetValue("1002"), "16429");  // 0x402D
}

TEST(ErrorResponseTest, ExceptionByteCarriesCodeAndSlotAndRecordsTheError) {
    Bench bench;
    // Each answer carries function | 0x80 and an exception byte. Its low nibble is the code and
    // its high nibble the error slot, filled 0 to 4 in case order: 02, 13, 23, 32, 41.
    struct Case {
        Bytes request;
        const char* answer;
        int deviceError, exception, address;
    } cases[] = {
        // Feedback read of an address no register covers.
        {{0x00, 0x10, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0x0C, 0x1C, 0x01},
         "00 10 00 00 00 03 01 CC 02",
         kErrInvalidAddress,
         2,
         3100},
        // Feedback write of the read-only serial number.
        {{0x00, 0x11, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x4C, 0x01, 0xEA, 0x7C, 0x02, 0, 0, 0, 1},
         "00 11 00 00 00 03 01 CC 13",
         kErrReadOnly,
         3,
         60028},
        // Function 16 on the read-only product ID.
        {{0x00, 0x12, 0x00, 0x00, 0x00, 0x09, 0x01, 0x10, 0xFD, 0xE8, 0x00, 0x01, 0x02, 0x00, 0x01},
         "00 12 00 00 00 03 01 90 23",
         kErrReadOnly,
         3,
         65000},
        // Function 3 on an uncovered address.
        {{0x00, 0x13, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x0C, 0x1C, 0x00, 0x01},
         "00 13 00 00 00 03 01 83 32",
         kErrInvalidAddress,
         2,
         3100},
        // A function the device does not know.
        {{0x00, 0x14, 0x00, 0x00, 0x00, 0x06, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01},
         "00 14 00 00 00 03 01 84 41",
         kErrIllegalFunction,
         1,
         0},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(bench.Ask(c.request)), c.answer);

    // Error retrieval as the library sends it: 55000 + 4 × slot, Feedback and function 3.
    for (size_t slot = 0; slot < std::size(cases); ++slot) {
        // 55000 is 0xD6D8, so the low byte steps by 4 per slot. The high byte stays 0xD6, because
        // 0xD8 + 16 does not carry.
        uint8_t low = static_cast<uint8_t>(0xD8 + 4 * slot);
        Bytes fb =
            bench.Ask({0x00, 0x77, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0xD6, low, 0x04});
        Bytes f3 =
            bench.Ask({0x00, 0x78, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0xD6, low, 0x00, 0x04});
        // A Feedback answer has 8 header bytes and a function 3 answer has 9, its byte count
        // included; both carry the same 8-byte record.
        ASSERT_EQ(fb.size(), 16u);
        ASSERT_EQ(f3.size(), 17u);
        EXPECT_TRUE(std::equal(fb.begin() + 8, fb.end(), f3.begin() + 9));
        const auto& c = cases[slot];
        // A record is four 16-bit fields: device error code, exception code, register address, and
        // the transaction id of the failing request (0x10 to 0x14 here).
        Bytes record = {
            uint8_t(c.deviceError >> 8), uint8_t(c.deviceError), 0, uint8_t(c.exception),
            uint8_t(c.address >> 8),     uint8_t(c.address),     0, uint8_t(0x10 + slot)};
        EXPECT_EQ(Hex(Bytes(fb.begin() + 8, fb.end())), Hex(record)) << "slot " << slot;
    }
}

TEST(ErrorResponseTest, SlotsWrapAfterTheTenthError) {
    Bench bench;
    Bytes bad = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0x0C, 0x1C, 0x01};
    // Each answer's high nibble is the slot i, with code 2. Once kErrorSlots errors have filled
    // every slot, the next one goes to slot 0 again and ends in 0x02.
    for (int i = 0; i < kErrorSlots; ++i) EXPECT_EQ(bench.Ask(bad).back(), (i << 4) | 2);
    EXPECT_EQ(bench.Ask(bad).back(), 0x02);
}

TEST(ErrorResponseTest, AFailedPacketChangesNothing) {
    Bench bench;
    // write DAC0 ← 7.0, then write the read-only serial number: refused as a whole.
    Bytes answer =
        bench.Ask({0x00, 0x01, 0x00, 0x00, 0x00, 0x12, 0x01, 0x4C, 0x01, 0x03, 0xE8, 0x02,
                   0x40, 0xE0, 0x00, 0x00, 0x01, 0xEA, 0x7C, 0x02, 0,    0,    0,    1});
    // Length 0x12 = 18 holds two 8-byte write frames. Refusing the second frame turns the whole
    // answer into an exception.
    EXPECT_EQ(answer[7], 0xCC);
    // DAC0 keeps its initial 0: the write that came first in the packet was not applied.
    EXPECT_EQ(bench.device->GetValue("DAC0"), "0");
}

TEST(ErrorResponseTest, MalformedRequestsGetAnErrorNotACrash) {
    Bench bench;
    // In every case the MBAP length matches the bytes sent, so each fault lies in the function's
    // own fields. For example, the write frame announces 2 registers (4 bytes) but carries only 2
    // bytes.
    const Bytes cases[] = {
        // Feedback frame type 2.
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x02, 0x00, 0x00, 0x02},
        // Write frame announcing 2 registers with 2 data bytes.
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x01, 0x4C, 0x01, 0x03, 0xE8, 0x02, 0x40, 0x20},
        // Feedback frame cut short.
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x4C, 0x00, 0x00},
        // Function 16 whose length disagrees with its register count.
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x01, 0x10, 0x03, 0xE8, 0x00, 0x02, 0x04, 0x00, 0x01},
        // Function 3 of zero registers, and one with a trailing byte.
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x03, 0xE8, 0x00, 0x00},
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x03, 0xE8, 0x00, 0x01, 0x00},
    };
    for (const auto& request : cases) {
        Bytes answer = bench.Ask(request);
        ASSERT_EQ(answer.size(), 9u) << Hex(request);
        // Exception answers are 9 bytes: the header with function | 0x80, then the exception byte.
        EXPECT_EQ(answer[7], request[7] | 0x80) << Hex(request);
        EXPECT_EQ(answer[8] & 0x0F, kExcIllegalValue) << Hex(request);
    }
    // The first of these errors sits in slot 0, whose record starts at 55000 with the device error
    // code.
    EXPECT_EQ(bench.device->GetValue("55000"), std::to_string(kErrMalformed));
    // A datagram that is no Modbus packet gets no answer at all.
    EXPECT_TRUE(
        bench.Ask({0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x01, 0x4C}, Transport::kUdp).empty());
    // Over UDP, neither this 3-byte datagram nor the one above gets any reply. In the one above,
    // the MBAP length 9 exceeds the 2 bytes that follow it.
    EXPECT_TRUE(bench.Ask({0x00, 0x01, 0x00}, Transport::kUdp).empty());
}

TEST(PacketLimitTest, RequestsAndResponsesOverTheLinkLimitAreRefused) {
    DeviceConfig config;
    // Caps both request and answer size at 64 bytes on the Ethernet link.
    config.packetEthernet = 64;
    Bench bench(config);
    auto read = [&](uint8_t function, int registers) {
        Bytes r = function == 76 ? Bytes{0, 1, 0, 0, 0, 6, 1, 76, 0, 0, 0, uint8_t(registers)}
                                 : Bytes{0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, uint8_t(registers)};
        return bench.Ask(r);
    };
    EXPECT_EQ(read(76, 28).size(), 64u);  // 8 + 56: exactly the limit
    // 29 registers would need 8 + 58 = 66 bytes, so the read is refused with exception 3 in slot
    // 0.
    EXPECT_EQ(Hex(read(76, 29)), "00 01 00 00 00 03 01 CC 03");
    EXPECT_EQ(read(3, 27).size(), 63u);
    EXPECT_EQ(read(3, 28)[7], 0x83);  // 9 + 56 = 65
    // The function 3 refusal was the second error, so its record starts at 55004.
    EXPECT_EQ(bench.device->GetValue("55004"), std::to_string(kErrPacketTooLarge));

    Bytes tooLong = {0, 1, 0, 0, 0, 0x42, 1, 76, 1, 0x03, 0xE8, 30};  // 72 bytes
    tooLong.resize(72, 0);
    // MBAP length 0x42 = 66 matches the 72 bytes, yet the request itself exceeds 64. Its
    // 30-register write to DAC0 is therefore not applied.
    EXPECT_EQ(bench.Ask(tooLong)[7], 0xCC);
    EXPECT_EQ(bench.device->GetValue("DAC0"), "0");
}

TEST(RegisterModelTest, RegistersExistOnlyOnTheirModels) {
    Bytes request = {0, 1, 0, 0, 0, 6, 1, 76, 0, 0x0B, 0xB8, 1};  // TEST_K4_ONLY at 3000
    DeviceConfig k4;
    k4.type = 4;
    // On a K4 the read succeeds with 8 header bytes plus 2 data bytes; the default K7 answers with
    // invalid address.
    EXPECT_EQ(Bench(k4).Ask(request).size(), 10u);
    EXPECT_EQ(Hex(Bench().Ask(request)), "00 01 00 00 00 03 01 CC 02");
}

TEST(RegisterModelTest, BufferRegisterQueuesWhatIsWritten) {
    Bench bench;
    // three registers into TEST_FIFO (3010), then two reads of two
    bench.Ask({0, 1, 0, 0, 0, 0x0C, 1, 76, 1, 0x0B, 0xC2, 3, 0, 1, 0, 2, 0, 3});
    Bytes read = {0, 2, 0, 0, 0, 6, 1, 76, 0, 0x0B, 0xC2, 2};
    // Reads take values in write order, two at a time. The second read gets 3, then 0 once the
    // queue is empty.
    EXPECT_EQ(Hex(bench.Ask(read)), "00 02 00 00 00 06 01 4C 00 01 00 02");
    EXPECT_EQ(Hex(bench.Ask(read)), "00 02 00 00 00 06 01 4C 00 03 00 00");
}

TEST(RegisterModelTest, DigitalLinesAndStateStayInStep) {
    Bench bench;
    bench.Ask({0, 1, 0, 0, 0, 8, 1, 76, 1, 0x07, 0xD3, 1, 0, 1});  // DIO3 (2003) ← 1
    EXPECT_EQ(bench.device->GetValue("DIO_STATE"), "8");
    bench.Ask({0, 2, 0, 0, 0, 10, 1, 76, 1, 0x0A, 0xF0, 2, 0, 0, 0, 5});  // DIO_STATE (2800) ← 5
    EXPECT_EQ(bench.device->GetValue("DIO0"), "1");
    EXPECT_EQ(bench.device->GetValue("DIO2"), "1");
    EXPECT_EQ(bench.device->GetValue("DIO3"), "0");
}

TEST(RegisterModelTest, EveryElementOfARangedBufferIsABuffer) {
    Bench bench;
    // TEST_BUF#(0:1)_F32: elements at 3060 and 3062, each its own queue
    bench.Ask({0, 1, 0, 0, 0, 10, 1, 76, 1, 0x0B, 0xF6, 2, 0x3F, 0x80, 0, 0});
    // Writing 1.0 to element 1 (3062) leaves element 0 at 3060 empty, so 3060 reads zeros while
    // 3062 returns the 1.0.
    EXPECT_EQ(Hex(bench.Ask({0, 2, 0, 0, 0, 6, 1, 76, 0, 0x0B, 0xF4, 2})),
              "00 02 00 00 00 06 01 4C 00 00 00 00");
    EXPECT_EQ(Hex(bench.Ask({0, 3, 0, 0, 0, 6, 1, 76, 0, 0x0B, 0xF6, 2})),
              "00 03 00 00 00 06 01 4C 3F 80 00 00");
}

TEST(RegisterModelTest, DefaultConstantsGiveInitialValuesPerModel) {
    DeviceConfig k4;
    k4.type = 4;
    DeviceConfig k8;
    k8.type = 8;
    EXPECT_EQ(Bench().device->GetValue("TEST_MODE1"), "3");    // the K7's own default
    EXPECT_EQ(Bench(k4).device->GetValue("TEST_MODE1"), "1");  // the register's default
    // 2.4000001 is the single-precision value nearest 2.4.
    EXPECT_EQ(Bench(k8).device->GetValue("AIN0_TEMPERATURE_RANGE"), "2.4000001");
    EXPECT_EQ(Bench(k8).device->GetValue("AIN0_RANGE"), "10");  // register-level "10V"
}

TEST(RegisterModelTest, DigitalPortsAndWordsFollowTheLines) {
    Bench bench;
    bench.Ask({0, 1, 0, 0, 0, 8, 1, 76, 1, 0x07, 0xDA, 1, 0, 1});  // DIO10 (2010) ← 1
    EXPECT_EQ(bench.device->GetValue("DIO_PORT1_STATE"), "4");
    EXPECT_EQ(bench.device->GetValue("DIO_WORD0"), "1024");
    bench.Ask({0, 2, 0, 0, 0, 8, 1, 76, 1, 0x09, 0xC4, 1, 0, 0x81});  // DIO_PORT0_STATE ← 0x81
    EXPECT_EQ(bench.device->GetValue("DIO0"), "1");
    EXPECT_EQ(bench.device->GetValue("DIO7"), "1");
    EXPECT_EQ(bench.device->GetValue("DIO_STATE"), "1153");  // 0x481
    EXPECT_EQ(bench.device->GetValue("DIO_WORD0"), "1153");
}

TEST(RegisterModelTest, AnalogInputsAreClippedToTheirRange) {
    // AIN0 is driven at 15, and the default range clips it to 10.0.
    Bench bench(WithSignal("AIN0", "constant:15"));
    Bytes read = {0, 1, 0, 0, 0, 6, 1, 76, 0, 0, 0, 2};
    EXPECT_EQ(Hex(bench.Ask(read)), "00 01 00 00 00 06 01 4C 41 20 00 00");     // 10.0
    bench.Ask({0, 2, 0, 0, 0, 10, 1, 76, 1, 0x9C, 0x40, 2, 0x3F, 0x80, 0, 0});  // range ← 1.0
    // Once the range register at 40000 (0x9C40) holds 1.0, the same signal clips to 1.0.
    EXPECT_EQ(Hex(bench.Ask(read)), "00 01 00 00 00 06 01 4C 3F 80 00 00");
    // Inputs are read-only.
    EXPECT_EQ(bench.Ask({0, 3, 0, 0, 0, 10, 1, 76, 1, 0, 0, 2, 0, 0, 0, 0})[8] & 0x0F, 3);
    // Temperature channels report beyond their range setting.
    DeviceConfig k8 = WithSignal("AIN0_TEMPERATURE", "constant:298.5");
    k8.type = 8;
    // A K8 temperature channel passes 298.5 through unclipped.
    EXPECT_EQ(Bench(k8).device->GetValue("AIN0_TEMPERATURE"), "298.5");
}

TEST(RegisterModelTest, NameWrittenAsAStringReadsBack) {
    Bench bench;
    // Write frame of 25 registers at 60500 (0xEC54). MBAP length 56 is the 62-byte packet minus
    // its first 6 bytes.
    Bytes write = {0, 1, 0, 0, 0, 56, 1, 76, 1, 0xEC, 0x54, 25};
    for (char c : std::string("bench")) write.push_back(static_cast<uint8_t>(c));
    write.push_back(0);
    write.resize(61, 0xFF);  // the library pads strings with 0xFF up to 49 characters
    write.push_back(0);
    ASSERT_EQ(write.size(), 62u);
    // A write-only packet gets the 8-byte header as its answer. The name reads back up to the
    // first zero, with the 0xFF padding dropped.
    EXPECT_EQ(bench.Ask(write).size(), 8u);
    EXPECT_EQ(bench.device->GetValue("DEVICE_NAME_DEFAULT"), "bench");
}

TEST(FaultReplyTest, FaultsShapeTheAnswer) {
    const Bytes request = {0x12, 0x34, 0, 0, 0, 6, 1, 76, 0, 0xFD, 0xE8, 1};
    // Healthy answer: length 4 is unit, function and the product ID 7 from 65000.
    const std::string healthy = "12 34 00 00 00 04 01 4C 00 07";
    struct Case {
        const char* fault;
        Reply::Action action;
        std::vector<std::string> packets;
        int delayMs;
    } cases[] = {
        {"foreign-tid", Reply::Action::kAnswer, {"92 34 00 00 00 04 01 4C 00 07"}, 0},
        {"foreign-tid extra",
         Reply::Action::kAnswer,
         {"92 34 00 00 00 04 01 4C 00 07", healthy},
         0},
        {"short 3", Reply::Action::kAnswer, {"12 34 00 00 00 04 01"}, 0},
        {"long 2", Reply::Action::kAnswer, {healthy + " EE EE"}, 0},
        {"delay 25 once", Reply::Action::kAnswer, {healthy}, 25},
        {"device-error 65000 2600 once", Reply::Action::kAnswer, {"12 34 00 00 00 03 01 CC 03"}, 0},
        {"silent once", Reply::Action::kSilent, {}, 0},
        {"drop", Reply::Action::kDrop, {}, 0},
    };
    // Each case starts from a fresh Bench so faults do not carry over. foreign-tid answers with
    // 0x9234 in place of 0x1234, and extra also sends the true answer after it. short 3 cuts the
    // last 3 bytes, long 2 appends two bytes, and device-error turns the read into exception 3 in
    // slot 0.
    for (const auto& c : cases) {
        Bench bench;
        bench.device->Faults().Add(Fault::Parse(c.fault));
        // Handle is used instead of Ask to see the action and delay along with the packets.
        Reply reply = bench.responder->Handle(request.data(), request.size(), Transport::kTcp);
        EXPECT_EQ(reply.action, c.action) << c.fault;
        EXPECT_EQ(reply.delayMs, c.delayMs) << c.fault;
        std::vector<std::string> packets;
        for (const auto& p : reply.packets) packets.push_back(Hex(p));
        EXPECT_EQ(packets, c.packets) << c.fault;
        // Each of these affects one request; the next one is answered normally.
        Reply next = bench.responder->Handle(request.data(), request.size(), Transport::kTcp);
        ASSERT_EQ(next.packets.size(), 1u) << c.fault;
        EXPECT_EQ(Hex(next.packets[0]), healthy) << c.fault;
    }
}

TEST(FaultReplyTest, InjectedDeviceErrorIsRetrievable) {
    Bench bench;
    bench.device->Faults().Add(Fault::Parse("device-error 1002 2345"));
    // A read of DAC0 and DAC1 (1000-1003) touches 1002.
    EXPECT_EQ(Hex(bench.Ask({0, 9, 0, 0, 0, 6, 1, 76, 0, 0x03, 0xE8, 4})),
              "00 09 00 00 00 03 01 CC 03");
    // The record at 55000: code 0x0929 = 2345, exception 3, address 0x03EA = 1002, and transaction
    // 9 of the failing read.
    EXPECT_EQ(Hex(bench.Ask({0, 1, 0, 0, 0, 6, 1, 76, 0, 0xD6, 0xD8, 4})),
              "00 01 00 00 00 0A 01 4C 09 29 00 03 03 EA 00 09");
    // Registers 1000-1001 do not include 1002, so this read succeeds with 8 + 4 bytes.
    EXPECT_EQ(bench.Ask({0, 2, 0, 0, 0, 6, 1, 76, 0, 0x03, 0xE8, 2}).size(), 12u);  // DAC0 alone
}

}  // namespace
}  // namespace zrnsim::test
