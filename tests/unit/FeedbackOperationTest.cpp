// Feedback packets: byte layout, response checks, retries on foreign transaction ids, and
// responses that are short, long or malformed (never read or written out of bounds).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/CompositeModbusOperation.h"
#include "pipeline/FeedbackModbusOperation.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/StandardBuffer.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "support/ScriptedConnection.h"

namespace {

using zrntest::Bytes;
using zrntest::Concat;
using zrntest::FeedbackHeader;
using zrntest::ScriptedConnection;

// Turns an int thrown by call into its value and returns 0 when nothing is thrown; exceptions of
// any other type are not caught and fail the test.
int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Direction, register address and register count of one frame; each register carries two bytes.
struct RawFrame {
    int direction, address, registers;
};

// A piece of raw frames; write frames carry 0x11, 0x22, ... as data.
struct Piece {
    // Data is sized to two bytes per register of every frame, reads included, and filled with 0x11
    // * (i + 1). For example, frames of 1, 2 and 1 registers give 8 bytes 0x11..0x88, and the
    // second frame points at 0x33..0x66.
    explicit Piece(const std::vector<RawFrame>& frames) {
        int total = 0;
        for (const auto& f : frames) total += 2 * f.registers;
        data.resize(total);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(0x11 * (i + 1));
        unsigned char* at = data.data();
        for (const auto& f : frames) {
            // Each frame gets a pointer into data, so data must outlive intent's use of it; both
            // are members of the same Piece.
            intent.AddFrame(Frame(f.address, at, f.registers, f.direction));
            at += 2 * f.registers;
        }
    }
    Bytes data;
    UserIntent intent;
};

struct Exchange {
    int code;
    Bytes data;  // what reached the data buffer
};

// Runs one Execute against the scripted connection and returns the thrown code together with the
// bytes actually written into the data buffer.
Exchange RunExchange(FeedbackModbusOperation& op, ScriptedConnection& connection, bool retry,
                     int dataBytes = -1) {
    // Filled with 0xEE and sized to the expected data by default; a smaller dataBytes lets a test
    // offer a buffer that is too short.
    Bytes data(dataBytes < 0 ? op.GetNumExpectedResponseDataBytes() : dataBytes, 0xEE);
    StandardBuffer buffer(data.data(), static_cast<int>(data.size()));
    int errorAddress = -1;
    const int code = CodeOf([&] { op.Execute(&connection, 1000, retry, &buffer, &errorAddress); });
    // Trimmed to the buffer's write offset, so a refused response yields empty data rather than
    // the 0xEE filler.
    data.resize(buffer.GetInternalOffset());
    return {code, data};
}

TEST(FeedbackPacket, TheTwelveByteReadRequest) {
    Piece piece({{ZRN_READ, 0, 2}});
    FeedbackModbusOperation op(0x1234, 0, piece.intent);
    Bytes command(op.GetNumCommandBytes());
    op.GetCommandBytes(command.data());
    // Layout as asserted: transaction id 0x1234, protocol id 0, length 6 (unit id, function 0x4C
    // and the 4 frame bytes), unit id 1, then direction 0, address 0 and 2 registers.
    EXPECT_EQ(command,
              (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0x00, 0x00, 0x02}));
    // 8 header bytes plus 2 registers of 2 bytes = 12; the reported length of 6 counts unit id,
    // function and the 4 data bytes.
    EXPECT_EQ(op.GetNumExpectedResponseBytes(), 12);
    EXPECT_EQ(op.GetExpectedReportedResponseLength(), 6);
    EXPECT_EQ(op.GetReportedCommandLength(), 6);
    EXPECT_EQ(op.GetNumExpectedResponseDataBytes(), 4);
    EXPECT_EQ(op.GetNumFrames(), 1);
}

