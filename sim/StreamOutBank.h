// The device's four stream-out slots. Each slot, once enabled, keeps a buffer of values that
// the stream writes to the slot's target register, one value each time a scan reaches the
// slot's scan-list entry (STREAM_OUTn, 4800 + n). A host fills the buffer through the slot's
// buffer data registers and learns the free space from its status register; writing the
// set-loop register makes the last LOOP_NUM_VALUES values written the loop that the device
// repeats once the buffer runs empty. A slot without a loop that runs empty underflows: the
// target keeps its last value and the underflow is counted.
//
// All state is guarded by the device's mutex: the registers are served inside the device's
// frame handling and Play runs inside a scan.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "DataType.h"
#include "SimDevice.h"

namespace zrnsim {

class StreamOutBank {
  public:
    // catchUp brings the scan clock up to now (the caller holds the device's mutex): the
    // free space a host reads, and the room its writes need, are those of this moment.
    StreamOutBank(SimDevice& device, std::function<void()> catchUp);

    // Writes slot n's next value to its target; the caller holds the device's mutex.
    void Play(int slot);

    struct Status {
        bool enabled = false;
        int target = 0;
        size_t buffered = 0;  // values not yet played
        size_t loop = 0;      // values of the loop
        uint64_t played = 0;
        uint64_t underflows = 0;
        uint64_t firstUnderflowAfter = 0;  // values played before the first underflow
    };
    // Locks the device's mutex.
    Status Snapshot(int slot);
    // "enabled 1 target 1000 buffered 12 loop 0 played 5000 underflows 0", and once the slot
    // underflowed " first-underflow-after N" (values played before it).
    std::string Describe(int slot);

  private:
    struct Slot {
        bool enabled = false;
        int target = 0;
        DataType targetType = DataType::kFloat32;
        size_t capacity = 0;         // values
        std::deque<double> pending;  // written, not yet played
        std::deque<double> recent;   // the last values written (at most capacity), for loops
        std::vector<double> loop;
        size_t loopAt = 0;
        uint64_t played = 0;
        uint64_t underflows = 0;
        uint64_t firstUnderflowAfter = 0;
    };

    void AttachSlot(int n);
    std::optional<FrameError> CheckEnable(int n, const uint8_t* data);
    void Enable(int n, const uint8_t* data);
    void SetLoop(int n);
    size_t Free(const Slot& slot) const;
    std::optional<FrameError> CheckBuffer(int n, int address, DataType type, int count);
    void WriteBuffer(int n, DataType type, int count, const uint8_t* data);

    SimDevice& device_;
    std::function<void()> catchUp_;
    Slot slots_[4];
};

}  // namespace zrnsim
