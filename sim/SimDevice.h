// One simulated K-series device: identity, the register memory typed by the register map,
// analog inputs with their signals, digital I/O, buffer registers, calibration flash, the
// error records and the faults it is told to show. Thread-safe: every request runs under the
// device's mutex, so the frames of one packet see and leave a consistent memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CalibrationFlash.h"
#include "DeviceConfig.h"
#include "FaultPlan.h"
#include "RegisterMap.h"
#include "SignalModel.h"

namespace zrnsim {

// Why a frame cannot be served: what goes into the error response and the error record.
struct FrameError {
    int exception;
    int deviceError;
    int address;
};

class StreamEngine;

// A register whose frames the device serves with functions instead of its memory: buffer
// registers, and the stream engine's registers. A frame starting at the address, of any count,
// goes to the window.
struct RegisterWindow {
    std::function<void(int count, uint8_t* out)> read;
    std::function<void(int count, const uint8_t* data)> write;  // empty: read-only
    // Optional: refuses a frame before any frame of its packet runs (data is null for reads).
    std::function<std::optional<FrameError>(bool write, int count, const uint8_t* data)> check;
};

class SimDevice {
  public:
    SimDevice(const DeviceConfig& config, const RegisterMap& map);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const DeviceConfig& Config() const { return config_; }
    int Type() const { return config_.type; }
    int PacketLimit() const { return packetLimit_.load(); }
    // The largest packet accepted over a front end: USB has its own limit whatever link the
    // device reports; the caller holds Mutex().
    int PacketLimitVia(Transport via) const;
    FaultPlan& Faults() { return faults_; }
    std::mutex& Mutex() { return mutex_; }
    std::atomic<uint64_t>& Requests() { return requests_; }

    // Frame checks and accesses; the caller holds Mutex().
    std::optional<FrameError> CheckRead(int address, int count, Transport via);
    std::optional<FrameError> CheckWrite(int address, int count, Transport via,
                                         const uint8_t* data = nullptr);
    void Read(int address, int count, uint8_t* out);
    void Write(int address, int count, const uint8_t* data);
    // Stores an error record in the next slot and returns the slot (0 to 9).
    int RecordError(const FrameError& error, uint16_t transactionId);

    // Control operations; they lock the mutex themselves. Throw ConfigError on bad input.
    void SetValue(const std::string& target, const std::string& value);
    std::string GetValue(const std::string& target);
    void SetSignal(const std::string& input, const SignalShape& shape);
    void SetCalibration(CalibrationMode mode);

    // Called after a write touches the address.
    void OnWrite(int address, std::function<void(SimDevice&)> hook);
    void AttachWindow(int address, RegisterWindow window);

    // The stream engine: stream-in, stream-out and command-response data.
    StreamEngine& Stream() { return *stream_; }

    // Memory access for the stream engine; the caller holds Mutex().
    struct AnalogSource {
        SignalShape shape;
        int loopbackAddress = -1;
        DataType loopbackType = DataType::kFloat32;
    };
    std::optional<AnalogSource> AnalogSourceAt(int address) const;
    uint16_t Word(int address) const { return regs_[address]; }
    uint32_t Word32(int address) const { return Reg32(address); }
    void StoreValue(int address, double value, DataType type) {
        Store(address, EncodeValueBytes(value, type));
    }
    bool IsCovered(int address) const { return (flags_[address] & kCovered) != 0; }
    bool IsWindow(int address) const { return windows_.count(address) != 0; }
    // Plain memory a host may write: covered, not read-only, no window, no analog input and
    // outside the stream block.
    bool IsPlainWritable(int address, int registers) const;
    // The value an output register holds now, as a loopback input reads it.
    double OutputValue(int address, DataType type) const;
    // The type the register map gives the register at the address (UINT16 when none).
    DataType TypeAt(int address) const;

  private:
    enum Flag : uint8_t { kCovered = 1, kReadOnly = 2 };
    struct AnalogInput {
        int address;
        SignalModel signal;
        int loopbackAddress = -1;
        DataType loopbackType = DataType::kFloat32;
    };

    void Cover(int address, int registers, bool readOnly);
    void Store(int address, const std::vector<uint8_t>& bytes);
    void LoadMapRegisters();
    void LoadBuiltins();
    void AddAnalogInput(int address);
    void AddBuffer(int address);
    void LinkDigitalIo();
    void SpreadDigital();
    void ApplyInitialValues();
    void RefreshAnalog(AnalogInput& input);
    void ReadFlash(int count, uint8_t* out);
    uint32_t Reg32(int address) const {
        return (static_cast<uint32_t>(regs_[address]) << 16) | regs_[address + 1];
    }
    double Seconds() const;
    std::optional<ResolvedRegister> Resolve(const std::string& target) const;
    static std::vector<uint8_t> EncodeValueBytes(double value, DataType type);
    void BindLoopback(AnalogInput& input);

    DeviceConfig config_;
    const RegisterMap& map_;
    std::atomic<int> packetLimit_;
    std::mutex mutex_;
    std::vector<uint16_t> regs_;
    std::vector<uint8_t> flags_;
    std::vector<int32_t> analogAt_;  // per address: index into analog_, or -1
    std::vector<AnalogInput> analog_;
    struct DigitalGroup {
        int address;
        DataType type;
        int first;  // first line of the group
        int width;  // lines in the group
    };
    struct Digital {
        uint32_t state = 0;      // one bit per line
        std::vector<int> lines;  // register address of line n, or -1
        std::vector<DigitalGroup> groups;
    } digital_;
    std::unordered_map<int, RegisterWindow> windows_;
    std::unordered_map<int, std::deque<uint16_t>> buffers_;
    std::unordered_map<int, std::vector<std::function<void(SimDevice&)>>> writeHooks_;
    CalibrationFlash flash_;
    FaultPlan faults_;
    int nextSlot_ = 0;
    std::atomic<uint64_t> requests_{0};
    std::chrono::steady_clock::time_point start_;
    std::unique_ptr<StreamEngine> stream_;  // last: its windows refer to the members above
};

}  // namespace zrnsim