TEST(FeedbackPacket, MixedFramesCarryWriteDataAndReadDataComesBack) {
    Piece piece({{ZRN_READ, 0x0102, 1}, {ZRN_WRITE, 0x0304, 2}, {ZRN_READ, 7, 1}});
    piece.intent.SetUnitID(5);
    FeedbackModbusOperation op(7, 1, piece.intent);
    Bytes command(op.GetNumCommandBytes());
    op.GetCommandBytes(command.data());
    // The length field 0x12 = 18 = unit id + function + 3 frames of 4 bytes + 4 write bytes. Only
    // the write frame (direction 1, address 0x0304, 2 registers) carries its data 0x33..0x66; the
    // two reads send only their 4-byte descriptors.
    EXPECT_EQ(command, (Bytes{0, 7, 0, 1, 0,    0x12, 5,    76,   0, 1, 2, 1,
                              1, 3, 4, 2, 0x33, 0x44, 0x55, 0x66, 0, 0, 7, 1}));
    // Only the two one-register reads return data: 8 + 2 * 2 = 12.
    EXPECT_EQ(op.GetNumExpectedResponseBytes(), 12);

    ScriptedConnection connection;
    Bytes answer = {0, 7, 0, 1, 0, 6, 5, 76, 0xA1, 0xA2, 0xB1, 0xB2};
    connection.Answer(answer);
    const Exchange result = RunExchange(op, connection, false);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.data, (Bytes{0xA1, 0xA2, 0xB1, 0xB2}));
    ASSERT_EQ(connection.Written().size(), 1u);
    EXPECT_EQ(connection.Written()[0], command);
    EXPECT_TRUE(op.HasResponse());
    Bytes received(op.GetActualNumResponseBytes());
    op.GetResponseBytes(received.data());
    // The raw response is kept unchanged, header included, beside the 4 data bytes that were
    // extracted.
    EXPECT_EQ(received, answer);
}

TEST(FeedbackPacket, WriteOnlyRequestsReadNineBytesAndAcceptEight) {
    Piece piece({{ZRN_WRITE, 1000, 1}});
    struct Case {
        const char* what;
        Bytes answer;
        int code;
    };
    const std::vector<Case> cases = {
        {"8 bytes end the read early", FeedbackHeader(9, 0), 0},
        {"a ninth byte is ignored", Concat(FeedbackHeader(9, 0), {0x00}), 0},
        {"7 bytes are short", Bytes{0, 9, 0, 0, 0, 2, 1},
         ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED},
    };
    for (const Case& c : cases) {
        FeedbackModbusOperation op(9, 0, piece.intent);
        // A write-only packet returns just the 8-byte header, yet up to 9 bytes are requested; 8
        // still passes and a ninth is ignored.
        EXPECT_EQ(op.GetNumExpectedResponseBytes(), 8);
        // K7Facts sets a packet maximum of 64, large enough for the 9-byte read.
        ScriptedConnection connection(zrntest::K7Facts(64));
        connection.Answer(c.answer);
        EXPECT_EQ(RunExchange(op, connection, false).code, c.code) << c.what;
        // One read in every case: the short 7-byte answer is refused rather than read again.
        EXPECT_EQ(connection.NumReads(), 1) << c.what;
    }
}

TEST(FeedbackPacket, HeaderChecks) {
    Piece piece({{ZRN_READ, 0, 1}});
    // A valid one-register answer: the header then data 0xAB 0xCD; each case changes a single byte
    // of it.
    const Bytes good = {0x12, 0x34, 0, 0, 0, 4, 1, 76, 0xAB, 0xCD};
    struct Case {
        const char* what;
        int offset;
        unsigned char value;
        int code;
    };
    const Case cases[] = {
        {"transaction id", 1, 0x35, ZRNE_TRANSACTION_ID_ERR},
        {"protocol id", 3, 1, ZRNE_PROTOCOL_ID_ERR},
        {"length field", 5, 5, ZRNE_LENGTH_ERR},
        {"length field high byte", 4, 1, ZRNE_LENGTH_ERR},
        {"unit id", 6, 2, ZRNE_UNIT_ID_ERR},
        {"function", 7, 3, ZRNE_FUNCTION_ERR},
        {"error bit in a full-size answer", 7, 0xCC, ZRNE_ERROR_BIT_SET},
    };
    for (const Case& c : cases) {
        FeedbackModbusOperation op(0x1234, 0, piece.intent);
        ScriptedConnection connection;
        Bytes answer = good;
        answer[c.offset] = c.value;
        connection.Answer(answer);
        const Exchange result = RunExchange(op, connection, false);
        EXPECT_EQ(result.code, c.code) << c.what;
        // A refused header must leave the caller's data buffer untouched.
        EXPECT_TRUE(result.data.empty()) << c.what << ": no data from a refused response";
        // A single write confirms that no further request is sent after a refusal.
        EXPECT_EQ(connection.Written().size(), 1u) << c.what << ": no error retrieval";
    }
}

