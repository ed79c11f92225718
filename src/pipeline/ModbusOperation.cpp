/*
 * Provides helpers shared by Modbus operations: checks that throw library codes, reads with a
 * clamped byte count, waits past answers carrying another transaction id until a deadline, and
 * checks the 8-byte response header. For a Modbus exception, HandleModbusError lets ThrowIfDone
 * decide whether an error record can exist. It then fetches that record with a second 12-byte
 * request and throws the code it yields.
 */
#include "pipeline/ModbusOperation.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "CorvaneM.h"
#include "constants/ErrorInterpreter.h"
#include "pipeline/BigEndian.h"
#include "pipeline/TransactionIDGenerator.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/CuratedConnection.h"

namespace {

constexpr int kFeedbackFunction = 76;
constexpr int kReadHoldingRegisters = 3;
constexpr int kErrorRecordHighByte = 0xD6;  // records live at 55000 (0xD6D8) and up
constexpr int kErrorRecordLowByte = 0xD8;
constexpr int kErrorRecordRegisters = 4;

bool SupportsExtendedErrors(int deviceType) {
    // Only these three device types are asked for an error record; on any other device an
    // exception becomes its Modbus code directly.
    return deviceType == ZRN_dtK4 || deviceType == ZRN_dtK7 || deviceType == ZRN_dtK8;
}

// The 12-byte request for the error record at 55000 + offset.
void BuildErrorRecordRequest(unsigned char* out, bool viaFeedback, int unitId, int offset) {
    const int id =
        TransactionIDGenerator(TransactionIDGenerator::kErrorRetrievalMode).GetNewTransactionID();
    // The offset is added to the low address byte and truncated to one byte, while the high byte
    // stays fixed; offset 2 gives 0xDA.
    const unsigned char lowAddress = static_cast<unsigned char>((kErrorRecordLowByte + offset));
    out[0] = 0;
    // The high id byte is 0, so only the low 8 bits of the generated id are sent.
    out[1] = static_cast<unsigned char>(id);
    zrn::PutU16(out + 2, 0);
    // The length 6 covers unit id, function and four more bytes, 12 in all. The Feedback form
    // sends a read frame of 4 registers; the function-3 form sends an address and a 16-bit count
    // of 4.
    zrn::PutU16(out + 4, 6);
    out[6] = static_cast<unsigned char>(unitId);
    if (viaFeedback) {
        const unsigned char tail[] = {kFeedbackFunction, 0, kErrorRecordHighByte, lowAddress,
                                      kErrorRecordRegisters};
        std::copy(tail, tail + 5, out + 7);
    } else {
        const unsigned char tail[] = {kReadHoldingRegisters, kErrorRecordHighByte, lowAddress, 0,
                                      kErrorRecordRegisters};
        std::copy(tail, tail + 5, out + 7);
    }
}

// The text of 1202 names the address; losing that detail must not change the code.
void RecordInvalidAddress(int address) {
    try {
        ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE)
            ->SetInvalidAddress(address);
    } catch (...) {
    }
}

}  // namespace

void ModbusOperation::ThrowIfInvalidTransactionID(int id) {
    if (!ValidTransactionID(id)) throw ZRNE_INVALID_TRANSACTION_ID;
}

void ModbusOperation::ThrowIfInvalidDirection(int direction) {
    if (!ValidDirection(direction)) throw ZRNE_INVALID_DIRECTION;
}

void ModbusOperation::ThrowIfInvalidAddress(int address) {
    // The address field is 16 bits wide: anything else would reach another register.
    if (address < 0 || address > 0xFFFF) throw ZRNE_INVALID_ADDRESS;
}

void ModbusOperation::ThrowModbusError(int code) {
    // Modbus exception code n becomes ZRNE_MBE1_ILLEGAL_FUNCTION + n − 1, so 1 yields
    // ZRNE_MBE1_ILLEGAL_FUNCTION itself.
    throw ZRNE_MBE1_ILLEGAL_FUNCTION - 1 + code;
}

void ModbusOperation::ThrowIfDone(int exceptionByte, const DeviceFacts& facts) {
    // Only the low four bits count. The function returns only for codes 2 and 3 on a device with
    // extended errors; everything else throws here.
    const int code = exceptionByte & 0x0F;
    if ((code != 2 && code != 3) || !SupportsExtendedErrors(facts.deviceType)) {
        ThrowModbusError(code);
    }
}

int ModbusOperation::ReadResponse(CuratedConnection* connection, unsigned char* bytes, int count,
                                  int* received, int timeoutMs) {
    int got = 0;
    int code = 0;
    try {
        connection->ReadBytes(bytes, count, &got, timeoutMs);
    } catch (int thrown) {
        code = thrown;
    }
    // A transport may report -1 or nonsense on failure; never trust it beyond the buffer.
    *received = got < 0 ? 0 : (got > count ? count : got);
    // A short read with no thrown code still fails, so a partial buffer is never reported as
    // success.
    if (code == 0 && *received != count) code = ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED;
    return code;
}

