#pragma once
// One Feedback packet (function 76): any mix of read and write frames in one request; the
// response carries the read frames' data in frame order.
//
// Request: transaction id (2), protocol id (2), length (2) = bytes after it, unit id (1),
// 76 (1), then per frame: type 0 read / 1 write (1), address (2), registers (1), and for a
// write frame its data. Response: the same header, then the read data.
#include "pipeline/PacketModbusOperation.h"

class OperationalUserIntent;

class FeedbackModbusOperation : public PacketModbusOperation {
  public:
    // Copies what it needs from the piece. 1257 for a transaction id outside 0..65535, 1256
    // for a protocol id other than 0 or 1, 1252 for a bad direction, 1250 for an address
    // outside 0..65535, 1254 for a frame of more than 255 registers, 1278 for a packet whose
    // length field would overflow.
    FeedbackModbusOperation(int transactionId, int protocolId, const OperationalUserIntent& piece);

    int GetNumExpectedResponseDataBytes() const override { return expectedResponseBytes_ - 8; }
    void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIdMismatch,
                 Buffer* data, int* errorAddress) override;
    int GetNumFrames() const override { return numFrames_; }

    // Error bit (1270), then 1279 to 1283; the read data into data.
    void ParseResponse(const unsigned char* received, int count, Buffer* data) const override;
    int GetTransactionID() const { return transactionId_; }

  private:
    int protocolId_;
    int numFrames_;
};