TEST(FeedbackPacket, ForeignTransactionIds) {
    Piece piece({{ZRN_READ, 0, 1}});
    const Bytes good = {0, 5, 0, 0, 0, 4, 1, 76, 0xAB, 0xCD};
    const Bytes foreign = {0, 4, 0, 0, 0, 4, 1, 76, 0x11, 0x11};
    // An error response: length 3, function with the high bit set and exception code 4.
    const Bytes errorAnswer = {0, 5, 0, 0, 0, 3, 1, 0xCC, 0x04};  // no record to fetch
    const Bytes foreignLonger = {0, 4, 0, 0, 0, 8, 1, 76, 1, 2, 3, 4, 5, 6};
    const Bytes foreignError = {0, 4, 0, 0, 0, 3, 1, 0xCC, 0x04};
    struct Case {
        const char* what;
        bool retry;
        std::vector<Bytes> answers;
        int code;
        int reads;
    };
    const std::vector<Case> cases = {
        {"retry reads the next response", true, {foreign, good}, 0, 2},
        {"retry skips every foreign response", true, {foreign, foreign, foreign, good}, 0, 4},
        {"without retry the mismatch is returned",
         false,
         {foreign, good},
         ZRNE_TRANSACTION_ID_ERR,
         1},
        {"a retried read that times out", true, {foreign}, ZRNE_TRANSACTION_ID_ERR, 2},
        // The skipped answer leaves no trace: the request's own answer decides.
        {"an error response after a mismatch",
         true,
         {foreign, errorAnswer},
         ZRNE_MBE1_ILLEGAL_FUNCTION - 1 + 4,
         2},
        {"a short response after a mismatch",
         true,
         {foreign, Bytes{0, 5, 0}},
         ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED,
         2},
        // Foreign answers of any length, and no answer of its own within the time-out.
        {"only foreign responses",
         true,
         {foreign, foreignLonger, foreign},
         ZRNE_TRANSACTION_ID_ERR,
         4},
        {"a foreign error response is taken as this request's",
         true,
         {foreignError},
         ZRNE_MBE1_ILLEGAL_FUNCTION - 1 + 4,
         1},
    };
    for (const Case& c : cases) {
        FeedbackModbusOperation op(5, 0, piece.intent);
        ScriptedConnection connection;
        for (const Bytes& a : c.answers) connection.Answer(a);
        const Exchange result = RunExchange(op, connection, c.retry);
        EXPECT_EQ(result.code, c.code) << c.what;
        EXPECT_EQ(connection.NumReads(), c.reads) << c.what;
        // Retrying only reads again; the command itself is never resent.
        EXPECT_EQ(connection.Written().size(), 1u) << c.what << ": the command is sent once";
        if (c.code == 0) {
            EXPECT_EQ(result.data, (Bytes{0xAB, 0xCD})) << c.what;
        }
    }
}

TEST(FeedbackPacket, ShortLongAndFailedTransfers) {
    Piece piece({{ZRN_READ, 0, 2}});
    const Bytes good = {0, 1, 0, 0, 0, 6, 1, 76, 1, 2, 3, 4};
    struct Case {
        const char* what;
        std::vector<Bytes> answers;
        int failure;  // transport failure instead of an answer
        int code;
    };
    const std::vector<Case> cases = {
        {"nothing arrives", {}, 0, ZRNE_NO_RESPONSE_BYTES_RECEIVED},
        {"header only",
         {Bytes(good.begin(), good.begin() + 8)},
         0,
         ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED},
        {"three bytes", {Bytes{0, 1, 0}}, 0, ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED},
        {"eleven bytes",
         {Bytes(good.begin(), good.end() - 1)},
         0,
         ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED},
        {"longer than expected", {Concat(good, {9, 9, 9, 9})}, 0, 0},
        {"socket failure", {}, ZRNE_SOCKET_ERROR, ZRNE_SOCKET_ERROR},
    };
    for (const Case& c : cases) {
        FeedbackModbusOperation op(1, 0, piece.intent);
        ScriptedConnection connection;
        for (const Bytes& a : c.answers) connection.Answer(a);
        // The failure is queued after the scripted answers, so it is what the next read meets.
        if (c.failure != 0) connection.AnswerFailure(c.failure);
        const Exchange result = RunExchange(op, connection, true);
        EXPECT_EQ(result.code, c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(result.data, (Bytes{1, 2, 3, 4})) << c.what;
        }
    }

    FeedbackModbusOperation op(1, 0, piece.intent);
    ScriptedConnection writeFails;
    // When the write fails its code comes back as is, and no read is attempted.
    writeFails.FailNextWrite(ZRNE_NO_COMMAND_BYTES_SENT);
    EXPECT_EQ(RunExchange(op, writeFails, true).code, ZRNE_NO_COMMAND_BYTES_SENT);
    EXPECT_EQ(writeFails.NumReads(), 0);

    ScriptedConnection smallBuffer;
    smallBuffer.Answer(good);
    FeedbackModbusOperation again(1, 0, piece.intent);
    // Only 3 data bytes are offered where 4 are due, so the copy is refused instead of overrunning
    // the buffer.
    EXPECT_EQ(RunExchange(again, smallBuffer, true, 3).code, ZRNE_INVALID_INDEX)
        << "data never run past the caller's buffer";
}

