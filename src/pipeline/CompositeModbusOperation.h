#pragma once
// An ordered chain of packet operations that carries one request. Byte counts and lengths
// are sums over the chain, command and response bytes lie back to back, and an exchange
// runs the sub-operations in order on the same connection and data buffer (each read
// appends at the buffer's cursor); the first failure ends it.
#include <memory>
#include <vector>

#include "pipeline/ModbusOperation.h"

class CompositeModbusOperation : public ModbusOperation {
  public:
    void Add(std::unique_ptr<ModbusOperation> operation);
    int GetNumOperations() const { return static_cast<int>(operations_.size()); }
    const ModbusOperation& GetOperation(int i) const { return *operations_.at(i); }

    void GetCommandBytes(unsigned char* out) const override;
    void GetResponseBytes(unsigned char* out) const override;
    int GetNumExpectedResponseDataBytes() const override;
    void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIdMismatch,
                 Buffer* data, int* errorAddress) override;
    int GetNumFrames() const override;
    int GetExpectedReportedResponseLength() const override;
    int GetReportedCommandLength() const override;
    int GetNumExpectedResponseBytes() const override;
    int GetNumCommandBytes() const override;
    bool HasResponse() const override;
    int GetActualNumResponseBytes() const override;

  private:
    template <class Count>
    int Sum(Count count) const;

    std::vector<std::unique_ptr<ModbusOperation>> operations_;
};

// One Feedback packet per piece of an intent too large for one packet.
class ChunkedFeedbacks : public CompositeModbusOperation {};

// One function 3 or 16 packet per frame, for devices without Feedback.
class SimulatedFeedback : public CompositeModbusOperation {};
