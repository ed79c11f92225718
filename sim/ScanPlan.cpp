/*
 * Turns a scan list into a fixed sequence of entries once, then replays that sequence for every
 * scan. Build classifies each address in list order and totals the data words. For each scanned
 * analog input it copies the range register and signal model, so sampling needs no further
 * lookups. Scan walks the entries in order, writing their data words and calling the player for
 * stream-out entries. Counter signals skip volts and produce raw codes through CounterCode: 16-bit
 * codes for single inputs and 24-bit codes inside the K8 block.
 */
#include "ScanPlan.h"

#include <algorithm>

#include "Bytes.h"
#include "DeviceErrors.h"
#include "SimDevice.h"
#include "StreamRegisters.h"

namespace zrnsim {

namespace {

constexpr int kK8Inputs = 8;
constexpr int kK8BlockWords = 12;
constexpr int64_t kCodes16 = 0xFFFF;  // a counter wraps below the dummy marker
constexpr int64_t kCodes24 = 0xFFFFFF;

// Reduces k first so the product stays small, then wraps into 0..modulus-1 and lifts negative
// remainders, since C++ % keeps the dividend's sign. Example: start 65534, step 1, k 1 gives 65535
// % 65535 = 0, so 0xFFFF never appears; start 0, step -1, k 1 gives -1, lifted to 65534.
int64_t CounterCode(const SignalShape& shape, uint64_t k, int64_t modulus) {
    int64_t code = (static_cast<int64_t>(shape.start) +
                    static_cast<int64_t>(shape.step) * static_cast<int64_t>(k % modulus)) %
                   modulus;
    return code < 0 ? code + modulus : code;
}

bool IsCounter(const SignalShape& shape) {
    return shape.kind == SignalShape::Kind::kCounter;
}

}  // namespace

std::optional<ScanPlan> ScanPlan::Build(const SimDevice& device, const std::vector<int>& list,
                                        int* badIndex) {
    ScanPlan plan;
    const bool k8 = device.Type() == 8;
    bool blockPlaced = false;
    // Snapshots the range register and a fresh copy of the input's signal model; yields nothing
    // for any address that is not the first register of an analog input.
    auto sourceOf = [&](int address) -> std::optional<Source> {
        auto analog = device.AnalogSourceAt(address);
        if (!analog) return std::nullopt;
        float range = BitsFloat(device.Word32(kAddrRangeBase + address));
        return Source{address, range, SignalModel(analog->shape), analog->loopbackAddress,
                      analog->loopbackType};
    };
    for (size_t index = 0; index < list.size(); ++index) {
        // badIndex is set before each entry is checked, so any early return leaves it at the
        // rejected entry; only full success resets it to -1.
        const int address = list[index];
        *badIndex = static_cast<int>(index);
        // Stream-out entries store their slot number and add no data words.
        if (address >= stream::kOutPlay && address < stream::kOutPlay + stream::kStreamOuts) {
            plan.entries_.push_back({Kind::kPlay, address - stream::kOutPlay, -1});
            plan.playsStreamOuts_ = true;
            continue;
        }
        const std::pair<int, Kind> clocks[] = {{stream::kClockLow, Kind::kClockLow},
                                               {stream::kClockHigh, Kind::kClockHigh},
                                               {stream::kScanCounter, Kind::kScanCounter}};
        auto clock = std::find_if(std::begin(clocks), std::end(clocks),
                                  [&](const auto& c) { return c.first == address; });
        if (clock != std::end(clocks)) {
            plan.entries_.push_back({clock->second, address, -1});
            plan.words_ += 1;
            continue;
        }
        // Only addresses that are neither play nor clock entries get here; the stream's own
        // registers cannot be sampled.
        if (address < 0 || address > 0xFFFF) return std::nullopt;
        if (address >= kAddrStreamFirst && address <= kAddrStreamLast) return std::nullopt;
        // Odd addresses below 1000 get no source, because AnalogSourceAt refuses the second
        // register of an input, and are rejected below.
        if (auto source = sourceOf(address)) {
            // The block's eight sources are fetched at addresses 0, 2, ..., 14 when the first K8
            // input below 600 appears, and the block stands at that place in the list. Later K8
            // inputs add neither entries nor words. Inputs at 600 and above are scanned singly.
            if (k8 && address < 600) {
                // The K8 delivers AIN0-AIN7 as one block; it has no other inputs below 600.
                if (address >= 2 * kK8Inputs) return std::nullopt;
                if (!blockPlaced) {
                    for (int i = 0; i < kK8Inputs; ++i) {
                        auto input = sourceOf(2 * i);
                        if (!input) return std::nullopt;
                        plan.k8Inputs_.push_back(*input);
                    }
                    plan.entries_.push_back({Kind::kK8Block, 0, -1});
                    plan.words_ += kK8BlockWords;
                    blockPlaced = true;
                }
                continue;
            }
            // The index is taken before the push, so it points at the element pushed next.
            plan.entries_.push_back(
                {Kind::kAnalog, address, static_cast<int>(plan.sources_.size())});
            plan.sources_.push_back(*source);
            plan.words_ += 1;
            continue;
        }
        // The second register of an analog input, buffers and other windows cannot be scanned.
        if (address < 1000 || !device.IsCovered(address) || device.IsWindow(address))
            return std::nullopt;
        // Only covered, non-window registers from 1000 up get here, each giving one word.
        plan.entries_.push_back({Kind::kRegister, address, -1});
        plan.words_ += 1;
    }
    *badIndex = -1;
    return plan;
}

double ScanPlan::Value(SimDevice& device, Source& source, double seconds) {
    double loop = source.loopbackAddress >= 0
                      ? device.OutputValue(source.loopbackAddress, source.loopbackType)
                      : 0.0;
    // The loopback output is read live at sampling time, so a scan sees whatever was last written
    // there.
    double value = source.model.Sample(seconds, loop);
    // Single-ended voltage inputs saturate at their range, as register reads do.
    if (source.address < 600 && source.range > 0)
        value = std::clamp(value, -static_cast<double>(source.range), double(source.range));
    return value;
}

void ScanPlan::K8Block(SimDevice& device, const AnalogCodec& codec, uint64_t k, double seconds,
                       uint16_t* out) {
    uint32_t codes[kK8Inputs];
    for (int i = 0; i < kK8Inputs; ++i) {
        Source& s = k8Inputs_[i];
        // Counters ignore time and device state: their code depends on k alone.
        codes[i] = IsCounter(s.model.Shape())
                       ? static_cast<uint32_t>(CounterCode(s.model.Shape(), k, kCodes24))
                       : codec.Code24(i, s.range, Value(device, s, seconds));
    }
    // Group g carries byte g (most significant first) of every input, bit-transposed: bit j of
    // wire byte i is bit 7 - i of input j's byte.
    uint8_t wire[3 * kK8Inputs] = {};
    // Example: if only input 0 has code 0x800000, its group-0 byte is 0x80; that bit 7 lands as
    // bit 0 of wire byte 0, making it 0x01, and the other 23 bytes stay 0.
    for (int g = 0; g < 3; ++g)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < kK8Inputs; ++j) {
                uint8_t byte = static_cast<uint8_t>(codes[j] >> (8 * (2 - g)));
                wire[8 * g + i] |= static_cast<uint8_t>(((byte >> (7 - i)) & 1u) << j);
            }
    // Packs the 24 wire bytes into the 12 output words in GetU16's byte order.
    for (int w = 0; w < kK8BlockWords; ++w) out[w] = GetU16(wire + 2 * w);
}

