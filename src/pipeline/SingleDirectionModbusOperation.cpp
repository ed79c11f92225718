#include "pipeline/SingleDirectionModbusOperation.h"

#include <cstring>

#include "CorvaneM.h"
#include "pipeline/BigEndian.h"
#include "pipeline/Buffer.h"
#include "transports/CuratedConnection.h"

namespace {

constexpr unsigned char kReadFunction = 3;
constexpr unsigned char kWriteFunction = 16;
constexpr int kErrorResponseBytes = 9;
constexpr int kReadDataOffset = 9;  // after the byte count
constexpr int kWriteResponseBytes = 12;

}  // namespace

SingleDirectionModbusOperation::SingleDirectionModbusOperation(int transactionId,
                                                               ZRN_Direction direction,
                                                               int numRegisters, int startAddress,
                                                               int unitId,
                                                               const unsigned char* writeData)
    : transactionId_(transactionId),
      direction_(direction),
      numRegisters_(numRegisters),
      startAddress_(startAddress),
      unitId_(unitId & 0xFF) {
    ThrowIfInvalidTransactionID(transactionId);
    ThrowIfInvalidDirection(direction);
    ThrowIfInvalidAddress(startAddress);
    // The register count field is 16 bits, and a packet's length field must hold the rest.
    if (numRegisters < 0 || numRegisters > 0x7FF0) throw ZRNE_INVALID_NUM_REGISTERS;
    const bool write = direction == ZRN_WRITE;
    if (write && numRegisters > 0 && writeData == nullptr) throw ZRNE_NULL_POINTER;

    const int dataBytes = 2 * numRegisters;
    command_.resize(write ? 13 + dataBytes : 12);
    expectedResponseBytes_ = write ? kWriteResponseBytes : kReadDataOffset + dataBytes;
    unsigned char* out = command_.data();
    zrn::PutU16(out, transactionId_);
    zrn::PutU16(out + 2, 0);
    zrn::PutU16(out + 4, static_cast<uint32_t>(command_.size() - 6));
    out[6] = static_cast<unsigned char>(unitId_);
    out[7] = write ? kWriteFunction : kReadFunction;
    zrn::PutU16(out + 8, startAddress_);
    zrn::PutU16(out + 10, numRegisters_);
    if (write) {
        out[12] = static_cast<unsigned char>((numRegisters_ % 128) * 2);
        if (dataBytes > 0) std::memcpy(out + 13, writeData, dataBytes);
    }
}

int SingleDirectionModbusOperation::GetNumExpectedResponseDataBytes() const {
    return direction_ == ZRN_WRITE ? 0 : 2 * numRegisters_;
}

void SingleDirectionModbusOperation::GetCommandBytes(unsigned char* out) const {
    std::memcpy(out, command_.data(), command_.size());
}

void SingleDirectionModbusOperation::GetResponseBytes(unsigned char* out) const {
    if (numReceived_ > 0) std::memcpy(out, response_.data(), numReceived_);
}

void SingleDirectionModbusOperation::ParseResponse(const unsigned char* received, int count,
                                                   Buffer* data) const {
    CheckResponseHeader(received, count, transactionId_, 0, expectedResponseBytes_);
    if (UnitIdEchoed(unitId_) && received[6] != unitId_) throw ZRNE_UNIT_ID_ERR;
    if (received[7] != command_[7]) throw ZRNE_FUNCTION_ERR;
    if (count < expectedResponseBytes_) throw ZRNE_INVALID_INDEX;
    if (direction_ == ZRN_WRITE) {
        if (zrn::GetU16(received + 8) != startAddress_) throw ZRNE_STARTING_REG_ERR;
        if (zrn::GetU16(received + 10) != numRegisters_) throw ZRNE_NUM_REGS_ERR;
        return;
    }
    if (data != nullptr && numRegisters_ > 0) {
        data->Write(received + kReadDataOffset, 2 * numRegisters_);
    }
}

void SingleDirectionModbusOperation::Execute(CuratedConnection* connection, int timeoutMs,
                                             bool retryOnTransactionIdMismatch, Buffer* data,
                                             int* errorAddress) {
    if (connection == nullptr) throw ZRNE_NULL_OBJECT;
    const int expected = expectedResponseBytes_;
    if (connection->GetFacts().packetMaxNumBytes < expected) throw ZRNE_PACKET_SIZE_TOO_LARGE;
    connection->WriteBytes(command_.data(), GetNumCommandBytes(), timeoutMs);
    response_.assign(expected, 0);
    // Foreign answers are skipped here too: reporting 1279 would make the pipeline send the
    // request again, and a write that reached the device once would reach it twice.
    bool foreignSeen = false;
    int code = ReadAnswer(connection, response_.data(), expected, &numReceived_, timeoutMs,
                          transactionId_, retryOnTransactionIdMismatch, &foreignSeen);
    if (foreignSeen && code == ZRNE_NO_RESPONSE_BYTES_RECEIVED) code = ZRNE_TRANSACTION_ID_ERR;
    if (code == 0) {
        hasResponse_ = true;
        try {
            ParseResponse(response_.data(), numReceived_, data);
            return;
        } catch (int thrown) {
            code = thrown;
        }
    }
    // Only a whole 9-byte answer with the error bit set is an error response.
    const bool errorResponse =
        numReceived_ == kErrorResponseBytes && (response_[7] & 0x80) != 0 &&
        (code == ZRNE_ERROR_BIT_SET || code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
    if (errorResponse) {
        HandleModbusError(connection, response_[8],
                          FailedRequest{"SingleDirection", false, unitId_, transactionId_},
                          errorAddress);
    }
    throw code;
}
