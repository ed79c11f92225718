#pragma once
// What the Feedback packet and the function 3/16 packet share: the command bytes, the
// response kept after the exchange, the header written and checked the same way, one read
// of the response with its parse, and the turn of a failed exchange into its code (with the
// device's error record fetched after an error response).
#include <vector>

#include "pipeline/ModbusOperation.h"

class PacketModbusOperation : public ModbusOperation {
  public:
    void GetCommandBytes(unsigned char* out) const override;
    void GetResponseBytes(unsigned char* out) const override;
    int GetExpectedReportedResponseLength() const override { return expectedResponseBytes_ - 6; }
    int GetReportedCommandLength() const override { return GetNumCommandBytes() - 6; }
    int GetNumExpectedResponseBytes() const override { return expectedResponseBytes_; }
    int GetNumCommandBytes() const override { return static_cast<int>(command_.size()); }
    bool HasResponse() const override { return hasResponse_; }
    int GetActualNumResponseBytes() const override { return numReceived_; }

    // The response checks and the copy of the read data into data (may be null), without any
    // I/O. count is the number of bytes at received; a response shorter than its checks need
    // throws 1268.
    virtual void ParseResponse(const unsigned char* received, int count, Buffer* data) const = 0;

  protected:
    // 1257 for a transaction id outside 0..65535. The unit id keeps its low byte.
    PacketModbusOperation(int transactionId, int unitId);

    // Sizes the command to commandBytes and writes its 8-byte header: transaction id,
    // protocol id, length (bytes after the length field), unit id, function. Returns where
    // the body starts.
    unsigned char* StartCommand(int commandBytes, int protocolId, unsigned char function);
    // The checks every response shares: header (1270, 1279 to 1281), unit id when checkUnit
    // (1282), the request's function (1283), then a response whole for its data (1268).
    void CheckHeader(const unsigned char* received, int count, int protocolId,
                     bool checkUnit) const;
    // 1278 when the connection cannot carry toRead bytes in one packet; else sends the
    // command.
    void SendCommand(CuratedConnection* connection, int toRead, int timeoutMs);
    // Reads toRead bytes and parses them: 0 or the failure's code. When toRead is larger
    // than the expected response (room for an error response), the expected count alone is
    // a whole response. Answers with another transaction ID are skipped whole while
    // skipForeign (see ReadAnswer); *foreignSeen is left set only when one came and this
    // request's own answer did not follow.
    int ReceiveResponse(CuratedConnection* connection, int toRead, int timeoutMs, Buffer* data,
                        bool skipForeign, bool* foreignSeen);
    // Throws for a failed exchange: after a whole 9-byte error response, what the device's
    // error record says; otherwise code.
    [[noreturn]] void Fail(CuratedConnection* connection, int code, const char* operationName,
                           bool viaFeedback, int* errorAddress) const;

    const int transactionId_;
    const int unitId_;
    std::vector<unsigned char> command_;
    int expectedResponseBytes_ = 0;

  private:
    bool hasResponse_ = false;
    int numReceived_ = -1;
    std::vector<unsigned char> response_;
};
