/*
 * Implements the packet machinery that both packet kinds share. StartCommand lays out the header
 * before a subclass fills the body, SendCommand writes it, and ReceiveResponse reads into the kept
 * response and passes it to the subclass's ParseResponse. Fail turns the failure into a thrown
 * code. Fail reads numReceived_ and response_, so it must follow the ReceiveResponse whose code it
 * gets.
 */
#include "pipeline/PacketModbusOperation.h"

#include <cstring>

#include "CorvaneM.h"
#include "pipeline/BigEndian.h"
#include "transports/CuratedConnection.h"

namespace {
constexpr int kHeaderBytes = 8;
constexpr int kErrorResponseBytes = 9;
}  // namespace

PacketModbusOperation::PacketModbusOperation(int transactionId, int unitId)
    : transactionId_(transactionId), unitId_(unitId & 0xFF) {
    ThrowIfInvalidTransactionID(transactionId);
}

void PacketModbusOperation::GetCommandBytes(unsigned char* out) const {
    std::memcpy(out, command_.data(), command_.size());
}

void PacketModbusOperation::GetResponseBytes(unsigned char* out) const {
    // numReceived_ starts at -1, so before any exchange nothing is copied.
    if (numReceived_ > 0) std::memcpy(out, response_.data(), numReceived_);
}

unsigned char* PacketModbusOperation::StartCommand(int commandBytes, int protocolId,
                                                   unsigned char function) {
    command_.resize(commandBytes);
    unsigned char* out = command_.data();
    zrn::PutU16(out, transactionId_);
    zrn::PutU16(out + 2, protocolId);
    // The length counts the bytes after the length field: a 12-byte read command reports 6.
    zrn::PutU16(out + 4, static_cast<uint32_t>(commandBytes - 6));
    out[6] = static_cast<unsigned char>(unitId_);
    out[7] = function;
    return out + kHeaderBytes;
}

void PacketModbusOperation::CheckHeader(const unsigned char* received, int count, int protocolId,
                                        bool checkUnit) const {
    CheckResponseHeader(received, count, transactionId_, protocolId, expectedResponseBytes_);
    // CheckResponseHeader has already thrown for anything shorter than a header, so bytes 6 and 7
    // exist. The length check comes last, so a short answer with the wrong unit or function
    // reports 1282 or 1283.
    if (checkUnit && received[6] != unitId_) throw ZRNE_UNIT_ID_ERR;
    if (received[7] != command_[7]) throw ZRNE_FUNCTION_ERR;
    if (count < expectedResponseBytes_) throw ZRNE_INVALID_INDEX;
}

void PacketModbusOperation::SendCommand(CuratedConnection* connection, int toRead, int timeoutMs) {
    if (connection->GetFacts().packetMaxNumBytes < toRead) throw ZRNE_PACKET_SIZE_TOO_LARGE;
    connection->WriteBytes(command_.data(), GetNumCommandBytes(), timeoutMs);
}

int PacketModbusOperation::ReceiveResponse(CuratedConnection* connection, int toRead, int timeoutMs,
                                           Buffer* data, bool skipForeign, bool* foreignSeen) {
    // Resets the buffer to toRead zeros so that no bytes from an earlier exchange remain.
    response_.assign(toRead, 0);
    int code = ReadAnswer(connection, response_.data(), toRead, &numReceived_, timeoutMs,
                          transactionId_, skipForeign, foreignSeen);
    // A skipped foreign answer matters only when ours did not follow: ours decides.
    if (numReceived_ >= 2 && zrn::GetU16(response_.data()) == transactionId_) *foreignSeen = false;
    if (code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED && toRead > expectedResponseBytes_ &&
        numReceived_ == expectedResponseBytes_) {
        code = 0;
    }
    if (code != 0) return code;
    // Set before parsing, so HasResponse is true even when the checks below reject the bytes.
    hasResponse_ = true;
    try {
        ParseResponse(response_.data(), numReceived_, data);
    } catch (int thrown) {
        return thrown;
    }
    return 0;
}

void PacketModbusOperation::Fail(CuratedConnection* connection, int code, const char* operationName,
                                 bool viaFeedback, int* errorAddress) const {
    // Only a whole 9-byte answer with the error bit set is an error response.
    const bool errorResponse =
        numReceived_ == kErrorResponseBytes && (response_[7] & 0x80) != 0 &&
        (code == ZRNE_ERROR_BIT_SET || code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
    if (errorResponse) {
        HandleModbusError(connection, response_[8],
                          FailedRequest{operationName, viaFeedback, unitId_, transactionId_},
                          errorAddress);
    }
    throw code;
}
