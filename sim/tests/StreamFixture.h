// A stream engine on a manual clock, with a sink in memory: configure it through Feedback
// packets written byte by byte, move time on, pump, and look at the exact bytes sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Bytes.h"
#include "Fixture.h"
#include "ModbusResponder.h"
#include "StreamEngine.h"
#include "StreamSink.h"
#include "TestClient.h"

namespace zrnsim::test {

// A client whose socket takes `room` bytes more (all, by default).
class MemorySink : public StreamSink {
  public:
    size_t Room() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return room;
    }
    void Put(const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes.insert(bytes.end(), data, data + size);
        room = room > size ? room - size : 0;
    }
    size_t room = SIZE_MAX;
    Bytes bytes;

  private:
    std::mutex mutex_;
};

struct FrameSpec {
    bool write;
    int address;
    int count;
    Bytes data;
};

inline FrameSpec W32(int address, uint32_t value) {
    Bytes data(4);
    PutU32(data.data(), value);
    return {true, address, 2, data};
}
inline FrameSpec WFloat(int address, float value) {
    return W32(address, FloatBits(value));
}
inline FrameSpec R(int address, int count) {
    return {false, address, count, {}};
}

inline Bytes FeedbackPacket(uint16_t tid, const std::vector<FrameSpec>& frames) {
    Bytes body;
    for (const auto& f : frames) {
        body.push_back(f.write ? 1 : 0);
        AppendU16(body, static_cast<uint16_t>(f.address));
        body.push_back(static_cast<uint8_t>(f.count));
        body.insert(body.end(), f.data.begin(), f.data.end());
    }
    Bytes packet = {uint8_t(tid >> 8), uint8_t(tid), 0, 0};
    AppendU16(packet, static_cast<uint16_t>(body.size() + 2));
    packet.push_back(1);
    packet.push_back(76);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

struct StreamSetup {
    float rate = 1000.0f;
    std::vector<uint32_t> scanList = {0};
    uint32_t samplesPerPacket = 4;
    uint32_t target = 1;  // Ethernet
    uint32_t burstScans = 0;
};

class StreamBench {
  public:
    using Clock = StreamEngine::Clock;

    explicit StreamBench(DeviceConfig config = DeviceConfig())
        : device(MakeDevice(std::move(config))), responder(*device) {
        device->Stream().SetClock([this] { return now; });
        device->Stream().SetNetworkSink(&sink);
    }
    ~StreamBench() { device->Stream().SetNetworkSink(nullptr); }

    Bytes Ask(const std::vector<FrameSpec>& frames) {
        Bytes request = FeedbackPacket(++tid, frames);
        return responder.Answer(request.data(), request.size(), Transport::kTcp);
    }
    // Writes the configuration as a host does before enabling; true when the device took it.
    bool Configure(const StreamSetup& s) {
        std::vector<FrameSpec> frames = {W32(4004, static_cast<uint32_t>(s.scanList.size()))};
        for (size_t i = 0; i < s.scanList.size(); ++i)
            frames.push_back(W32(4100 + 2 * static_cast<int>(i), s.scanList[i]));
        frames.push_back(W32(4018, 0));
        frames.push_back(WFloat(4002, s.rate));
        frames.push_back(W32(4006, s.samplesPerPacket));
        frames.push_back(W32(4016, s.target));
        frames.push_back(W32(4020, s.burstScans));
        bool taken = true;  // one frame per packet: a USB device's packets are small
        for (const auto& frame : frames) {
            Bytes answer = Ask({frame});
            taken = taken && answer.size() > 7 && answer[7] == 76;
        }
        return taken;
    }
    Bytes Enable(uint32_t value = 1) { return Ask({W32(4990, value)}); }
    // The device error and address of the record an error answer points at.
    std::pair<int, int> ErrorRecord(const Bytes& errorAnswer) {
        int slot = errorAnswer.at(8) >> 4;
        Bytes record = Ask({R(55000 + 4 * slot, 4)});
        return {GetU16(&record[8]), GetU16(&record[12])};
    }
    void Advance(std::chrono::microseconds dt) { now += dt; }
    void Pump() { device->Stream().Pump(); }
    // The next whole packet of `words` data words from what the sink received.
    Bytes TakePacket(size_t words) {
        size_t size = 16 + 2 * words;
        if (sink.bytes.size() - taken < size) return {};
        Bytes packet(sink.bytes.begin() + static_cast<long>(taken),
                     sink.bytes.begin() + static_cast<long>(taken + size));
        taken += size;
        return packet;
    }

    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    std::unique_ptr<SimDevice> device;
    ModbusResponder responder;
    MemorySink sink;
    uint16_t tid = 0;
    size_t taken = 0;
};

inline DeviceConfig Device(int type,
                           std::vector<std::pair<std::string, std::string>> signals = {}) {
    DeviceConfig config;
    config.type = type;
    for (const auto& [input, shape] : signals) config.signals[input] = SignalShape::Parse(shape);
    return config;
}

}  // namespace zrnsim::test