TEST(FeedbackPacket, PacketMaximumIsCheckedBeforeSending) {
    // 28 registers give 56 data bytes, exactly a maximum of 64 with the header.
    Piece piece({{ZRN_READ, 0, 28}});  // 8 + 56 = 64 response bytes
    FeedbackModbusOperation fits(1, 0, piece.intent);
    ScriptedConnection at64(zrntest::K7Facts(64));
    // Only the size check is tested here; the exchange may still fail later for other reasons,
    // since no answer is scripted.
    EXPECT_NE(RunExchange(fits, at64, false).code, ZRNE_PACKET_SIZE_TOO_LARGE);

    FeedbackModbusOperation tooLarge(1, 0, piece.intent);
    ScriptedConnection at62(zrntest::K7Facts(62));
    EXPECT_EQ(RunExchange(tooLarge, at62, false).code, ZRNE_PACKET_SIZE_TOO_LARGE);
    // The check runs before sending: nothing is written when the packet exceeds the maximum.
    EXPECT_TRUE(at62.Written().empty());

    Piece writeOnly({{ZRN_WRITE, 0, 1}});  // reads 9 bytes, so a maximum of 8 is too small
    FeedbackModbusOperation nine(1, 0, writeOnly.intent);
    ScriptedConnection at8(zrntest::K7Facts(8));
    // The limit is compared with the 9 bytes requested, not with the 8 that are accepted.
    EXPECT_EQ(RunExchange(nine, at8, false).code, ZRNE_PACKET_SIZE_TOO_LARGE);
}

TEST(FeedbackPacket, ConstructionRefusesWhatTheFieldsCannotCarry) {
    struct Case {
        const char* what;
        int transactionId, protocolId;
        RawFrame frame;
        int code;
    };
    // Accepted ranges shown by the cases: transaction id and address 0..65535, protocol id and
    // direction 0 or 1, and at most 255 registers per frame.
    const Case cases[] = {
        {"transaction id 65536", 65536, 0, {0, 0, 1}, ZRNE_INVALID_TRANSACTION_ID},
        {"transaction id -1", -1, 0, {0, 0, 1}, ZRNE_INVALID_TRANSACTION_ID},
        {"protocol id 2", 1, 2, {0, 0, 1}, ZRNE_INVALID_PROTOCOL_ID},
        {"direction 2", 1, 0, {2, 0, 1}, ZRNE_INVALID_DIRECTION},
        {"address 65536", 1, 0, {0, 65536, 1}, ZRNE_INVALID_ADDRESS},
        {"address -1", 1, 0, {0, -1, 1}, ZRNE_INVALID_ADDRESS},
        {"256 registers", 1, 0, {0, 0, 256}, ZRNE_INVALID_NUM_REGISTERS},
        {"65535 and 255 registers are fine", 65535, 1, {0, 65535, 255}, 0},
    };
    for (const Case& c : cases) {
        Piece piece({c.frame});
        EXPECT_EQ(
            CodeOf([&] { FeedbackModbusOperation(c.transactionId, c.protocolId, piece.intent); }),
            c.code)
            << c.what;
    }
}

TEST(FeedbackPacket, ParsingNeverReadsPastTheResponse) {
    Piece piece({{ZRN_READ, 0, 2}});
    FeedbackModbusOperation op(1, 0, piece.intent);
    const Bytes good = {0, 1, 0, 0, 0, 6, 1, 76, 1, 2, 3, 4};
    // Every prefix of the 12-byte answer, including the empty one, must be refused with
    // ZRNE_INVALID_INDEX.
    for (int count = 0; count < static_cast<int>(good.size()); ++count) {
        // One spare byte is allocated but never declared, so reading past count would reach bytes
        // the parser was not told about.
        auto exact = std::make_unique<unsigned char[]>(count + 1);
        std::copy(good.begin(), good.begin() + count, exact.get());
        // No data buffer is passed; refusal must happen before any data would be copied.
        EXPECT_EQ(CodeOf([&] { op.ParseResponse(exact.get(), count, nullptr); }),
                  ZRNE_INVALID_INDEX)
            << count << " bytes";
    }
    EXPECT_EQ(CodeOf([&] { op.ParseResponse(good.data(), 12, nullptr); }), 0);
}

