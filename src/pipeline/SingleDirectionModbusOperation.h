#pragma once
// One standard Modbus packet: function 3 (read holding registers) or 16 (write multiple
// registers), for devices or requests that cannot use Feedback.
//
// Function 3: request header + address (2) + registers (2), 12 bytes; response header +
// byte count (1, not checked) + data, 9 + 2n bytes. Function 16: request header + address
// + registers + byte count (1) = (registers mod 128) * 2 + data, 13 + 2n bytes; response
// header + echoed address (1284) + echoed register count (1285), 12 bytes. The unit id is
// checked (1282) only for requests to units 3, 6 and 9.
#include "pipeline/PacketModbusOperation.h"

class SingleDirectionModbusOperation : public PacketModbusOperation {
  public:
    // writeData (2 * numRegisters bytes) is copied for a write. 1257, 1252, 1250 for a bad
    // transaction id, direction or address; 1254 for a register count outside 0..65535;
    // 1272 for a write without data.
    SingleDirectionModbusOperation(int transactionId, ZRN_Direction direction, int numRegisters,
                                   int startAddress, int unitId, const unsigned char* writeData);

    int GetNumExpectedResponseDataBytes() const override;
    void Execute(CuratedConnection* connection, int timeoutMs, bool retryOnTransactionIdMismatch,
                 Buffer* data, int* errorAddress) override;
    int GetNumFrames() const override { return 1; }

    // Error bit (1270), header (1279 to 1283) and echo checks (1284, 1285), then the read
    // data into data (may be null); no I/O. A response too short for its checks: 1268.
    void ParseResponse(const unsigned char* received, int count, Buffer* data) const override;

  private:
    ZRN_Direction direction_;
    int numRegisters_;
    int startAddress_;
};
