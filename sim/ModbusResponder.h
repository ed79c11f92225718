// The device side of the wire protocol: one Modbus TCP request in, the device's answer out.
// Feedback (76) with read and write frames, read holding registers (3) and write multiple
// registers (16); every answer echoes the request's transaction, protocol and unit fields.
// A failed request gets a 9-byte error response whose exception byte carries the Modbus
// exception code (low nibble) and the error-record slot (high nibble).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FaultPlan.h"
#include "SimDevice.h"

namespace zrnsim {

struct Reply {
    enum class Action { kAnswer, kSilent, kDrop };
    Action action = Action::kAnswer;
    int delayMs = 0;
    std::vector<std::vector<uint8_t>> packets;  // sent in order (TCP: back to back)
};

class ModbusResponder {
  public:
    explicit ModbusResponder(SimDevice& device) : device_(device) {}

    // Applies the device's faults to the answer. The request is one whole packet: the 6-byte
    // header and the number of bytes its length field announces.
    Reply Handle(const uint8_t* request, size_t size, Transport via);
    // The answer a healthy device gives (device errors injected on addresses still apply).
    std::vector<uint8_t> Answer(const uint8_t* request, size_t size, Transport via);

  private:
    struct Frame {
        bool write;
        int address;
        int count;
        const uint8_t* data;
    };

    std::vector<uint8_t> Feedback(const uint8_t* request, size_t size, Transport via);
    std::vector<uint8_t> ReadHolding(const uint8_t* request, size_t size, Transport via);
    std::vector<uint8_t> WriteMultiple(const uint8_t* request, size_t size, Transport via);
    std::vector<uint8_t> Error(const uint8_t* request, const FrameError& error);
    static std::vector<uint8_t> Header(const uint8_t* request, size_t dataBytes);

    SimDevice& device_;
};

}  // namespace zrnsim
