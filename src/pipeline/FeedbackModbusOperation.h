#pragma once
// One Feedback packet (function 76): any mix of read and write frames in one request; the
// response carries the read frames' data in frame order.
//
// Request: transaction id (2), protocol id (2), length (2) = bytes after it, unit id (1),
// 76 (1), then per frame: type 0 read / 1 write (1), address (2), registers (1), and for a
// write frame its data. Response: the same header, then the read data.
#include <vector>

#include "pipeline/ModbusOperation.h"

class OperationalUserIntent;

class FeedbackModbusOperation : public ModbusOperation {
  public:
    // Copies what it needs from the piece. 1257 for a transaction id outside 0..65535, 1256
    // for a protocol id other than 0 or 1, 1252 for a bad direction, 1250 for an address
    // outside 0..65535, 1254 for a frame of more than 255 registers, 1278 for a packet whose
    // length field would overflow.
    FeedbackModbusOperation(int transactionId, int protocolId, const OperationalUserIntent& piece);

    void GetCommandBytes(unsigned char* out) const override;
    void GetResponseBytes(unsigned char* out) const override;
    int GetNumExpectedResponseDataBytes() const override { return expectedResponseBytes_ - 8; }
    void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIdMismatch,
                 Buffer* data, int* errorAddress) override;
    int GetNumFrames() const override { return numFrames_; }
    int GetExpectedReportedResponseLength() const override { return expectedResponseBytes_ - 6; }
    int GetReportedCommandLength() const override { return GetNumCommandBytes() - 6; }
    int GetNumExpectedResponseBytes() const override { return expectedResponseBytes_; }
    int GetNumCommandBytes() const override { return static_cast<int>(command_.size()); }
    bool HasResponse() const override { return hasResponse_; }
    int GetActualNumResponseBytes() const override { return numReceived_; }

    // The response checks (error bit 1270, then 1279 to 1283) and the copy of the read data
    // into data (may be null), without any I/O. count is the number of bytes at received;
    // a response shorter than its checks need throws 1268.
    void ParseResponse(const unsigned char* received, int count, Buffer* data) const;
    int GetTransactionID() const { return transactionId_; }

  private:
    [[noreturn]] void Fail(CuratedConnection* connection, int code, bool mismatchSeen,
                           int* errorAddress) const;

    int transactionId_;
    int protocolId_;
    int unitId_;
    int numFrames_;
    std::vector<unsigned char> command_;
    int expectedResponseBytes_;
    bool hasResponse_ = false;
    int numReceived_ = -1;
    std::vector<unsigned char> response_;
};
