/*
 * Builds and runs one function-76 packet. The constructor validates each frame, sizes command and
 * response in 64-bit arithmetic, and writes frame headers and write data after the header from
 * StartCommand. expectedResponseBytes_ then sets how much Execute reads and how much ParseResponse
 * copies. Execute sends, receives through the base class, and turns a failure into a
 * transaction-id error or hands it to Fail.
 */
#include "pipeline/FeedbackModbusOperation.h"

#include <algorithm>
#include <cstring>

#include "CorvaneM.h"
#include "pipeline/BigEndian.h"
#include "pipeline/Buffer.h"
#include "pipeline/OperationalUserIntent.h"
#include "services/Logger.h"
#include "transports/CuratedConnection.h"

namespace {

constexpr unsigned char kFunction = 76;
constexpr int kHeaderBytes = 8;
constexpr int kFrameHeaderBytes = 4;
constexpr int kErrorResponseBytes = 9;
// The 6 counts the transaction id, protocol id and length field itself, which the 16-bit length
// does not cover.
constexpr int kMaxPacketBytes = 0xFFFF + 6;  // the length field counts what follows it

}  // namespace

FeedbackModbusOperation::FeedbackModbusOperation(int transactionId, int protocolId,
                                                 const OperationalUserIntent& piece)
    : PacketModbusOperation(transactionId, piece.GetUnitID()),
      protocolId_(protocolId),
      numFrames_(piece.GetNumFrames()) {
    if (protocolId < 0 || protocolId > 1) throw ZRNE_INVALID_PROTOCOL_ID;

    // Sizes are summed as long long so that many frames cannot overflow before the size check.
    long long commandBytes = kHeaderBytes;
    long long responseBytes = kHeaderBytes;
    for (int f = 0; f < numFrames_; ++f) {
        ThrowIfInvalidDirection(piece.GetDirection(f));
        ThrowIfInvalidAddress(piece.GetAddress(f));
        const int registers = piece.GetNumRegisters(f);
        if (registers < 0 || registers > zrn::kMaxFeedbackFrameRegisters) {
            throw ZRNE_INVALID_NUM_REGISTERS;
        }
        commandBytes += kFrameHeaderBytes;
        (piece.GetDirection(f) == ZRN_WRITE ? commandBytes : responseBytes) += 2 * registers;
    }
    if (commandBytes > kMaxPacketBytes || responseBytes > kMaxPacketBytes) {
        throw ZRNE_PACKET_SIZE_TOO_LARGE;
    }
    expectedResponseBytes_ = static_cast<int>(responseBytes);

    unsigned char* out = StartCommand(static_cast<int>(commandBytes), protocolId_, kFunction);
    for (int f = 0; f < numFrames_; ++f) {
        const int direction = piece.GetDirection(f);
        const int registers = piece.GetNumRegisters(f);
        // The direction and register count go out as single bytes; both were range-checked in the
        // first loop.
        out[0] = static_cast<unsigned char>(direction);
        zrn::PutU16(out + 1, piece.GetAddress(f));
        out[3] = static_cast<unsigned char>(registers);
        out += kFrameHeaderBytes;
        if (direction == ZRN_WRITE && registers > 0) {
            std::memcpy(out, piece.GetByteValues(f), 2 * registers);
            out += 2 * registers;
        }
    }
}

void FeedbackModbusOperation::ParseResponse(const unsigned char* received, int count,
                                            Buffer* data) const {
    CheckHeader(received, count, protocolId_, true);
    // Only read data follows the 8-byte header, so a write-only request copies nothing.
    const int dataBytes = expectedResponseBytes_ - kHeaderBytes;
    if (data != nullptr && dataBytes > 0) data->Write(received + kHeaderBytes, dataBytes);
}

void FeedbackModbusOperation::Execute(CuratedConnection* connection, int timeoutMs,
                                      bool retryOnTransactionIdMismatch, Buffer* data,
                                      int* errorAddress) {
    if (connection == nullptr) throw ZRNE_NULL_OBJECT;
    // A write-only request expects 8 bytes; room for 9 lets an error response arrive whole.
    const int toRead =
        expectedResponseBytes_ == kHeaderBytes ? kErrorResponseBytes : expectedResponseBytes_;
    SendCommand(connection, toRead, timeoutMs);

    bool mismatchSeen = false;
    const int code = ReceiveResponse(connection, toRead, timeoutMs, data,
                                     retryOnTransactionIdMismatch, &mismatchSeen);
    if (code == 0) return;
    // Once a foreign transaction id has been seen, any later failure is thrown as
    // ZRNE_TRANSACTION_ID_ERR, and the later code is only logged.
    if (mismatchSeen) {
        ZrnLogf(ZRN_ERROR, connection->GetFacts().userHandle,
                "Throwing previous ZRNE_TRANSACTION_ID_ERR error from failed recovery attempt. "
                "Transient error: %d",
                code);
        throw ZRNE_TRANSACTION_ID_ERR;
    }
    Fail(connection, code, "Feedback", true, errorAddress);
}
