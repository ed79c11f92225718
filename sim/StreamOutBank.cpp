/*
 * Serves the registers of each stream-out slot and plays the slot's values into its target
 * register during scans. AttachSlot hooks enable, set-loop, status and three buffer-data windows
 * per slot onto the device. Each window has a read function, a write function and a check that can
 * refuse an access with a FrameError. A host enables a slot, which fixes its target, type and
 * capacity, then fills pending through the buffer windows and may freeze the tail of recent into a
 * loop. Play drains pending, falls back to the loop, and counts an underflow when both are empty.
 */
#include "StreamOutBank.h"

#include <algorithm>
#include <sstream>

#include "Bytes.h"
#include "DeviceErrors.h"
#include "StreamRegisters.h"
#include "ValueCodec.h"

namespace zrnsim {

namespace {

// The largest buffer a slot allocates; a request above it (or too small for two values) is
// refused at the enable.
constexpr uint32_t kMaxBufferBytes = 32768;

// Every refusal is an illegal-value exception carrying the device error and the register address
// that caused it.
FrameError Refuse(int deviceError, int address) {
    return FrameError{kExcIllegalValue, deviceError, address};
}

// A 16-bit target stores 2 bytes per value in the buffer, every other target 4.
size_t BytesPerValue(DataType target) {
    return target == DataType::kUint16 ? 2 : 4;
}

}  // namespace

StreamOutBank::StreamOutBank(SimDevice& device, std::function<void()> catchUp)
    : device_(device), catchUp_(std::move(catchUp)) {
    for (int n = 0; n < stream::kStreamOuts; ++n) AttachSlot(n);
}

void StreamOutBank::AttachSlot(int n) {
    using namespace stream;
    device_.AttachWindow(
        kOutEnable + 2 * n,
        RegisterWindow{
            [this, n](int count, uint8_t* out) {
                uint8_t bytes[4];
                // Reads as a UINT32 1 or 0; registers past the first two read as zeros.
                PutU32(bytes, slots_[n].enabled ? 1 : 0);
                for (int i = 0; i < 2 * count; ++i) out[i] = i < 4 ? bytes[i] : 0;
            },
            [this, n](int, const uint8_t* data) { Enable(n, data); },
            [this, n](bool write, int count, const uint8_t* data) -> std::optional<FrameError> {
                if (!write) return std::nullopt;
                if (count != 2) return Refuse(kErrMalformed, kOutEnable + 2 * n);
                return CheckEnable(n, data);
            }});
    device_.AttachWindow(
        kOutSetLoop + 2 * n,
        RegisterWindow{
            [](int count, uint8_t* out) { std::fill(out, out + 2 * count, 0); },
            [this, n](int, const uint8_t*) { SetLoop(n); },
            [this, n](bool write, int count, const uint8_t*) -> std::optional<FrameError> {
                if (write && count != 2) return Refuse(kErrMalformed, kOutSetLoop + 2 * n);
                // set-loop is refused on a disabled slot, whose recent is empty.
                if (write && !slots_[n].enabled)
                    return Refuse(kErrStreamOutConfig, kOutSetLoop + 2 * n);
                return std::nullopt;
            }});
    device_.AttachWindow(kOutStatus + 2 * n,
                         RegisterWindow{[this, n](int count, uint8_t* out) {
                                            catchUp_();
                                            uint8_t bytes[4];
                                            PutU32(bytes, static_cast<uint32_t>(Free(slots_[n])));
                                            for (int i = 0; i < 2 * count; ++i)
                                                out[i] = i < 4 ? bytes[i] : 0;
                                        },
                                        nullptr, nullptr});
    // The three buffer windows take values in different encodings; each value is decoded by its
    // window's type and re-encoded in the target's type when played.
    const struct {
        int address;
        DataType type;
    } buffers[] = {{kOutBufferU16 + n, DataType::kUint16},
                   {kOutBufferU32 + 2 * n, DataType::kUint32},
                   {kOutBufferF32 + 2 * n, DataType::kFloat32}};
    for (const auto& b : buffers) {
        const int address = b.address;
        const DataType type = b.type;
        device_.AttachWindow(
            address,
            RegisterWindow{[](int count, uint8_t* out) { std::fill(out, out + 2 * count, 0); },
                           [this, n, type](int count, const uint8_t* data) {
                               WriteBuffer(n, type, count, data);
                           },
                           [this, n, address, type](bool write, int count, const uint8_t*) {
                               return write ? CheckBuffer(n, address, type, count) : std::nullopt;
                           }});
    }
}

std::optional<FrameError> StreamOutBank::CheckEnable(int n, const uint8_t* data) {
    using namespace stream;
    const uint32_t value = GetU32(data);
    // Writing 0 always passes, since it disables; any value other than 0 or 1 is refused.
    if (value == 0) return std::nullopt;
    if (value != 1) return Refuse(kErrStreamOutConfig, kOutEnable + 2 * n);
    // The target must be a register that holds one number and that a host may write.
    const int target = static_cast<int>(device_.Word32(kOutTarget + 2 * n));
    const DataType type = device_.TypeAt(target);
    const bool number = type == DataType::kUint16 || type == DataType::kUint32 ||
                        type == DataType::kInt32 || type == DataType::kFloat32;
    if (!number || !device_.IsPlainWritable(target, RegistersPerValue(type)))
        return Refuse(kErrStreamOutConfig, kOutTarget + 2 * n);
    const uint32_t bytes = device_.Word32(kOutAllocate + 2 * n);
    // A FLOAT32 target needs at least 2 × 4 = 8 bytes and a UINT16 one 4, so the buffer always
    // holds two values.
    if (bytes > kMaxBufferBytes || bytes < 2 * BytesPerValue(type))
        return Refuse(kErrStreamOutConfig, kOutAllocate + 2 * n);
    return std::nullopt;
}

void StreamOutBank::Enable(int n, const uint8_t* data) {
    using namespace stream;
    Slot& slot = slots_[n];
    // Any enable write, 0 or 1, first resets the slot, discarding pending values, the loop and the
    // counters.
    slot = Slot();
    if (GetU32(data) != 1) return;
    slot.enabled = true;
    slot.target = static_cast<int>(device_.Word32(kOutTarget + 2 * n));
    slot.targetType = device_.TypeAt(slot.target);
    // Capacity in values: 1000 bytes give 250 values for a 4-byte target and 500 for a UINT16 one.
    slot.capacity = device_.Word32(kOutAllocate + 2 * n) / BytesPerValue(slot.targetType);
}

void StreamOutBank::SetLoop(int n) {
    Slot& slot = slots_[n];
    // Fewer values written than the loop asks for: the loop is what there is (a later
    // set-loop, once the rest is written, completes it).
    const size_t wanted = device_.Word32(stream::kOutLoopValues + 2 * n);
    // A wanted count of 0 empties the loop; loopAt restarts at the loop's first value.
    const size_t size = std::min(wanted, slot.recent.size());
    slot.loop.assign(slot.recent.end() - static_cast<long>(size), slot.recent.end());
    slot.loopAt = 0;
}

size_t StreamOutBank::Free(const Slot& slot) const {
    if (!slot.enabled) return 0;
    // The loop occupies room while it exists, so the larger of the two counts is used, not their
    // sum: capacity 250 with 10 pending and a 100-value loop leaves 150 free.
    const size_t used = std::max(slot.pending.size(), slot.loop.size());
    return used >= slot.capacity ? 0 : slot.capacity - used;
}

std::optional<FrameError> StreamOutBank::CheckBuffer(int n, int address, DataType type, int count) {
    const Slot& slot = slots_[n];
    if (!slot.enabled) return Refuse(kErrStreamOutConfig, address);
    const int step = RegistersPerValue(type);
    // A write must cover whole values; where a value takes two registers, a write of 3 registers
    // is refused.
    if (count % step != 0) return Refuse(kErrMalformed, address);
    catchUp_();
    // Room is judged after catching up. A write that does not fit is refused whole rather than
    // truncated.
    if (static_cast<size_t>(count / step) > Free(slot)) return Refuse(kErrStreamOutFull, address);
    return std::nullopt;
}

void StreamOutBank::WriteBuffer(int n, DataType type, int count, const uint8_t* data) {
    Slot& slot = slots_[n];
    const int step = RegistersPerValue(type);
    for (int i = 0; i + step <= count; i += step) {
        const double value = DecodeValue(data + 2 * i, type);
        slot.pending.push_back(value);
        slot.recent.push_back(value);
        // recent keeps only the last capacity values, so a loop never exceeds the buffer.
        if (slot.recent.size() > slot.capacity) slot.recent.pop_front();
    }
}

void StreamOutBank::Play(int n) {
    if (n < 0 || n >= stream::kStreamOuts) return;
    Slot& slot = slots_[n];
    if (!slot.enabled) return;
    double value;
    if (!slot.pending.empty()) {
        value = slot.pending.front();
        slot.pending.pop_front();
    } else if (!slot.loop.empty()) {
        value = slot.loop[slot.loopAt];
        slot.loopAt = (slot.loopAt + 1) % slot.loop.size();
    } else {
        // Only the first underflow records how many values had been played; later ones just count,
        // and the target keeps whatever it last received.
        if (slot.underflows++ == 0) slot.firstUnderflowAfter = slot.played;
        return;
    }
    // Through the device's write path, so that registers tied to the target follow it.
    const std::vector<uint8_t> bytes = EncodeValue(value, slot.targetType);
    device_.Write(slot.target, static_cast<int>(bytes.size() / 2), bytes.data());
    ++slot.played;
}

StreamOutBank::Status StreamOutBank::Snapshot(int n) {
    // A lock_guard on a std::mutex, so this must not be called while the device's mutex is already
    // held, as it is in Play and the register callbacks.
    std::lock_guard<std::mutex> lock(device_.Mutex());
    const Slot& slot = slots_[n];
    return Status{slot.enabled,     slot.target, slot.pending.size(),
                  slot.loop.size(), slot.played, slot.underflows, slot.firstUnderflowAfter};
}

std::string StreamOutBank::Describe(int n) {
    const Status s = Snapshot(n);
    std::ostringstream out;
    out << "enabled " << (s.enabled ? 1 : 0) << " target " << s.target << " buffered " << s.buffered
        << " loop " << s.loop << " played " << s.played << " underflows " << s.underflows;
    if (s.underflows > 0) out << " first-underflow-after " << s.firstUnderflowAfter;
    return out.str();
}

}  // namespace zrnsim
