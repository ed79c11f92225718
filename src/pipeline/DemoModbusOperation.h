#pragma once
// The whole exchange of a request to the demo device: no packet, and zeros for every
// register the intent reads.
#include <vector>

#include "pipeline/ModbusOperation.h"

class UserIntent;

class DemoModbusOperation : public ModbusOperation {
  public:
    explicit DemoModbusOperation(const UserIntent& intent);

    // A demo request has no packet: these throw 1221.
    void GetCommandBytes(unsigned char* out) const override;
    int GetExpectedReportedResponseLength() const override;
    int GetReportedCommandLength() const override;
    int GetNumExpectedResponseBytes() const override;
    int GetNumCommandBytes() const override;

    // The zero-filled read data (no header).
    void GetResponseBytes(unsigned char* out) const override;
    int GetNumExpectedResponseDataBytes() const override { return static_cast<int>(zeros_.size()); }
    // Appends the zeros to the data buffer; no I/O.
    void Execute(CuratedConnection* connection, int timeoutMs, bool retry, Buffer* data,
                 int* errorAddress) override;
    int GetNumFrames() const override { return numFrames_; }
    bool HasResponse() const override { return true; }
    int GetActualNumResponseBytes() const override { return static_cast<int>(zeros_.size()); }

  private:
    int numFrames_;
    std::vector<unsigned char> zeros_;
};
