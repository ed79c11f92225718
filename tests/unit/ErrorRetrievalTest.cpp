// Device error responses and the automatic retrieval of the device's error record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/FeedbackModbusOperation.h"
#include "pipeline/SingleDirectionModbusOperation.h"
#include "pipeline/StandardBuffer.h"
#include "pipeline/UserIntent.h"
#include "support/ScriptedConnection.h"
#include "support/TestLibraryDir.h"

namespace {

using zrntest::Bytes;
using zrntest::ScriptedConnection;

// Transaction ID of the failing request. A record whose own transaction field differs from it is
// rejected.
constexpr int kTransactionId = 0x0A0B;

// Builds the 9-byte Modbus TCP exception reply: transaction ID, protocol 0, length 3 (unit,
// function, exception byte), unit 1, the function with its 0x80 bit set, then the exception byte.
Bytes ErrorResponse(int function, unsigned char exceptionByte, int transactionId = kTransactionId) {
    return {static_cast<unsigned char>(transactionId >> 8),
            static_cast<unsigned char>(transactionId),
            0,
            0,
            0,
            3,
            1,
            static_cast<unsigned char>(function | 0x80),
            exceptionByte};
}

// The error record: header, (byte count for function 3), then the four 16-bit fields.
Bytes Record(bool viaFeedback, int deviceCode, int modbusError, int address, int transactionId) {
    // The length field counts unit, function and payload. It is 10 with function 76 (1 + 1 + 8)
    // and 11 with function 3, which puts a byte count of 8 before the fields.
    Bytes record = {0, 0x33,
                    0, 0,
                    0, static_cast<unsigned char>(viaFeedback ? 10 : 11),
                    1, static_cast<unsigned char>(viaFeedback ? 76 : 3)};
    if (!viaFeedback) record.push_back(8);
    for (int field : {deviceCode, modbusError, address, transactionId}) {
        record.push_back(static_cast<unsigned char>(field >> 8));
        record.push_back(static_cast<unsigned char>(field));
    }
    return record;
}

// code stays 0 when nothing is thrown, and errorAddress keeps -1 unless the operation reports an
// address. written holds each request sent, in order.
struct Outcome {
    int code = 0;
    int errorAddress = -1;
    std::vector<Bytes> written;
};

// Runs one feedback read at address 1000 against the scripted answers. It collects the thrown int
// code, the reported address and the requests written.
Outcome RunFeedback(const DeviceFacts& facts, const std::vector<Bytes>& answers,
                    int registers = 2) {
    UserIntent piece;
    unsigned char area[64] = {0};
    piece.AddFrame(Frame(1000, area, registers, ZRN_READ));
    FeedbackModbusOperation op(kTransactionId, 0, piece);
    ScriptedConnection connection(facts);
    for (const Bytes& a : answers) connection.Answer(a);
    unsigned char data[64];
    StandardBuffer buffer(data, sizeof data);
    Outcome outcome;
    try {
        op.Execute(&connection, 1000, true, &buffer, &outcome.errorAddress);
    } catch (int code) {
        outcome.code = code;
    }
    outcome.written = connection.Written();
    return outcome;
}

// The low nibble of the exception byte is the Modbus exception and the high nibble is a slot. The
// retrieval reads 4 registers at high byte 0xD6 and low byte 0xD8 + 4 × slot, cut to 8 bits. Slot
// 3 gives 0xE4 (55012); slot 15 gives 0xD8 + 60 = 0x114, sent as 0x14 with 0xD6 kept.
TEST(ErrorRetrieval, ReadsTheRecordSelectedByTheExceptionByte) {
    struct Case {
        const char* what;
        unsigned char exceptionByte;
        unsigned char lowAddressByte;  // 55000 = 0xD6D8, 55012 = 0xD6E4
        Bytes record;
        int code;
        int errorAddress;
    };
    // A record is used only when its transaction and Modbus-error fields match the failing
    // request. A device code of 2395 is then thrown as is, while device code 0 falls back to the
    // Modbus exception and the address is still reported.
    const std::vector<Case> cases = {
        {"illegal address at 55000", 0x02, 0xD8, Record(true, 1202, 2, 1000, kTransactionId),
         ZRNE_MBE2_ILLEGAL_DATA_ADDRESS, 1000},
        {"slot 3 reads 55012", 0x32, 0xE4, Record(true, 1202, 2, 1001, kTransactionId),
         ZRNE_MBE2_ILLEGAL_DATA_ADDRESS, 1001},
        {"illegal value gives the device's code", 0x03, 0xD8,
         Record(true, 2395, 3, 1000, kTransactionId), 2395, 1000},
        {"a record of another request", 0x03, 0xD8, Record(true, 2395, 3, 1000, 0x0A0C),
         ZRNE_ERROR_RETRIEVAL_FAILURE, -1},
        {"a record of another Modbus error", 0x02, 0xD8,
         Record(true, 2395, 3, 1000, kTransactionId), ZRNE_ERROR_RETRIEVAL_FAILURE, -1},
        {"device code 0 is not success", 0x03, 0xD8, Record(true, 0, 3, 1000, kTransactionId),
         ZRNE_MBE3_ILLEGAL_DATA_VALUE, 1000},
        {"slot 15 wraps the low address byte", 0xF2, 0x14, Record(true, 1202, 2, 5, kTransactionId),
         ZRNE_MBE2_ILLEGAL_DATA_ADDRESS, 5},
    };
    for (const Case& c : cases) {
        const Outcome o =
            RunFeedback(zrntest::K7Facts(), {ErrorResponse(76, c.exceptionByte), c.record});
        EXPECT_EQ(o.code, c.code) << c.what;
        EXPECT_EQ(o.errorAddress, c.errorAddress) << c.what;
        ASSERT_EQ(o.written.size(), 2u) << c.what;
        // The second write is the retrieval request. Byte 0 must be 0 and byte 1 is not checked.
        // The rest is protocol 0, length 6, unit 1, function 76 and four payload bytes ending in
        // the count 4.
        const Bytes& request = o.written[1];
        ASSERT_EQ(request.size(), 12u) << c.what;
        EXPECT_EQ(request[0], 0) << c.what;
        EXPECT_EQ(Bytes(request.begin() + 2, request.end()),
                  (Bytes{0, 0, 0, 6, 1, 76, 0, 0xD6, c.lowAddressByte, 4}))
            << c.what;
    }
}

// The shipped constants supply real names, and the record's address 4321 becomes the
// invalid-address detail of the text.
TEST(ErrorRetrieval, TheErrorTextNamesTheInvalidAddress) {
    zrntest::InstallShippedConstants();
    const Outcome o = RunFeedback(
        zrntest::K7Facts(), {ErrorResponse(76, 0x02), Record(true, 1202, 2, 4321, kTransactionId)});
    ASSERT_EQ(o.code, ZRNE_MBE2_ILLEGAL_DATA_ADDRESS);
    char text[ZRN_ERROR_STRING_SIZE];
    ZRN_ErrorToString(ZRNE_MBE2_ILLEGAL_DATA_ADDRESS, text);
    EXPECT_NE(std::string(text).find("4321"), std::string::npos) << text;
}

// No second request is written for exceptions 4 and 1, for a Tally, or while the device type is
// -1. The plain Modbus code is thrown and no address is reported.
TEST(ErrorRetrieval, WhenNoRecordIsFetched) {
    struct Case {
        const char* what;
        int deviceType;
        unsigned char exceptionByte;
        int code;
    };
    const Case cases[] = {
        {"exception 4", ZRN_dtK7, 0x04, ZRNE_MBE4_SLAVE_DEVICE_FAILURE},
        {"exception 1", ZRN_dtK8, 0x31, ZRNE_MBE1_ILLEGAL_FUNCTION},
        {"a device without extended errors", ZRN_dtTALLY, 0x02, ZRNE_MBE2_ILLEGAL_DATA_ADDRESS},
        {"device type not known yet", -1, 0x03, ZRNE_MBE3_ILLEGAL_DATA_VALUE},
    };
    for (const Case& c : cases) {
        DeviceFacts facts = zrntest::K7Facts();
        facts.deviceType = c.deviceType;
        const Outcome o = RunFeedback(facts, {ErrorResponse(76, c.exceptionByte)});
        EXPECT_EQ(o.code, c.code) << c.what;
        EXPECT_EQ(o.written.size(), 1u) << c.what;
        EXPECT_EQ(o.errorAddress, -1) << c.what;
    }
}

// An answer whose function byte has its high bit set (0xCC) gives ZRNE_ERROR_BIT_SET. No answer at
// all gives ZRNE_NO_RESPONSE_BYTES_RECEIVED, and 10 zero bytes give
// ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED.
TEST(ErrorRetrieval, FailuresOfTheRetrievalItself) {
    Bytes errorBit = Record(true, 0, 0, 0, 0);
    errorBit[7] = 0xCC;
    EXPECT_EQ(RunFeedback(zrntest::K4Facts(), {ErrorResponse(76, 0x02), errorBit}).code,
              ZRNE_ERROR_BIT_SET);
    EXPECT_EQ(RunFeedback(zrntest::K7Facts(), {ErrorResponse(76, 0x02)}).code,
              ZRNE_NO_RESPONSE_BYTES_RECEIVED);
    const Bytes shortRecord(10, 0);
    EXPECT_EQ(RunFeedback(zrntest::K7Facts(), {ErrorResponse(76, 0x02), shortRecord}).code,
              ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
}

TEST(ErrorRetrieval, ErrorResponsesOfEverySize) {
    // A write-only request reads 9 bytes: the error response arrives whole (1270).
    // A larger request gets 9 of its bytes (1264): both are error responses.
    for (int registers : {0, 2, 20}) {
        const Outcome o = RunFeedback(zrntest::K7Facts(), {ErrorResponse(76, 0x04)}, registers);
        EXPECT_EQ(o.code, ZRNE_MBE4_SLAVE_DEVICE_FAILURE) << registers;
    }
    // Nine bytes without the error bit are a short response, not an error response.
    Bytes notAnError = ErrorResponse(76, 0x02);
    notAnError[7] = 76;
    EXPECT_EQ(RunFeedback(zrntest::K7Facts(), {notAnError}).code,
              ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
}

// Exception byte 0x12 selects slot 1, so the function 3 read starts at 0xD6DC (55000 + 4) for 4
// registers. With exception 2 the thrown code is ZRNE_MBE2_ILLEGAL_DATA_ADDRESS even though the
// record's device code is 2395.
TEST(ErrorRetrieval, SingleDirectionReadsTheRecordWithFunction3) {
    SingleDirectionModbusOperation op(kTransactionId, ZRN_READ, 2, 1000, 1, nullptr);
    ScriptedConnection connection;
    connection.Answer(ErrorResponse(3, 0x12));
    connection.Answer(Record(false, 2395, 2, 1000, kTransactionId));
    int errorAddress = -1;
    try {
        op.Execute(&connection, 1000, false, nullptr, &errorAddress);
        ADD_FAILURE();
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_MBE2_ILLEGAL_DATA_ADDRESS);
    }
    EXPECT_EQ(errorAddress, 1000);
    ASSERT_EQ(connection.Written().size(), 2u);
    const Bytes& request = connection.Written()[1];
    EXPECT_EQ(Bytes(request.begin() + 2, request.end()),
              (Bytes{0, 0, 0, 6, 1, 3, 0xD6, 0xDC, 0, 4}));

    // A failing write is retrieved the same way. Its record carries transaction 0x0A0C, so
    // retrieval fails, and a null address pointer is accepted.
    SingleDirectionModbusOperation write(kTransactionId, ZRN_WRITE, 1, 1000, 1, Bytes{0, 1}.data());
    ScriptedConnection other;
    other.Answer(ErrorResponse(16, 0x02));
    other.Answer(Record(false, 1202, 2, 1000, 0x0A0C));
    try {
        write.Execute(&other, 1000, false, nullptr, nullptr);
        ADD_FAILURE();
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_ERROR_RETRIEVAL_FAILURE);
    }
}

}  // namespace
