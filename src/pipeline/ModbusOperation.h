#pragma once
// One packet exchange (or an ordered chain of them) that carries one request: builds the
// command bytes, writes them through a curated connection, reads and checks the response
// and appends the read data to the caller's buffer.
#include "pipeline/PipelineTypes.h"

class Buffer;
class CuratedConnection;
struct DeviceFacts;

class ModbusOperation {
  public:
    virtual void GetCommandBytes(unsigned char* out) const = 0;
    // The bytes received by the last exchange (GetActualNumResponseBytes of them).
    virtual void GetResponseBytes(unsigned char* out) const = 0;
    virtual int GetNumExpectedResponseDataBytes() const = 0;
    // Runs the exchange; throws the failure code. errorAddress (may be null) receives the
    // address named by the device's error record.
    virtual void Execute(CuratedConnection* connection, int timeoutMs,
                         bool retryOnTransactionIdMismatch, Buffer* data, int* errorAddress) = 0;
    virtual ~ModbusOperation() = default;
    virtual int GetNumFrames() const = 0;
    // Header length fields: bytes after the length field (total - 6).
    virtual int GetExpectedReportedResponseLength() const = 0;
    virtual int GetReportedCommandLength() const = 0;
    virtual int GetNumExpectedResponseBytes() const = 0;
    virtual int GetNumCommandBytes() const = 0;
    virtual bool HasResponse() const = 0;
    virtual int GetActualNumResponseBytes() const = 0;

    static bool ValidTransactionID(int id) { return id >= 0 && id < 65536; }
    static void ThrowIfInvalidTransactionID(int id);  // 1257
    static bool ValidDirection(int direction) { return direction == 0 || direction == 1; }
    static void ThrowIfInvalidDirection(int direction);  // 1252
    // Registers a packet field can address; 1250 otherwise.
    static void ThrowIfInvalidAddress(int address);
    [[noreturn]] static void ThrowModbusError(int code);  // 1200 + code
    // Unit identifiers for which a function 3/16 response must echo the request's.
    static bool UnitIdEchoed(int unitId) { return unitId == 3 || unitId == 6 || unitId == 9; }
    // Throws 1200 + code unless the exception is one that the device explains in an error
    // record (codes 2 and 3 on devices of type 4, 7 or 8).
    static void ThrowIfDone(int exceptionByte, const DeviceFacts& facts);
    // Offset from 55000 of the error record selected by the exception byte's high nibble.
    static int CalculateErrorRetrievalOffset(int exceptionByte) {
        return 4 * ((exceptionByte & 0xFF) >> 4);
    }

  protected:
    // The checks every response shares, in this order: a response (1272) of at least a header
    // (1268) without the error bit (1270), then transaction ID (1279), protocol ID (1280) and
    // length field (1281).
    static void CheckResponseHeader(const unsigned char* received, int count, int transactionId,
                                    int protocolId, int expectedResponseBytes);

    // What a failed exchange needs in order to fetch the device's error record.
    struct FailedRequest {
        const char* operationName;  // "Feedback" or "SingleDirection"
        bool viaFeedback;           // the record is read with Feedback, else with function 3
        int unitId;
        int transactionId;
    };
    // Fetches and interprets the error record after an error response; always throws: 1200 +
    // code without an extended error, 1202 or the device's code when the record belongs to
    // this request, 1300 when it does not.
    [[noreturn]] static void HandleModbusError(CuratedConnection* connection, int exceptionByte,
                                               const FailedRequest& request, int* errorAddress);
    // Reads count bytes; returns 0 or the transport's code, with *received clamped to
    // [0, count].
    static int ReadResponse(CuratedConnection* connection, unsigned char* bytes, int count,
                            int* received, int timeoutMs);
    // Reads the answer to transactionId (count bytes expected) within one deadline of
    // timeoutMs. The transport hands out one packet per read, so an answer with another
    // transaction ID is skipped whole, whatever its length, and the next one read while
    // skipForeign is set and time remains; *foreignSeen tells whether one came. Returns 0 or
    // the failure as ReadResponse does; 1279 when a foreign answer is not skipped.
    static int ReadAnswer(CuratedConnection* connection, unsigned char* bytes, int count,
                          int* received, int timeoutMs, int transactionId, bool skipForeign,
                          bool* foreignSeen);
};
