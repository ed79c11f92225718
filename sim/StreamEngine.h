// The stream engine of one device, transport-free: the stream registers written by a host, a
// scan clock at the configured rate that runs whether or not anyone reads, the device buffer
// whose backlog grows while the client falls behind, auto-recovery after an overflow (scans are
// skipped, then a dummy scan of 0xFFFF words and status 2941 mark the gap), bursts that end with
// status 2944, command-response polling of register 4500, and faults on demand.
//
// Packets of an auto-response stream go to a sink: the stream port (Ethernet and WiFi targets)
// or the USB stream endpoint. A pump thread times the scans and hands packets to the sink;
// without it (tests) Pump() does one pass at the engine's clock.
//
// All engine state is guarded by the device's mutex: the engine's registers run inside the
// device's frame handling, and the pump takes the mutex for each batch of scans. Sinks are
// called without it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AnalogCodec.h"
#include "ScanPlan.h"
#include "SimDevice.h"
#include "Socket.h"
#include "StreamFault.h"
#include "StreamOutBank.h"
#include "UsbStreamEndpoint.h"

namespace zrnsim {

class StreamEngine : private StreamOutPlayer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit StreamEngine(SimDevice& device);
    ~StreamEngine() override;
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    // The pump thread; the simulator runs it while it serves.
    void Start();
    void Stop();
    // One pass: takes the scans due at the clock's time, forms packets and hands them to the
    // sink while it has room. Returns when the next pass is due.
    Clock::time_point Pump();

    // The sink of Ethernet and WiFi targets (the stream port); null: none.
    void SetNetworkSink(StreamSink* sink);
    UsbStreamEndpoint& Usb() { return usb_; }
    // The stream-out slots that scans play.
    StreamOutBank& Outs() { return outs_; }
    // Replaces the clock (tests); set before any stream starts.
    void SetClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

    // Control channel; each locks the device's mutex.
    void AddFault(const StreamFault& fault);
    int ClearFaults();
    std::vector<StreamFault> Faults();
    // "running 1 target ethernet rate 1000 scans 5000 packets 20 backlog 0 overflows 0
    // skipped 0 tid 20 connections 1"
    std::string Status();

    // The value of a counter signal's start code, for a register read of the input.
    double CounterValue(int address, float range, const SignalShape& shape) const;

    struct Counters {
        bool running = false;
        uint64_t scans = 0;  // scans the clock has taken this stream
        uint64_t packets = 0;
        uint64_t overflows = 0;  // recovery episodes
        uint64_t skipped = 0;    // scans lost to overflows
        size_t backlogBytes = 0;
    };
    Counters Snapshot();  // locks the device's mutex

  private:
    struct Config {
        double rate = 0;
        uint32_t period = 0;  // scan-clock ticks per scan
        unsigned target = 0;
        int wordsPerPacket = 0;
        uint32_t burstScans = 0;
        std::vector<int> scanList;
    };
    struct Marker {  // a dummy scan in the buffer, by absolute word index
        uint64_t word;
        uint32_t skipped;
    };

    void AttachRegisters();
    std::optional<FrameError> CheckEnable(int count, const uint8_t* data);
    std::optional<FrameError> ReadConfig(Config& config, std::optional<ScanPlan>& plan) const;
    void StartStream();
    void EndStream();
    void QuantiseRate();
    void ReadCommandResponse(int count, uint8_t* out);

    // With the device's mutex held:
    uint64_t DueScans(Clock::time_point now) const;
    void CatchUp(Clock::time_point now, uint64_t budget);
    void TakeScan(uint64_t k);
    void PushWords(const uint16_t* words, int count);
    size_t Buffered() const { return static_cast<size_t>(head_ - tail_); }
    bool FormPacket(std::vector<uint8_t>& out);
    int TakeStatusFault();
    void ApplyPacketFaults(std::vector<uint8_t>& out);
    void ActivateFaults(Clock::time_point now, bool* drop);
    bool Stalled(Clock::time_point now) const;
    StreamSink* SinkLocked() const;
    Clock::time_point NextPass(Clock::time_point now, bool sinkFull, bool* waitForRoom) const;
    Clock::time_point PumpOnce(int* waitFd);

    void Play(int slot) override;
    // Takes the scans due now (as many as the buffer holds), so that stream-out registers
    // show this moment; the caller holds the device's mutex.
    void CatchUpNow();
    void Run();
    void Wake();
    void WaitUntil(Clock::time_point deadline, int sinkFd);

    SimDevice& device_;
    AnalogCodec codec_;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
    StreamSink* network_ = nullptr;
    UsbStreamEndpoint usb_;
    StreamOutBank outs_;

    // The running stream.
    bool running_ = false;
    Config config_;
    std::optional<ScanPlan> plan_;
    Clock::time_point start_;
    uint64_t generated_ = 0;  // scans taken
    bool burstDone_ = false;  // the burst's last scan is taken
    uint64_t burstEndWord_ = 0;
    uint16_t nextTid_ = 0;
    std::vector<uint16_t> scanWords_;

    // The device buffer: a ring of data words, by absolute word counts.
    std::vector<uint16_t> ring_;
    uint64_t head_ = 0;  // words written
    uint64_t tail_ = 0;  // words sent or polled
    std::deque<Marker> markers_;
    bool recovering_ = false;
    uint32_t skipping_ = 0;    // scans skipped in the current overflow
    uint64_t forcedSkip_ = 0;  // scans an overflow fault still takes

    std::vector<StreamFault> faults_;
    Clock::time_point stallUntil_;
    bool stallForever_ = false;
    std::vector<uint8_t> packet_;
    std::vector<uint8_t> lastPacket_;
    // A split fault: the pump sends the batch up to here, pauses, then the rest (0: no split).
    size_t splitAt_ = 0;
    int splitPauseMs_ = 0;
    Counters counters_;

    // Pump thread.
    std::thread pump_;
    std::atomic<bool> quit_{false};
    Fd wakeRead_, wakeWrite_;
    std::vector<uint8_t> batch_;  // packets of one pass, sent without the device's mutex
};

}  // namespace zrnsim
