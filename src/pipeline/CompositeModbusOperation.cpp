/*
 * Implements the chain by passing each call to the sub-operations in the order they were added.
 * Counts are folded with Sum. Command bytes are written back to back by moving the output pointer
 * past each part's command bytes. Execution gives each part the same connection, data buffer and
 * error-address slot in turn.
 */
#include "pipeline/CompositeModbusOperation.h"

#include "CorvaneM.h"

void CompositeModbusOperation::Add(std::unique_ptr<ModbusOperation> operation) {
    // A null part is refused at once, so every loop below can dereference without a check.
    if (!operation) throw ZRNE_NULL_OBJECT;
    operations_.push_back(std::move(operation));
}

template <class Count>
int CompositeModbusOperation::Sum(Count count) const {
    int total = 0;
    for (const auto& operation : operations_) total += count(*operation);
    return total;
}

void CompositeModbusOperation::GetCommandBytes(unsigned char* out) const {
    for (const auto& operation : operations_) {
        operation->GetCommandBytes(out);
        out += operation->GetNumCommandBytes();
    }
}

void CompositeModbusOperation::GetResponseBytes(unsigned char* out) const {
    for (const auto& operation : operations_) {
        const int received = operation->GetActualNumResponseBytes();
        // Parts that received nothing are skipped, so the bytes of those that did lie back to back
        // with no gaps.
        if (received <= 0) continue;
        operation->GetResponseBytes(out);
        out += received;
    }
}

int CompositeModbusOperation::GetNumExpectedResponseDataBytes() const {
    return Sum([](const ModbusOperation& o) { return o.GetNumExpectedResponseDataBytes(); });
}

void CompositeModbusOperation::Execute(CuratedConnection* connection, int timeoutMs,
                                       bool retryOnTransactionIdMismatch, Buffer* data,
                                       int* errorAddress) {
    // No catch here: a throw from one part skips the rest and reaches the caller.
    for (auto& operation : operations_) {
        operation->Execute(connection, timeoutMs, retryOnTransactionIdMismatch, data, errorAddress);
    }
}

int CompositeModbusOperation::GetNumFrames() const {
    return Sum([](const ModbusOperation& o) { return o.GetNumFrames(); });
}

int CompositeModbusOperation::GetExpectedReportedResponseLength() const {
    return Sum([](const ModbusOperation& o) { return o.GetExpectedReportedResponseLength(); });
}

int CompositeModbusOperation::GetReportedCommandLength() const {
    return Sum([](const ModbusOperation& o) { return o.GetReportedCommandLength(); });
}

int CompositeModbusOperation::GetNumExpectedResponseBytes() const {
    return Sum([](const ModbusOperation& o) { return o.GetNumExpectedResponseBytes(); });
}

int CompositeModbusOperation::GetNumCommandBytes() const {
    return Sum([](const ModbusOperation& o) { return o.GetNumCommandBytes(); });
}

// True only when every part has a response; an empty chain gives true.
bool CompositeModbusOperation::HasResponse() const {
    for (const auto& operation : operations_) {
        if (!operation->HasResponse()) return false;
    }
    return true;
}

int CompositeModbusOperation::GetActualNumResponseBytes() const {
    // A count at or below 0 adds nothing, so parts with 8, -1 and 4 bytes give 12, which matches
    // the bytes GetResponseBytes writes.
    return Sum([](const ModbusOperation& o) {
        const int received = o.GetActualNumResponseBytes();
        return received > 0 ? received : 0;
    });
}
