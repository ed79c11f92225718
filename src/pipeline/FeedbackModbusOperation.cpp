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
constexpr int kMaxPacketBytes = 0xFFFF + 6;  // the length field counts what follows it

}  // namespace

FeedbackModbusOperation::FeedbackModbusOperation(int transactionId, int protocolId,
                                                 const OperationalUserIntent& piece)
    : transactionId_(transactionId),
      protocolId_(protocolId),
      unitId_(piece.GetUnitID() & 0xFF),
      numFrames_(piece.GetNumFrames()) {
    ThrowIfInvalidTransactionID(transactionId);
    if (protocolId < 0 || protocolId > 1) throw ZRNE_INVALID_PROTOCOL_ID;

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

    command_.resize(commandBytes);
    unsigned char* out = command_.data();
    zrn::PutU16(out, transactionId_);
    zrn::PutU16(out + 2, protocolId_);
    zrn::PutU16(out + 4, static_cast<uint32_t>(commandBytes - 6));
    out[6] = static_cast<unsigned char>(unitId_);
    out[7] = kFunction;
    out += kHeaderBytes;
    for (int f = 0; f < numFrames_; ++f) {
        const int direction = piece.GetDirection(f);
        const int registers = piece.GetNumRegisters(f);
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

void FeedbackModbusOperation::GetCommandBytes(unsigned char* out) const {
    std::memcpy(out, command_.data(), command_.size());
}

void FeedbackModbusOperation::GetResponseBytes(unsigned char* out) const {
    if (numReceived_ > 0) std::memcpy(out, response_.data(), numReceived_);
}

void FeedbackModbusOperation::ParseResponse(const unsigned char* received, int count,
                                            Buffer* data) const {
    CheckResponseHeader(received, count, transactionId_, protocolId_, expectedResponseBytes_);
    if (received[6] != unitId_) throw ZRNE_UNIT_ID_ERR;
    if (received[7] != kFunction) throw ZRNE_FUNCTION_ERR;
    if (count < expectedResponseBytes_) throw ZRNE_INVALID_INDEX;
    const int dataBytes = expectedResponseBytes_ - kHeaderBytes;
    if (data != nullptr && dataBytes > 0) data->Write(received + kHeaderBytes, dataBytes);
}

void FeedbackModbusOperation::Execute(CuratedConnection* connection, int timeoutMs,
                                      bool retryOnTransactionIdMismatch, Buffer* data,
                                      int* errorAddress) {
    if (connection == nullptr) throw ZRNE_NULL_OBJECT;
    const int expected = expectedResponseBytes_;
    // A write-only request expects 8 bytes; room for 9 lets an error response arrive whole.
    const int toRead = expected == kHeaderBytes ? kErrorResponseBytes : expected;
    if (connection->GetFacts().packetMaxNumBytes < toRead) throw ZRNE_PACKET_SIZE_TOO_LARGE;
    connection->WriteBytes(command_.data(), GetNumCommandBytes(), timeoutMs);

    response_.assign(toRead, 0);
    bool mismatchSeen = false;
    int code = ReadAnswer(connection, response_.data(), toRead, &numReceived_, timeoutMs,
                          transactionId_, retryOnTransactionIdMismatch, &mismatchSeen);
    // A skipped foreign answer matters only when ours did not follow: ours decides.
    if (numReceived_ >= 2 && zrn::GetU16(response_.data()) == transactionId_) mismatchSeen = false;
    // A complete write-only response ends the 9-byte read one byte early.
    if (code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED && numReceived_ == kHeaderBytes &&
        expected == kHeaderBytes) {
        code = 0;
    }
    if (code == 0) {
        hasResponse_ = true;
        try {
            ParseResponse(response_.data(), numReceived_, data);
            return;
        } catch (int thrown) {
            code = thrown;
        }
    }
    Fail(connection, code, mismatchSeen, errorAddress);
}

void FeedbackModbusOperation::Fail(CuratedConnection* connection, int code, bool mismatchSeen,
                                   int* errorAddress) const {
    if (mismatchSeen) {
        ZrnLogf(ZRN_ERROR, connection->GetFacts().userHandle,
                "Throwing previous ZRNE_TRANSACTION_ID_ERR error from failed recovery attempt. "
                "Transient error: %d",
                code);
        throw ZRNE_TRANSACTION_ID_ERR;
    }
    // Only a whole 9-byte answer with the error bit set is an error response.
    const bool errorResponse =
        numReceived_ == kErrorResponseBytes && (response_[7] & 0x80) != 0 &&
        (code == ZRNE_ERROR_BIT_SET || code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
    if (errorResponse) {
        HandleModbusError(connection, response_[8],
                          FailedRequest{"Feedback", true, unitId_, transactionId_}, errorAddress);
    }
    throw code;
}