void ScanPlan::Scan(SimDevice& device, const AnalogCodec& codec, uint64_t k, uint32_t period,
                    uint16_t* out, StreamOutPlayer& player) {
    // Time comes from the scan number, not the wall clock, so the same k always samples the same
    // instant.
    const double seconds = static_cast<double>(k) * period / stream::kClockHz;
    // Example: k 3 with period 40000 gives 120000 ticks, 0x1D4C0: the low clock word is 0xD4C0 and
    // the high word is 1.
    const uint32_t ticks = static_cast<uint32_t>(k * period);  // wraps as a 32-bit counter
    // out advances once per data word, so the caller's buffer needs WordsPerScan() words; play
    // entries run at their place in the sequence, between samplings.
    for (const Entry& e : entries_) {
        switch (e.kind) {
            case Kind::kPlay:
                player.Play(e.address);
                break;
            case Kind::kAnalog: {
                Source& s = sources_[e.source];
                *out++ = IsCounter(s.model.Shape())
                             ? static_cast<uint16_t>(CounterCode(s.model.Shape(), k, kCodes16))
                             : codec.Code16(s.address, s.range, Value(device, s, seconds));
                break;
            }
            case Kind::kK8Block:
                K8Block(device, codec, k, seconds, out);
                out += kK8BlockWords;
                break;
            case Kind::kClockLow:
                *out++ = static_cast<uint16_t>(ticks);
                break;
            case Kind::kClockHigh:
                *out++ = static_cast<uint16_t>(ticks >> 16);
                break;
            // Only the low 16 bits are kept, so the count repeats every 65536 scans.
            case Kind::kScanCounter:
                *out++ = static_cast<uint16_t>(k);
                break;
            case Kind::kRegister:
                *out++ = device.Word(e.address);
                break;
        }
    }
}

}  // namespace zrnsim
