/*
 * Simulates the device's 16-bit register space: each address has a stored word, covered and
 * read-only flags, and possibly an analog input, a window or write hooks. The constructor fills it
 * from the register map, then the fixed built-in registers and inputs, links digital lines to
 * their group registers, and finally applies configured signals and values. Protocol requests pass
 * CheckRead or CheckWrite before Read or Write: windows take whole requests, analog registers
 * refresh from their signal on read, and hooks run after plain writes. Resolve turns names or
 * numeric addresses into registers for SetValue, GetValue and SetSignal, which take the mutex
 * themselves.
 */
#include "SimDevice.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "Bytes.h"
#include "ConfigError.h"
#include "DeviceErrors.h"
#include "StreamEngine.h"
#include "ValueCodec.h"

namespace zrnsim {

namespace {

// Size of the whole address space; regs_, flags_ and analogAt_ each hold one slot per address.
constexpr int kAddresses = 65536;
// When a buffer is full, a write drops its oldest word to make room.
constexpr size_t kBufferCapacity = 32768;  // registers a buffer register holds at most

// Analog inputs every model has even when the register map names none.
int BuiltinAnalogInputs(int type) {
    switch (type) {
        case 4:
            return 16;
        case 8:
            return 8;
        default:
            return 15;  // K7: AIN0-AIN14, AIN14 being the temperature sensor
    }
}

// Names the simulator answers for even when the register map lacks them.
const RegisterMap& BuiltinNames() {
    // Built once, on first use; Resolve and TypeAt consult it only after the loaded register map.
    static const RegisterMap map = [] {
        RegisterMap m;
        const struct {
            const char* name;
            int address;
            DataType type;
        } rows[] = {
            {"PRODUCT_ID", kAddrProductId, DataType::kUint16},
            {"CONNECTION_TYPE", kAddrConnectionType, DataType::kUint32},
            {"PACKET_SIZE_USB", kAddrPacketUsb, DataType::kUint16},
            {"PACKET_SIZE_ETHERNET", kAddrPacketEthernet, DataType::kUint16},
            {"PACKET_SIZE_WIFI", kAddrPacketWifi, DataType::kUint16},
            {"SERIAL_NUMBER", kAddrSerial, DataType::kUint32},
            {"FIRMWARE_VERSION", kAddrFirmware, DataType::kFloat32},
            {"HARDWARE_INSTALLED", kAddrHardwareInstalled, DataType::kUint32},
            {"DEVICE_NAME_DEFAULT", kAddrName, DataType::kString},
            {"FLASH_POINTER", kAddrFlashPointer, DataType::kUint32},
            {"AIN#(0:999)", 0, DataType::kFloat32},
            {"AIN#(0:999)_RANGE", kAddrRangeBase, DataType::kFloat32},
            {"ERROR_RECORD#(0:39)", kAddrErrorRecords, DataType::kUint16},
        };
        for (const auto& row : rows) {
            RegisterEntry entry;
            entry.name = row.name;
            entry.address = row.address;
            entry.type = row.type;
            m.Add(entry);
        }
        return m;
    }();
    return map;
}

std::string FormatNumber(double value) {
    std::ostringstream out;
    // Nine significant digits are enough for a float32 value to read back unchanged.
    out.precision(9);
    out << value;
    return out.str();
}

}  // namespace

SimDevice::SimDevice(const DeviceConfig& config, const RegisterMap& map)
    : config_(config),
      map_(map),
      packetLimit_(config.PacketLimit()),
      regs_(kAddresses, 0),
      flags_(kAddresses, 0),
      analogAt_(kAddresses, -1),
      flash_(config.type, config.serial, config.calibration),
      start_(std::chrono::steady_clock::now()) {
    // Map registers load first, so their range defaults are in place before AddAnalogInput would
    // store its own; configured signals and values are applied last so they override every
    // default.
    LoadMapRegisters();
    LoadBuiltins();
    LinkDigitalIo();
    for (const auto& fault : config.faults) faults_.Add(fault);
    stream_ = std::make_unique<StreamEngine>(*this);
    for (const auto& fault : config.streamFaults) stream_->AddFault(fault);
    ApplyInitialValues();
}

SimDevice::~SimDevice() = default;

std::vector<uint8_t> SimDevice::EncodeValueBytes(double value, DataType type) {
    return EncodeValue(value, type);
}

void SimDevice::AttachWindow(int address, RegisterWindow window) {
    // A window replaces any buffer at the address and takes over every request that starts there.
    windows_[address] = std::move(window);
    buffers_.erase(address);
    Cover(address, 1, false);
}

std::optional<SimDevice::AnalogSource> SimDevice::AnalogSourceAt(int address) const {
    // Both registers of an input map to its index, but only the first yields a source.
    if (address < 0 || address >= kAddresses || analogAt_[address] < 0) return std::nullopt;
    const AnalogInput& input = analog_[analogAt_[address]];
    if (input.address != address) return std::nullopt;  // the second register of an input
    return AnalogSource{input.signal.Shape(), input.loopbackAddress, input.loopbackType};
}

double SimDevice::OutputValue(int address, DataType type) const {
    uint8_t bytes[8] = {};
    // At most four registers (8 bytes) are decoded, and addresses wrap at the end of the space.
    for (int i = 0; i < RegistersPerValue(type) && i < 4; ++i)
        PutU16(bytes + 2 * i, regs_[(address + i) % kAddresses]);
    return DecodeValue(bytes, type);
}

bool SimDevice::IsPlainWritable(int address, int registers) const {
    if (address < 0 || address + registers > kAddresses) return false;
    // Rejects any range overlapping the stream registers, then any register that is uncovered,
    // read-only, part of an analog input, or a window.
    if (address + registers > kAddrStreamFirst && address <= kAddrStreamLast) return false;
    for (int a = address; a < address + registers; ++a)
        if (!(flags_[a] & kCovered) || (flags_[a] & kReadOnly) || analogAt_[a] >= 0 ||
            windows_.count(a) != 0)
            return false;
    return true;
}

// Example: with DAC#(0:1) as FLOAT32 at address A, A and A+2 give FLOAT32 while A+1 matches no
// element; an address no entry claims reads as UINT16.
DataType SimDevice::TypeAt(int address) const {
    // Any element of a ranged register: DAC1 is the second value of DAC#(0:1).
    for (const auto* map : {&map_, &BuiltinNames()})
        for (const auto& e : map->Entries())
            if (e.ExistsOn(config_.type) && address >= e.address &&
                address < e.address + e.SpanRegisters() &&
                (address - e.address) % RegistersPerValue(e.type) == 0)
                return e.type;
    return DataType::kUint16;
}

void SimDevice::Cover(int address, int registers, bool readOnly) {
    // Clipped to the address space; flags are only ever added, so a read-only register never
    // becomes writable again.
    int end = std::min(kAddresses, address + registers);
    for (int a = std::max(0, address); a < end; ++a) {
        flags_[a] |= kCovered;
        if (readOnly) flags_[a] |= kReadOnly;
    }
}

void SimDevice::Store(int address, const std::vector<uint8_t>& bytes) {
    // An odd trailing byte is ignored, and bytes past the last address are dropped.
    for (size_t i = 0; i + 1 < bytes.size() && address + i / 2 < kAddresses; i += 2)
        regs_[address + i / 2] = GetU16(&bytes[i]);
}

void SimDevice::LoadMapRegisters() {
    for (const auto& entry : map_.Entries()) {
        // Entries absent on this model or outside the address space are skipped.
        if (!entry.ExistsOn(config_.type) || entry.address < 0 || entry.address >= kAddresses)
            continue;
        const int step = RegistersPerValue(entry.type);
        if (entry.isBuffer) {
            // Each element of a buffer entry becomes its own buffer at its own address.
            for (int i = 0; i < entry.Elements() && entry.address + i * step < kAddresses; ++i)
                AddBuffer(entry.address + i * step);
            continue;
        }
        // Every FLOAT32 register below 1000 is an analog input, as the stream code classifies
        // them (voltages, temperatures, differential pairs).
        if (entry.type == DataType::kFloat32 && entry.address < 1000) {
            for (int i = 0; i < entry.Elements() && entry.address + 2 * i < 1000; ++i)
                AddAnalogInput(entry.address + 2 * i);
            continue;
        }
        Cover(entry.address, entry.SpanRegisters(), false);
        auto value = entry.DefaultFor(config_.type);
        // Elements without a default stay zero, and string defaults are never stored here.
        if (!value || entry.type == DataType::kString) continue;
        // Every element gets the same default, stored only when it fits before the end of the
        // space.
        for (int i = 0; i < entry.Elements() && entry.address + (i + 1) * step <= kAddresses; ++i)
            Store(entry.address + i * step, EncodeValue(*value, entry.type));
    }
}

void SimDevice::AddBuffer(int at) {
    // operator[] creates the empty queue now, so GetValue reports a buffer even before any write.
    buffers_[at];  // exists from the start, so that it reads as a buffer
    windows_[at] = RegisterWindow{[this, at](int count, uint8_t* out) {
                                      auto& fifo = buffers_[at];
                                      for (int i = 0; i < count; ++i) {
                                          // Reading an empty buffer yields zeros rather than an
                                          // error.
                                          uint16_t v = fifo.empty() ? 0 : fifo.front();
                                          if (!fifo.empty()) fifo.pop_front();
                                          PutU16(out + 2 * i, v);
                                      }
                                  },
                                  [this, at](int count, const uint8_t* data) {
                                      auto& fifo = buffers_[at];
                                      for (int i = 0; i < count; ++i) {
                                          if (fifo.size() >= kBufferCapacity) fifo.pop_front();
                                          fifo.push_back(GetU16(data + 2 * i));
                                      }
                                  },
                                  nullptr};
    Cover(at, 1, false);
}

void SimDevice::LoadBuiltins() {
    const auto& c = config_;
    // Identity registers are read-only; the product ID holds the model type.
    Cover(kAddrProductId, 1, true);
    Store(kAddrProductId, EncodeValue(c.type, DataType::kUint16));
    Cover(kAddrConnectionType, 2, true);
    Store(kAddrConnectionType, EncodeValue(static_cast<int>(c.link), DataType::kUint32));
    const std::pair<int, int> packets[] = {{kAddrPacketUsb, c.packetUsb},
                                           {kAddrPacketEthernet, c.packetEthernet},
                                           {kAddrPacketWifi, c.packetWifi}};
    for (const auto& [address, bytes] : packets) {
        Cover(address, 1, true);
        Store(address, EncodeValue(bytes, DataType::kUint16));
    }
    Cover(kAddrSerial, 2, true);
    Store(kAddrSerial, EncodeValue(c.serial, DataType::kUint32));
    Cover(kAddrFirmware, 2, true);
    Store(kAddrFirmware, EncodeValue(c.firmware, DataType::kFloat32));
    Cover(kAddrHardwareInstalled, 2, true);
    // Reports 1 only on a type 7 configured for high resolution, otherwise 0.
    bool hires = c.type == 7 && c.highResolution;
    Store(kAddrHardwareInstalled, EncodeValue(hires ? 1 : 0, DataType::kUint32));
    Cover(kAddrName, RegistersPerValue(DataType::kString), false);
    Store(kAddrName, EncodeString(c.name));
    // Four registers per error slot, matching the layout RecordError writes.
    Cover(kAddrErrorRecords, 4 * kErrorSlots, true);
    Cover(kAddrStreamFirst, kAddrStreamLast - kAddrStreamFirst + 1, false);
    Cover(kAddrFlashPointer, 2, false);
    Cover(kAddrFlashData, 1, false);
    // The flash data window has no write function, so CheckWrite answers writes to it as
    // read-only; each read continues from the flash pointer.
    windows_[kAddrFlashData] = RegisterWindow{
        [this](int count, uint8_t* out) { ReadFlash(count, out); }, nullptr, nullptr};
    // Built-in input n sits at address 2n; inputs the map already created are left as they are.
    for (int i = 0; i < BuiltinAnalogInputs(c.type); ++i) AddAnalogInput(2 * i);
}

void SimDevice::AddAnalogInput(int address) {
    // analogAt_ is set on both registers of an input, so a repeated call for the same address does
    // nothing.
    if (analogAt_[address] >= 0) return;
    int index = static_cast<int>(analog_.size());
    SignalShape shape;
    if (config_.type == 7 && address == 28) shape.offset = 1.809;  // AIN14, sensor at ~25 °C
    analog_.push_back(AnalogInput{address, SignalModel(shape)});
    analogAt_[address] = analogAt_[address + 1] = index;
    Cover(address, 2, true);
    const int range = kAddrRangeBase + address;
    // A covered range register already got its value from the map, so the model default (11.0 on
    // type 8, 10.0 otherwise) is stored only when nothing else set it.
    if (flags_[range] & kCovered) return;  // the register map already gave it a default
    Cover(range, 2, false);
    Store(range, EncodeValue(config_.type == 8 ? 11.0 : 10.0, DataType::kFloat32));
}

void SimDevice::BindLoopback(AnalogInput& input) {
    const SignalShape& shape = input.signal.Shape();
    if (shape.kind != SignalShape::Kind::kLoopback) return;
    // Throws ConfigError when the named source does not resolve; resolution happens once here, not
    // on each sample.
    auto source = Resolve(shape.source);
    if (!source) throw ConfigError("loopback source " + shape.source + " is not a register");
    input.loopbackAddress = source->address;
    input.loopbackType = source->type;
}

void SimDevice::LinkDigitalIo() {
    // Lines DIOn and the registers that group them: DIO_STATE (every line from 0),
    // DIO_PORTp_STATE (8 lines from 8p) and DIO_WORDw (16 lines from 16w), kept in step.
    for (int n = 0; n < 32; ++n) {
        auto line = map_.Lookup("DIO" + std::to_string(n), config_.type);
        // A line counts only when its register is a non-buffer UINT16; otherwise its slot is -1,
        // so indices stay equal to line numbers.
        bool usable = line && line->type == DataType::kUint16 && !line->isBuffer;
        digital_.lines.push_back(usable ? line->address : -1);
    }
    auto addGroup = [&](const std::string& name, int first, int width) {
        auto reg = map_.Lookup(name, config_.type);
        if (reg && (reg->type == DataType::kUint16 || reg->type == DataType::kUint32))
            digital_.groups.push_back({reg->address, reg->type, first, width});
    };
    addGroup("DIO_STATE", 0, 32);
    for (int p = 0; p < 4; ++p) addGroup("DIO_PORT" + std::to_string(p) + "_STATE", 8 * p, 8);
    for (int w = 0; w < 2; ++w) addGroup("DIO_WORD" + std::to_string(w), 16 * w, 16);
    // With no group register, the lines get no hooks and stay independent registers.
    if (digital_.groups.empty()) return;
    for (int n = 0; n < 32; ++n) {
        int at = digital_.lines[n];
        if (at < 0) continue;
        OnWrite(at, [n, at](SimDevice& d) {
            uint32_t bit = 1u << n;
            // Any non-zero word sets the line; SpreadDigital then rewrites every line and group so
            // all views agree.
            d.digital_.state = d.regs_[at] ? (d.digital_.state | bit) : (d.digital_.state & ~bit);
            d.SpreadDigital();
        });
    }
    for (const auto& group : digital_.groups) {
        auto take = [group](SimDevice& d) {
            uint32_t value = RegistersPerValue(group.type) == 2 ? d.Reg32(group.address)
                                                                : d.regs_[group.address];
            uint32_t mask = group.width == 32 ? ~0u : ((1u << group.width) - 1) << group.first;
            d.digital_.state = (d.digital_.state & ~mask) | ((value << group.first) & mask);
            d.SpreadDigital();
        };
        // Hooks go on each register of a 32-bit group, so writing either half re-reads the full
        // value.
        for (int r = 0; r < RegistersPerValue(group.type); ++r) OnWrite(group.address + r, take);
    }
}

void SimDevice::SpreadDigital() {
    // Lines read back as 0 or 1, whatever was written.
    for (size_t n = 0; n < digital_.lines.size(); ++n)
        if (digital_.lines[n] >= 0) regs_[digital_.lines[n]] = (digital_.state >> n) & 1u;
    for (const auto& group : digital_.groups) {
        uint32_t value = group.width == 32
                             ? digital_.state
                             : (digital_.state >> group.first) & ((1u << group.width) - 1);
        Store(group.address, EncodeValue(value, group.type));
    }
}

void SimDevice::ApplyInitialValues() {
    // Register values come after signals, so a value given for an analog input replaces its
    // configured signal with a constant.
    for (const auto& [input, shape] : config_.signals) SetSignal(input, shape);
    for (const auto& [target, value] : config_.registers) SetValue(target, value);
}

void SimDevice::OnWrite(int address, std::function<void(SimDevice&)> hook) {
    writeHooks_[address].push_back(std::move(hook));
}

double SimDevice::Seconds() const {
    // Signal time on register reads is wall time since construction, unlike stream sampling, which
    // uses the scan number.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void SimDevice::RefreshAnalog(AnalogInput& input) {
    float range = BitsFloat(Reg32(kAddrRangeBase + input.address));
    // A counter reads as a fixed value: CounterValue's result for its start code at the current
    // range.
    if (input.signal.Shape().kind == SignalShape::Kind::kCounter) {  // its start code, converted
        Store(input.address,
              EncodeValue(stream_->CounterValue(input.address, range, input.signal.Shape()),
                          DataType::kFloat32));
        return;
    }
    double loop = 0.0;
    // The loopback output is read at the moment of the read.
    if (input.loopbackAddress >= 0) loop = OutputValue(input.loopbackAddress, input.loopbackType);
    double volts = input.signal.Sample(Seconds(), loop);
    // Single-ended voltage inputs (below 600) saturate at their range; temperatures do not.
    if (input.address < 600 && range > 0)
        volts = std::clamp(volts, -static_cast<double>(range), double(range));
    Store(input.address, EncodeValue(volts, DataType::kFloat32));
}

void SimDevice::ReadFlash(int count, uint8_t* out) {
    // Each read continues where the last one ended.
    uint32_t pointer = Reg32(kAddrFlashPointer);
    // Example: with the pointer at 0, a read of 4 registers copies 8 bytes and leaves the pointer
    // at 8.
    flash_.Read(pointer, out, 2 * static_cast<size_t>(count));
    Store(kAddrFlashPointer, EncodeValue(pointer + 2.0 * count, DataType::kUint32));
}

int SimDevice::PacketLimitVia(Transport via) const {
    // USB uses the live packet-size register, so a written value takes effect at once; other
    // transports use PacketLimit().
    return via == Transport::kUsb ? regs_[kAddrPacketUsb] : PacketLimit();
}

std::optional<FrameError> SimDevice::CheckRead(int address, int count, Transport via) {
    // Configured faults are checked first, so they take precedence over every other read check.
    if (auto fault = faults_.DeviceErrorFor(address, count, via))
        return FrameError{fault->exception, fault->value, fault->address};
    auto window = windows_.find(address);
    // A window decides for itself and accepts when it has no check function.
    if (window != windows_.end())
        return window->second.check ? window->second.check(false, count, nullptr) : std::nullopt;
    // A request past the end fails at its first address; otherwise the error names the first
    // uncovered register.
    if (address + count > kAddresses)
        return FrameError{kExcIllegalAddress, kErrInvalidAddress, address};
    for (int a = address; a < address + count; ++a)
        if (!(flags_[a] & kCovered)) return FrameError{kExcIllegalAddress, kErrInvalidAddress, a};
    return std::nullopt;
}

std::optional<FrameError> SimDevice::CheckWrite(int address, int count, Transport via,
                                                const uint8_t* data) {
    auto window = windows_.find(address);
    if (window != windows_.end()) {
        // A window without a write function refuses with a read-only error before faults are
        // consulted.
        if (!window->second.write) return FrameError{kExcIllegalValue, kErrReadOnly, address};
        if (auto fault = faults_.DeviceErrorFor(address, count, via))
            return FrameError{fault->exception, fault->value, fault->address};
        return window->second.check ? window->second.check(true, count, data) : std::nullopt;
    }
    // Written registers must first pass every read check, then be writable one by one.
    if (auto error = CheckRead(address, count, via)) return error;
    for (int a = address; a < address + count; ++a)
        if (flags_[a] & kReadOnly) return FrameError{kExcIllegalValue, kErrReadOnly, a};
    return std::nullopt;
}

void SimDevice::Read(int address, int count, uint8_t* out) {
    // Expects CheckRead to have passed; nothing here checks bounds.
    auto window = windows_.find(address);
    if (window != windows_.end()) {
        window->second.read(count, out);
        return;
    }
    int last = -1;
    for (int a = address; a < address + count; ++a) {
        int index = analogAt_[a];
        // last tracks the current input, so both registers of an input come from one refresh.
        // Example: reading 0-3 refreshes AIN0 at address 0 and AIN1 at address 2, each once.
        if (index >= 0 && index != last) RefreshAnalog(analog_[index]);
        last = index;
        PutU16(out + 2 * (a - address), regs_[a]);
    }
}

void SimDevice::Write(int address, int count, const uint8_t* data) {
    auto window = windows_.find(address);
    if (window != windows_.end()) {
        window->second.write(count, data);
        return;
    }
    // All registers are stored before any hook runs, so a hook on the low half of a 32-bit group
    // already sees the new high half.
    for (int i = 0; i < count; ++i) regs_[address + i] = GetU16(data + 2 * i);
    for (int a = address; a < address + count; ++a) {
        auto hooks = writeHooks_.find(a);
        if (hooks == writeHooks_.end()) continue;
        for (auto& hook : hooks->second) hook(*this);
    }
}

int SimDevice::RecordError(const FrameError& error, uint16_t transactionId) {
    int slot = nextSlot_;
    // Slots are reused round-robin; once all kErrorSlots are filled, the oldest record is
    // overwritten.
    nextSlot_ = (nextSlot_ + 1) % kErrorSlots;
    int base = kAddrErrorRecords + 4 * slot;
    regs_[base] = static_cast<uint16_t>(error.deviceError);
    regs_[base + 1] = static_cast<uint16_t>(error.exception);
    regs_[base + 2] = static_cast<uint16_t>(error.address);
    regs_[base + 3] = transactionId;
    // Returns the slot index just written.
    return slot;
}

// Text starting with a digit is an address, optionally followed by a colon and a type name;
// anything else is a register name.
std::optional<ResolvedRegister> SimDevice::Resolve(const std::string& target) const {
    // "ADDRESS" or "ADDRESS:TYPE", else a register name.
    if (!target.empty() && std::isdigit(static_cast<unsigned char>(target[0]))) {
        size_t colon = target.find(':');
        const std::string number = target.substr(0, colon);
        char* end = nullptr;
        long address = std::strtol(number.c_str(), &end, 10);
        // Trailing characters or an address outside the space make the target unknown.
        if (*end != '\0' || address < 0 || address >= kAddresses) return std::nullopt;
        ResolvedRegister reg{static_cast<int>(address), DataType::kUint16, false};
        if (colon != std::string::npos) {
            auto type = DataTypeFromName(target.substr(colon + 1));
            if (!type) return std::nullopt;
            reg.type = *type;
            return reg;
        }
        // Without an explicit type, an entry starting exactly at that address supplies it, the map
        // before the built-ins; otherwise UINT16.
        for (const auto* map : {&map_, &BuiltinNames()})
            for (const auto& e : map->Entries())
                if (e.address == address && e.ExistsOn(config_.type)) {
                    reg.type = e.type;
                    return reg;
                }
        return reg;
    }
    // Names are looked up in the loaded map first, so it can override a built-in name.
    if (auto reg = map_.Lookup(target, config_.type)) return reg;
    return BuiltinNames().Lookup(target, config_.type);
}

void SimDevice::SetValue(const std::string& target, const std::string& value) {
    auto reg = Resolve(target);
    if (!reg) throw ConfigError("unknown register " + target);
    double number = 0.0;
    // Numbers are parsed before the lock is taken; strings are stored as given.
    if (reg->type != DataType::kString) {
        char* end = nullptr;
        number = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0') throw ConfigError("'" + value + "' is not a number");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The input gets a fresh constant model, dropping any loopback binding and noise state.
    if (analogAt_[reg->address] >= 0) {  // an analog input: becomes a constant signal
        SignalShape shape;
        shape.offset = number;
        analog_[analogAt_[reg->address]] =
            AnalogInput{analog_[analogAt_[reg->address]].address, SignalModel(shape)};
        return;
    }
    std::vector<uint8_t> bytes =
        reg->type == DataType::kString ? EncodeString(value) : EncodeValue(number, reg->type);
    auto window = windows_.find(reg->address);
    // Windows that accept writes take the value through their own check and write; the rest fall
    // through to plain storage.
    if (window != windows_.end() && window->second.write) {
        const int count = static_cast<int>(bytes.size() / 2);
        if (window->second.check)
            if (auto error = window->second.check(true, count, bytes.data()))
                throw ConfigError("the device refuses the write: device error " +
                                  std::to_string(error->deviceError));
        window->second.write(count, bytes.data());
        return;
    }
    Store(reg->address, bytes);
    // Re-reads the active link's packet-size register, so a configured packet size updates the
    // cached limit.
    int active = config_.link == Link::kUsb    ? kAddrPacketUsb
                 : config_.link == Link::kWifi ? kAddrPacketWifi
                                               : kAddrPacketEthernet;
    packetLimit_ = regs_[active];
}

std::string SimDevice::GetValue(const std::string& target) {
    auto reg = Resolve(target);
    if (!reg) throw ConfigError("unknown register " + target);
    std::lock_guard<std::mutex> lock(mutex_);
    int registers = RegistersPerValue(reg->type);
    std::vector<uint8_t> bytes(2 * registers);
    // A buffer reports its length without being drained.
    if (buffers_.count(reg->address))
        return "buffer " + std::to_string(buffers_[reg->address].size());
    if (reg->address + registers > kAddresses) throw ConfigError("register past the end");
    // Goes through Read, so windows act and analog inputs refresh; reading flash data moves the
    // flash pointer.
    Read(reg->address, registers, bytes.data());
    if (reg->type == DataType::kString) return DecodeString(bytes.data(), bytes.size());
    return FormatNumber(DecodeValue(bytes.data(), reg->type));
}

void SimDevice::SetSignal(const std::string& input, const SignalShape& shape) {
    auto reg = Resolve(input);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reg || analogAt_[reg->address] < 0)
        throw ConfigError(input + " is not an analog input of this device");
    AnalogInput& target = analog_[analogAt_[reg->address]];
    // Built and bound on a copy, so a loopback error leaves the existing input unchanged.
    AnalogInput updated{target.address, SignalModel(shape)};
    BindLoopback(updated);
    target = updated;
}

void SimDevice::SetCalibration(CalibrationMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rebuilds the flash contents for the new mode; the flash pointer register is left as it was.
    flash_ = CalibrationFlash(config_.type, config_.serial, mode);
}

}  // namespace zrnsim