int ModbusOperation::ReadAnswer(CuratedConnection* connection, unsigned char* bytes, int count,
                                int* received, int timeoutMs, int transactionId, bool skipForeign,
                                bool* foreignSeen) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed before the first read, so retries share the original time-out instead
    // of restarting it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int waitMs = timeoutMs;
    for (;;) {
        const int code = ReadResponse(connection, bytes, count, received, waitMs);
        // Checked in the order of the header checks: an answer with the error bit set is
        // examined as this request's (1270), whatever its transaction ID.
        const bool packet = code == 0 || code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED;
        // An answer is skipped only if it is a packet of at least 8 bytes, has no error bit set
        // and carries another transaction id.
        if (!packet || *received < 8 || (bytes[7] & 0x80) != 0 ||
            zrn::GetU16(bytes) == transactionId) {
            return code;
        }
        *foreignSeen = true;
        ZrnLog(ZRN_ERROR, "ZRNE_TRANSACTION_ID_ERR detected, retrying read",
               connection->GetFacts().userHandle);
        if (!skipForeign) return ZRNE_TRANSACTION_ID_ERR;
        // With a 1000 ms time-out and a foreign answer after 300 ms, the next wait is about 700
        // ms. Rounding up turns any remaining fraction into a 1 ms wait.
        waitMs = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (waitMs <= 0) return ZRNE_NO_RESPONSE_BYTES_RECEIVED;
    }
}

void ModbusOperation::HandleModbusError(CuratedConnection* connection, int exceptionByte,
                                        const FailedRequest& request, int* errorAddress) {
    const DeviceFacts& facts = connection->GetFacts();
    ThrowIfDone(exceptionByte, facts);
    const int code = exceptionByte & 0x0F;

    unsigned char command[12];
    BuildErrorRecordRequest(command, request.viaFeedback, request.unitId,
                            CalculateErrorRetrievalOffset(exceptionByte));
    // The record is fetched with the configured time-out even when the request had its own.
    const int timeoutMs = static_cast<int>(
        LibraryConfigurations::GetInstance()->GetSendReceiveTimeout(facts.connectionType));
    // The function-3 response has one more header byte before the 8 record bytes, hence 17 instead
    // of 16.
    const int responseBytes = request.viaFeedback ? 16 : 17;
    unsigned char response[17] = {0};
    connection->WriteBytes(command, sizeof command, timeoutMs);
    int received = 0;
    connection->ReadBytes(response, responseBytes, &received, timeoutMs);
    if (response[7] & 0x80) throw ZRNE_ERROR_BIT_SET;

    const unsigned char* record = response + (request.viaFeedback ? 8 : 9);
    const int deviceErrorCode = zrn::GetU16(record);
    const int modbusError = zrn::GetU16(record + 2);
    const int address = zrn::GetU16(record + 4);
    const int recordTransactionId = zrn::GetU16(record + 6);

    std::ostringstream line;
    line << request.operationName
         << " auto error retrieval: device error code = " << deviceErrorCode
         << ", error address = " << address << ", Modbus error = " << modbusError
         << ", error transaction id = " << recordTransactionId << ". Expected Modbus error of "
         << code << " and expected transaction id of " << request.transactionId;
    ZrnLog(ZRN_INFO, line.str(), facts.userHandle);

    // The record must belong to this request and this exception; otherwise retrieval failed.
    if (recordTransactionId != request.transactionId || modbusError != code) {
        throw ZRNE_ERROR_RETRIEVAL_FAILURE;
    }
    // The address is stored before the throws below, so the caller gets it for code 2 as well.
    if (errorAddress != nullptr) *errorAddress = address;
    if (modbusError == 2) {
        RecordInvalidAddress(address);
        throw ZRNE_MBE2_ILLEGAL_DATA_ADDRESS;
    }
    // A record with device error code 0 would turn a failed request into success; report
    // the Modbus exception instead.
    if (deviceErrorCode == 0) ThrowModbusError(code);
    throw deviceErrorCode;
}

void ModbusOperation::CheckResponseHeader(const unsigned char* received, int count,
                                          int transactionId, int protocolId,
                                          int expectedResponseBytes) {
    constexpr int kHeaderBytes = 8;
    if (received == nullptr) throw ZRNE_NULL_POINTER;
    if (count < kHeaderBytes) throw ZRNE_INVALID_INDEX;
    // The error bit is checked before the transaction id, the same order ReadAnswer follows.
    if (received[7] & 0x80) throw ZRNE_ERROR_BIT_SET;
    if (zrn::GetU16(received) != transactionId) throw ZRNE_TRANSACTION_ID_ERR;
    if (zrn::GetU16(received + 2) != protocolId) throw ZRNE_PROTOCOL_ID_ERR;
    // For example, an expected 28-byte response needs a length field of 22.
    if (zrn::GetU16(received + 4) != expectedResponseBytes - 6) throw ZRNE_LENGTH_ERR;
}