TEST(ChunkedFeedbacks, OnePacketPerPieceEachWithItsOwnTransactionId) {
    // Fourteen one-count float reads, each 2 registers (4 bytes), 10 addresses apart: 56 data
    // bytes in all.
    std::vector<int> addresses, types(14, ZRN_FLOAT32), directions(14, ZRN_READ), counts(14, 1);
    for (int i = 0; i < 14; ++i) addresses.push_back(i * 10);
    std::vector<double> values(14, 0);
    UserIntent intent;
    IntentFactory::GenerateIntent(14, addresses.data(), types.data(), directions.data(),
                                  counts.data(), values.data(), &intent);
    OperationalConstraints chunked;
    chunked.SetAllowsChunkedFeedbacks(true);
    intent.SetOperationalConstraints(chunked);
    // Without array compression every value remains a frame of its own: 14 frames.
    intent.SetDoCompressToArrays(false);
    // At a maximum of 62, 13 values fit in one response (8 + 52 = 60) and a 14th would make 64, so
    // the chain splits into 13 + 1.
    ZRPipeline::PrepareIntent(&intent, 62);
    auto* chain = dynamic_cast<ChunkedFeedbacks*>(intent.GetOperation());
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->GetNumOperations(), 2);
    const auto& first = dynamic_cast<const FeedbackModbusOperation&>(chain->GetOperation(0));
    const auto& second = dynamic_cast<const FeedbackModbusOperation&>(chain->GetOperation(1));
    EXPECT_NE(first.GetTransactionID(), second.GetTransactionID());
    EXPECT_EQ(chain->GetNumFrames(), 14);
    EXPECT_EQ(chain->GetNumExpectedResponseDataBytes(), 56);
    // Command bytes are 8 + 13 * 4 = 60 for the first packet and 8 + 4 = 12 for the second.
    EXPECT_EQ(chain->GetNumCommandBytes(), 60 + 12);

    ScriptedConnection connection;
    Bytes firstData(52), secondData = {0x3F, 0x80, 0, 0};
    // Each first value is 0x40 00 00 00, 2.0 as a big-endian float; the second packet carries
    // 0x3F800000, which is 1.0.
    for (int i = 0; i < 13; ++i) firstData[4 * i] = 0x40;  // 2.0
    // The answers must carry each packet's own transaction id, taken from the operations.
    connection.Answer(Concat(FeedbackHeader(first.GetTransactionID(), 52), firstData));
    connection.Answer(Concat(FeedbackHeader(second.GetTransactionID(), 4), secondData));
    Bytes data(56);
    StandardBuffer buffer(data.data(), 56);
    chain->Execute(&connection, 1000, false, &buffer, nullptr);
    // Both packets write into one buffer one after another, so the offset reaches the full 56.
    EXPECT_EQ(buffer.GetInternalOffset(), 56);
    intent.SetResponseDataBytes(data.data(), 56);
    ZRPipeline::ParseResponse(&intent);
    EXPECT_EQ(values[0], 2.0);
    EXPECT_EQ(values[12], 2.0);
    EXPECT_EQ(values[13], 1.0);
    EXPECT_EQ(chain->GetActualNumResponseBytes(), 60 + 12);
    EXPECT_TRUE(chain->HasResponse());

    // The first failure ends the exchange: the second packet is never sent.
    UserIntent again;
    IntentFactory::GenerateIntent(14, addresses.data(), types.data(), directions.data(),
                                  counts.data(), values.data(), &again);
    again.SetOperationalConstraints(chunked);
    again.SetDoCompressToArrays(false);
    ZRPipeline::PrepareIntent(&again, 62);
    ScriptedConnection failing;
    // The first read fails, so Execute throws before the second packet is built or sent.
    failing.AnswerFailure(ZRNE_NO_RESPONSE_BYTES_RECEIVED);
    StandardBuffer sink(data.data(), 56);
    EXPECT_EQ(CodeOf([&] { again.GetOperation()->Execute(&failing, 1000, false, &sink, nullptr); }),
              ZRNE_NO_RESPONSE_BYTES_RECEIVED);
    EXPECT_EQ(failing.Written().size(), 1u);
    // A chain that failed partway reports no response.
    EXPECT_FALSE(again.GetOperation()->HasResponse());
}

}  // namespace
