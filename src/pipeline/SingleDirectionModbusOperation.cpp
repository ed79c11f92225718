/*
 * The constructor validates everything and builds a function 3 or 16 request. Execute then sends
 * it, reads exactly the expected response size and lets ParseResponse check the bytes and copy
 * read data, turning any failure into a thrown code.
 */
#include "pipeline/SingleDirectionModbusOperation.h"

#include <cstring>

#include "CorvaneM.h"
#include "pipeline/BigEndian.h"
#include "pipeline/Buffer.h"
#include "transports/CuratedConnection.h"

namespace {

constexpr unsigned char kReadFunction = 3;
constexpr unsigned char kWriteFunction = 16;
constexpr int kReadDataOffset = 9;  // after the byte count
constexpr int kWriteResponseBytes = 12;

}  // namespace

SingleDirectionModbusOperation::SingleDirectionModbusOperation(int transactionId,
                                                               ZRN_Direction direction,
                                                               int numRegisters, int startAddress,
                                                               int unitId,
                                                               const unsigned char* writeData)
    : PacketModbusOperation(transactionId, unitId),
      direction_(direction),
      numRegisters_(numRegisters),
      startAddress_(startAddress) {
    ThrowIfInvalidDirection(direction);
    ThrowIfInvalidAddress(startAddress);
    // The register count field is 16 bits, and a packet's length field must hold the rest.
    if (numRegisters < 0 || numRegisters > 0x7FF0) throw ZRNE_INVALID_NUM_REGISTERS;
    const bool write = direction == ZRN_WRITE;
    // A write of zero registers needs no data, so a null pointer is accepted then.
    if (write && numRegisters > 0 && writeData == nullptr) throw ZRNE_NULL_POINTER;

    const int dataBytes = 2 * numRegisters;
    // A read of n registers expects 9 + 2n bytes, e.g. 10 registers give 29; a write's answer is
    // always 12 bytes.
    expectedResponseBytes_ = write ? kWriteResponseBytes : kReadDataOffset + dataBytes;
    unsigned char* out =
        StartCommand(write ? 13 + dataBytes : 12, 0, write ? kWriteFunction : kReadFunction);
    zrn::PutU16(out, startAddress_);
    zrn::PutU16(out + 2, numRegisters_);
    if (write) {
        out[4] = static_cast<unsigned char>((numRegisters_ % 128) * 2);
        if (dataBytes > 0) std::memcpy(out + 5, writeData, dataBytes);
    }
}

int SingleDirectionModbusOperation::GetNumExpectedResponseDataBytes() const {
    return direction_ == ZRN_WRITE ? 0 : 2 * numRegisters_;
}

void SingleDirectionModbusOperation::ParseResponse(const unsigned char* received, int count,
                                                   Buffer* data) const {
    // The protocol id is 0. CheckHeader already guarantees that count reaches the expected size,
    // so bytes 8 to 11 of a write answer and all 2n data bytes of a read are in range.
    CheckHeader(received, count, 0, UnitIdEchoed(unitId_));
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
    // toRead equals the expected size, so a 9-byte error answer to a write arrives short and Fail
    // still recognises it by its count and error bit.
    SendCommand(connection, expectedResponseBytes_, timeoutMs);
    // Foreign answers are skipped here too: reporting 1279 would make the pipeline send the
    // request again, and a write that reached the device once would reach it twice.
    bool foreignSeen = false;
    const int code = ReceiveResponse(connection, expectedResponseBytes_, timeoutMs, data,
                                     retryOnTransactionIdMismatch, &foreignSeen);
    if (code == 0) return;
    // A foreign answer that this request's own answer never followed is reported as 1279 instead
    // of the read's code.
    if (foreignSeen) throw ZRNE_TRANSACTION_ID_ERR;
    Fail(connection, code, "SingleDirection", false, errorAddress);
}
