/*
 * Simulates one device's data stream. Host writes to the stream registers validate and start or
 * stop it. A scan clock counts scans from start_ and period. Each scan's words go into a ring
 * addressed by absolute head_ and tail_ counts. FormPacket (auto-response targets) and
 * ReadCommandResponse (polling) drain that ring, with status words marking overflow gaps and burst
 * ends. The pump thread loops through PumpOnce and WaitUntil: under the device mutex it catches up
 * on due scans and forms a batch, sends the batch to the sink with the mutex released, then sleeps
 * in ppoll on a wake pipe until the next pass is due. Queued faults alter packets, status codes,
 * overflow and timing.
 */
#include "StreamEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Bytes.h"
#include "CalibrationFlash.h"
#include "DeviceErrors.h"
#include "StreamRegisters.h"

namespace zrnsim {

namespace {

// Header size of an auto-response packet. It is also subtracted from the link's packet limit to
// find how many data words fit.
constexpr size_t kHeaderBytes = 16;
// Fills dummy scans and pads short final packets, so a host can tell filler from data by this
// word.
constexpr uint16_t kDummyWord = 0xFFFF;
constexpr uint8_t kUnitId = 1;
constexpr uint8_t kFeedback = 76;
// Caps one pump pass to 64 packets' worth of scans, so a late pass sends between steps instead of
// filling the buffer at once.
constexpr uint64_t kPacketsPerPass = 64;  // scans taken per pass: this many packets' worth
// Re-check interval when there is nothing to time precisely: no sink, a stall, or a full sink or
// buffer.
constexpr auto kLazyPass = std::chrono::milliseconds(10);
// Upper bound on one sleep of the pump, even when the next packet is due later.
constexpr auto kLongestSleep = std::chrono::seconds(1);
// Floor on the ring size: 2048 bytes gives at least 1024 words whatever the device config asks
// for.
constexpr size_t kMinBufferBytes = 2048;

// Any status besides normal, data-continues and recovered ends the stream after its packet or poll
// reply. This includes burst-complete and error codes injected by status faults.
bool EndsStream(int status) {
    return status != stream::kStatusNormal && status != stream::kStatusDataContinues &&
           status != stream::kStatusRecovered;
}

// Every stream refusal is an illegal-value exception that carries the device error and the
// register address at fault.
FrameError Refuse(int deviceError, int address) {
    return FrameError{kExcIllegalValue, deviceError, address};
}

const char* TargetName(unsigned target) {
    switch (target) {
        case stream::kTargetEthernet:
            return "ethernet";
        case stream::kTargetUsb:
            return "usb";
        case stream::kTargetWifi:
            return "wifi";
        case stream::kTargetCommandResponse:
            return "command-response";
        default:
            return "none";
    }
}

// Writes a 32-bit value into the first two of count 16-bit words and zeroes the rest; for count 3
// the 6 bytes are the value's 4 bytes then 0, 0.
void PutU32Words(uint8_t* out, int count, uint32_t value) {
    uint8_t bytes[4];
    PutU32(bytes, value);
    for (int i = 0; i < 2 * count; ++i) out[i] = i < 4 ? bytes[i] : 0;
}

}  // namespace

StreamEngine::StreamEngine(SimDevice& device)
    : device_(device),
      codec_(device.Type(), CalibrationFlash::TrueConstants(device.Type(), device.Config().serial)),
      outs_(device, [this] { CatchUpNow(); }) {
    // The config gives the buffer in bytes; the ring holds 16-bit words, hence the halving.
    size_t bytes = std::max(kMinBufferBytes, device.Config().streamBufferBytes);
    ring_.assign(bytes / 2, 0);
    int fds[2];
    // Both pipe ends are non-blocking, so Wake never blocks on a full pipe and WaitUntil's drain
    // loop stops at empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    wakeRead_ = Fd(fds[0]);
    wakeWrite_ = Fd(fds[1]);
    // Room freed at the USB endpoint wakes the pump so it can send the next batch.
    usb_.SetRoomCallback([this] { Wake(); });
    AttachRegisters();
}

StreamEngine::~StreamEngine() {
    Stop();
}

void StreamEngine::AttachRegisters() {
    using namespace stream;
    // A write to either word of the 32-bit rate re-rounds it, so a read-back always shows the rate
    // the clock can produce.
    for (int address : {kScanRate, kScanRate + 1})
        device_.OnWrite(address, [this](SimDevice&) { QuantiseRate(); });
    device_.AttachWindow(
        kEnable,
        RegisterWindow{[this](int count, uint8_t* out) { PutU32Words(out, count, running_); },
                       [this](int, const uint8_t* data) {
                           // Runs only after CheckEnable accepted the write, so the value here is
                           // 0 or 1.
                           if (GetU32(data) == 1)
                               StartStream();
                           else
                               EndStream();
                       },
                       [this](bool write, int count, const uint8_t* data) {
                           // Reads of the enable register are never refused; writes must pass the
                           // checks in CheckEnable.
                           return write ? CheckEnable(count, data) : std::nullopt;
                       }});
    device_.AttachWindow(
        kCommandResponseData,
        RegisterWindow{[this](int count, uint8_t* out) { ReadCommandResponse(count, out); },
                       nullptr,
                       [this](bool, int count, const uint8_t*) -> std::optional<FrameError> {
                           // Four status words and 1 to 125 samples.
                           if (count < 5 || count > 129)
                               return Refuse(kErrMalformed, kCommandResponseData);
                           // Polling is only valid while a command-response stream runs.
                           if (!running_ || config_.target != kTargetCommandResponse)
                               return Refuse(kErrStreamNotRunning, kCommandResponseData);
                           return std::nullopt;
                       }});
    // The next-transaction-id register exists only on device type 8.
    if (device_.Type() == 8)
        device_.AttachWindow(
            kNextTransactionId,
            RegisterWindow{[this](int count, uint8_t* out) { PutU32Words(out, count, nextTid_); },
                           nullptr, nullptr});
}

void StreamEngine::QuantiseRate() {
    // The scan clock divides 40 MHz by a whole number of ticks; the register reads back the
    // rate that gives. A rate that is not positive reads back 0.
    float requested = BitsFloat(device_.Word32(stream::kScanRate));
    // Worked case: 3000 Hz gives 40e6 / 3000 = 13333.3, rounded to 13333 ticks, so the register
    // reads back about 3000.075 Hz. NaN and infinity also read back 0.
    double actual = 0.0;
    if (requested > 0 && std::isfinite(requested)) {
        double ticks = std::clamp(std::round(stream::kClockHz / requested),
                                  double(stream::kMinPeriodTicks), double(UINT32_MAX));
        actual = stream::kClockHz / ticks;
    }
    device_.StoreValue(stream::kScanRate, actual, DataType::kFloat32);
}

// Validates the stream registers without side effects; on success config and plan hold the stream
// to run, otherwise the first refusal found is returned. Both CheckEnable and StartStream use it.
std::optional<FrameError> StreamEngine::ReadConfig(Config& config,
                                                   std::optional<ScanPlan>& plan) const {
    using namespace stream;
    float rate = BitsFloat(device_.Word32(kScanRate));
    if (!(rate > 0) || !std::isfinite(rate)) return Refuse(kErrStreamConfig, kScanRate);
    // Same rounding as QuantiseRate, so the running period matches the rate read back.
    config.period = static_cast<uint32_t>(
        std::clamp(std::round(kClockHz / rate), double(kMinPeriodTicks), double(UINT32_MAX)));
    config.rate = kClockHz / config.period;
    uint32_t count = device_.Word32(kNumAddresses);
    if (count < 1 || count > kMaxScanList) return Refuse(kErrStreamConfig, kNumAddresses);
    config.scanList.clear();
    // Each scan-list entry is 32 bits (two registers). Values above INT_MAX are clamped so they
    // stay positive as int.
    for (uint32_t i = 0; i < count; ++i)
        config.scanList.push_back(static_cast<int>(
            std::min<uint32_t>(device_.Word32(kScanList + 2 * static_cast<int>(i)), 0x7FFFFFFF)));
    int bad = -1;
    plan = ScanPlan::Build(device_, config.scanList, &bad);
    // Build reports the failing entry's index; the refusal names that entry's own register.
    if (!plan) return Refuse(kErrStreamConfig, kScanList + 2 * bad);
    config.target = device_.Word32(kDataTarget);
    if (config.target != kTargetEthernet && config.target != kTargetUsb &&
        config.target != kTargetWifi && config.target != kTargetCommandResponse)
        return Refuse(kErrStreamConfig, kDataTarget);
    const int words = plan->WordsPerScan();
    // The total sample rate, scans per second times words per scan, must stay within the device's
    // limit.
    if (config.rate * words > kMaxSamplesPerSecond) return Refuse(kErrStreamConfig, kScanRate);
    config.burstScans = device_.Word32(kBurstScans);
    config.wordsPerPacket = 0;
    if (config.target == kTargetCommandResponse || words == 0) {
        // Without packets, the ring only has to hold four scans.
        if (ring_.size() < 4 * static_cast<size_t>(words))
            return Refuse(kErrStreamConfig, kNumAddresses);
        return std::nullopt;
    }
    // A packet must fit the link's packet limit, and the buffer must hold two packets and two
    // scans so that recovery (which resumes once the buffer is half empty) can fill one.
    int link = config.target == kTargetUsb    ? kAddrPacketUsb
               : config.target == kTargetWifi ? kAddrPacketWifi
                                              : kAddrPacketEthernet;
    // Example: a link limit of 1040 bytes gives (1040 - 16) / 2 = 512 words per packet.
    int most = (device_.Word(link) - static_cast<int>(kHeaderBytes)) / 2;
    uint32_t wanted = device_.Word32(kSamplesPerPacket);
    // A requested size of 0 means the largest packet the link allows; other requests are clipped
    // to 65535 before the limit check.
    config.wordsPerPacket =
        wanted == 0 ? most : static_cast<int>(std::min<uint32_t>(wanted, 65535));
    if (most < 1 || config.wordsPerPacket > most ||
        ring_.size() < 2 * static_cast<size_t>(config.wordsPerPacket + words))
        return Refuse(kErrStreamConfig, kSamplesPerPacket);
    return std::nullopt;
}

std::optional<FrameError> StreamEngine::CheckEnable(int count, const uint8_t* data) {
    // Enable is a 32-bit register, so a write must cover exactly two words.
    if (count != 2) return Refuse(kErrMalformed, stream::kEnable);
    uint32_t value = GetU32(data);
    // Writing 0 is refused only when no stream is running.
    if (value == 0)
        return running_ ? std::nullopt
                        : std::optional<FrameError>(Refuse(kErrStreamNotRunning, stream::kEnable));
    if (value != 1) return Refuse(kErrStreamConfig, stream::kEnable);
    if (running_) return Refuse(kErrStreamActive, stream::kEnable);
    // The config and plan are discarded here; StartStream reads them again when the write is
    // applied.
    Config config;
    std::optional<ScanPlan> plan;
    return ReadConfig(config, plan);
}

void StreamEngine::StartStream() {
    // The check ran before the packet's other frames; a configuration they changed and spoiled
    // leaves the stream off.
    Config config;
    std::optional<ScanPlan> plan;
    if (ReadConfig(config, plan)) return;
    config_ = std::move(config);
    plan_ = std::move(plan);
    // One scan's words are produced here before they are pushed to the ring.
    scanWords_.assign(static_cast<size_t>(plan_->WordsPerScan()), 0);
    generated_ = 0;
    burstDone_ = false;
    burstEndWord_ = 0;
    nextTid_ = 0;
    // Buffer indices, markers, recovery state and counters all restart, so transaction ids and
    // word offsets in the new stream begin at 0.
    head_ = tail_ = 0;
    markers_.clear();
    recovering_ = false;
    skipping_ = 0;
    forcedSkip_ = 0;
    lastPacket_.clear();
    counters_ = Counters();
    counters_.running = running_ = true;
    // Scan 0 is due at this instant; DueScans measures from here.
    start_ = clock_();
    // Wakes the pump so it plans passes for the new stream instead of waiting forever.
    Wake();
}

void StreamEngine::EndStream() {
    // What the device buffer still holds is discarded; packets handed to a sink were sent.
    counters_.running = running_ = false;
    // generated_ and nextTid_ are kept, so the next-transaction-id register still shows the count
    // reached.
    head_ = tail_ = 0;
    markers_.clear();
    recovering_ = false;
    forcedSkip_ = 0;
    Wake();
}

uint64_t StreamEngine::DueScans(Clock::time_point now) const {
    // A clock earlier than the start (a test clock set back) counts as no scans due.
    if (now < start_) return 0;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
    // Example: 2.5 ms after enable at period 40000 ticks (1000 Hz) is 100000 ticks, so 100000 /
    // 40000 + 1 = 3 scans (0, 1, 2) are due.
    uint64_t ticks = static_cast<uint64_t>(ns) / 25;  // 25 ns per tick of the 40 MHz clock
    uint64_t due = ticks / config_.period + 1;        // scan 0 at the enable
    // A burst never produces more than burstScans scans, however long it runs.
    return config_.burstScans ? std::min<uint64_t>(due, config_.burstScans) : due;
}

void StreamEngine::CatchUp(Clock::time_point now, uint64_t budget) {
    const uint64_t due = DueScans(now);
    while (running_ && generated_ < due && budget-- > 0) TakeScan(generated_++);
}

void StreamEngine::PushWords(const uint16_t* words, int count) {
    const size_t size = ring_.size();
    // head_ counts words from the stream start; the modulo maps it into the ring, so the caller
    // must already have checked for room.
    for (int i = 0; i < count; ++i) ring_[(head_ + i) % size] = words[i];
    head_ += static_cast<uint64_t>(count);
}

void StreamEngine::TakeScan(uint64_t k) {
    // *this is passed as the StreamOutPlayer, so stream-out slots the scan plays come back through
    // Play.
    plan_->Scan(device_, codec_, k, config_.period, scanWords_.data(), *this);
    counters_.scans = k + 1;
    const int words = plan_->WordsPerScan();
    const size_t capacity = ring_.size();
    auto pushDummy = [&] {
        // The marker records where the dummy scan starts and how many scans it stands for;
        // FormPacket or ReadCommandResponse reports it.
        markers_.push_back({head_, skipping_});
        for (int i = 0; i < words; ++i) ring_[(head_ + i) % capacity] = kDummyWord;
        head_ += static_cast<uint64_t>(words);
        recovering_ = false;
        skipping_ = 0;
    };
    if (words > 0) {
        // Recovery ends once the buffer is half empty and the previous dummy scan is out, so
        // that no packet carries two of them. The dummy scan takes the place of the scan at
        // which recovery ends: the skipped scans and the dummy scan together fill the gap, so
        // a host that expands the marker into (skipped + 1) scans keeps every later scan at
        // its own index.
        if (recovering_ && forcedSkip_ == 0 && Buffered() <= capacity / 2 && markers_.empty()) {
            // Example: capacity 4096 words, 4 words per scan. At 4094 buffered, 4094 + 4 > 4096,
            // so scans are skipped; only once the buffer drains to 2048 or less and no marker is
            // pending is the dummy pushed.
            pushDummy();
        } else if (!recovering_ && forcedSkip_ == 0 && Buffered() + words <= capacity) {
            PushWords(scanWords_.data(), words);
        } else {
            // Overflows count episodes, not skipped scans: only the first skipped scan of a
            // recovery increments it.
            if (!recovering_) ++counters_.overflows;
            recovering_ = true;
            // A pending overflow fault forces this scan to be skipped even when the buffer has
            // room.
            if (forcedSkip_ > 0) --forcedSkip_;
            if (skipping_ < UINT32_MAX) ++skipping_;
            ++counters_.skipped;
        }
    }
    if (config_.burstScans == 0 || k + 1 != config_.burstScans) return;
    // At the burst's end a recovery still open is closed with a dummy if it fits, so the host
    // still sees the gap marked.
    if (recovering_ && markers_.empty() && Buffered() + words <= capacity) pushDummy();
    burstDone_ = true;
    // The final packet or poll ends exactly at this word.
    burstEndWord_ = head_;
    // With no data words there is nothing to drain, so the burst ends the stream at once.
    if (words == 0) EndStream();
}

// Returns the first status fault's code, or -1. A fault with remaining 0 never expires; otherwise
// it is erased when its count runs out.
int StreamEngine::TakeStatusFault() {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != StreamFault::Kind::kStatus) continue;
        int code = it->value;
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return code;
    }
    return -1;
}

bool StreamEngine::FormPacket(std::vector<uint8_t>& out) {
    const size_t n = static_cast<size_t>(config_.wordsPerPacket);
    const size_t words = static_cast<size_t>(plan_->WordsPerScan());
    // final holds when the burst's last word is taken and the rest up to it fits in one packet.
    // Example: n 100 with 30 words left sends a packet of 30 data words and 70 dummy words.
    const bool final = burstDone_ && burstEndWord_ - tail_ <= n;
    // A packet is sent only when full, except the burst's final one.
    if (Buffered() < n && !final) return false;
    const size_t take = final ? static_cast<size_t>(burstEndWord_ - tail_) : n;

    int status = stream::kStatusNormal;
    uint16_t extra = 0;
    long markerAt = -1;
    // Only the oldest marker is checked; TakeScan never lets a second marker in while one is
    // pending, so at most one falls in a packet.
    if (!markers_.empty() && markers_.front().word < tail_ + take) {
        status = stream::kStatusRecovered;
        extra = static_cast<uint16_t>(std::min<uint32_t>(markers_.front().skipped, 0xFFFF));
        markerAt = static_cast<long>(markers_.front().word - tail_);
        markers_.pop_front();
    }
    // Burst-complete overrides recovered, and a status fault overrides both.
    if (final) status = stream::kStatusBurstComplete;
    int forced = TakeStatusFault();
    if (forced >= 0) status = forced;

    const size_t left = Buffered() - take;
    uint16_t backlog;
    // Example for type 8: 960 words left at 4 words per scan is 240 scans, reported as 15.
    if (device_.Type() == 8)  // K8: scans waiting / 16, or where the recovery marker starts
        backlog = status == stream::kStatusRecovered && markerAt >= 0
                      ? static_cast<uint16_t>(markerAt)
                      : static_cast<uint16_t>(std::min<size_t>(left / words / 16, 0xFFFF));
    else  // bytes waiting
        backlog = static_cast<uint16_t>(std::min<size_t>(2 * left, 0xFFFF));

    std::vector<uint8_t>& p = packet_;
    p.resize(kHeaderBytes + 2 * n);
    // Header: transaction id, a zero protocol word, then the count of bytes after these first six.
    PutU16(&p[0], nextTid_);
    PutU16(&p[2], 0);
    PutU16(&p[4], static_cast<uint16_t>(p.size() - 6));
    p[6] = kUnitId;
    p[7] = kFeedback;
    p[8] = device_.Type() == 8 ? 17 : 16;
    p[9] = 0;
    PutU16(&p[10], backlog);
    PutU16(&p[12], static_cast<uint16_t>(status));
    PutU16(&p[14], extra);
    const size_t capacity = ring_.size();
    // Words past take, which occur only in a final packet, are padded with the dummy word.
    for (size_t i = 0; i < n; ++i)
        PutU16(&p[kHeaderBytes + 2 * i], i < take ? ring_[(tail_ + i) % capacity] : kDummyWord);
    tail_ += take;
    ++nextTid_;
    ++counters_.packets;
    // Faults act on the finished packet_; ApplyPacketFaults is what appends it to the batch.
    ApplyPacketFaults(out);
    // The stream ends after the packet goes into the batch, so the final packet is still sent.
    if (final || (forced >= 0 && EndsStream(forced))) EndStream();
    return true;
}

// Applies packet-level faults to packet_ and appends the result to out. Garbage bytes come first,
// then a repeat of the previous packet, then this one. Each used fault with a count loses one use;
// count 0 stays until cleared.
void StreamEngine::ApplyPacketFaults(std::vector<uint8_t>& out) {
    std::vector<uint8_t>& p = packet_;
    bool repeat = false;
    int garbage = 0;
    int splitMs = -1;
    for (auto it = faults_.begin(); it != faults_.end();) {
        bool used = true;
        switch (it->kind) {
            case StreamFault::Kind::kRepeat:
                repeat = true;
                break;
            case StreamFault::Kind::kGarbage:
                garbage += it->value;
                break;
            case StreamFault::Kind::kSplit:
                // One split per batch: the pump pauses once.
                used = splitAt_ == 0 && splitMs < 0;
                if (used) splitMs = it->value;
                break;
            case StreamFault::Kind::kCorrupt:
                switch (it->field) {
                    case StreamFault::Field::kTid:
                        PutU16(&p[0], static_cast<uint16_t>(GetU16(&p[0]) + 1));
                        break;
                    case StreamFault::Field::kProtocol:
                        PutU16(&p[2], 1);
                        break;
                    case StreamFault::Field::kLength:
                        PutU16(&p[4], static_cast<uint16_t>(GetU16(&p[4]) + 2));
                        break;
                    case StreamFault::Field::kFunction:
                        p[7] = kFeedback + 1;
                        break;
                    case StreamFault::Field::kType:
                        p[8] ^= 1;  // 16 <-> 17
                        break;
                    case StreamFault::Field::kNone:
                        break;
                }
                break;
            default:
                used = false;
        }
        if (used && it->remaining > 0 && --it->remaining == 0)
            it = faults_.erase(it);
        else
            ++it;
    }
    // The garbage bytes follow a fixed pattern so each extra byte differs.
    for (int i = 0; i < garbage; ++i) out.push_back(static_cast<uint8_t>(0xA5 ^ i));
    if (repeat && !lastPacket_.empty())
        out.insert(out.end(), lastPacket_.begin(), lastPacket_.end());
    out.insert(out.end(), p.begin(), p.end());
    if (splitMs >= 0) {
        splitAt_ = out.size() - p.size() / 2;
        splitPauseMs_ = splitMs;
    }
    // The copy includes any corruption applied above, and a repeat fault resends that copy.
    lastPacket_ = p;
}

// Applies faults that act on the pump rather than on a packet. It runs at the start of each
// PumpOnce with the device mutex held.
void StreamEngine::ActivateFaults(Clock::time_point now, bool* drop) {
    for (auto it = faults_.begin(); it != faults_.end();) {
        bool remove = false;
        switch (it->kind) {
            case StreamFault::Kind::kDrop:
                *drop = remove = true;
                break;
            case StreamFault::Kind::kOverflow:
                // An overflow fault waits for a running stream, so it is not used up while idle.
                if (running_) {
                    forcedSkip_ += static_cast<uint64_t>(it->value);
                    remove = true;
                }
                break;
            case StreamFault::Kind::kStall:
                // A stall of 0 ms holds until ClearFaults. Timed stalls start on the first pass
                // with a running stream and are removed once their deadline passes; all stall
                // faults share one deadline.
                if (it->value == 0) {
                    stallForever_ = true;
                } else if (!it->active && running_) {
                    it->active = true;
                    stallUntil_ = now + std::chrono::milliseconds(it->value);
                } else if (it->active && now >= stallUntil_) {
                    remove = true;
                }
                break;
            default:
                break;
        }
        it = remove ? faults_.erase(it) : it + 1;
    }
}

bool StreamEngine::Stalled(Clock::time_point now) const {
    return stallForever_ || now < stallUntil_;
}

StreamSink* StreamEngine::SinkLocked() const {
    // No sink while stopped or with an empty scan; the command-response target has none either,
    // since the host polls it.
    if (!running_ || plan_->WordsPerScan() == 0) return nullptr;
    switch (config_.target) {
        case stream::kTargetEthernet:
        case stream::kTargetWifi:
            return network_;
        case stream::kTargetUsb:
            // The method is const but hands out the endpoint for sending, hence the cast.
            return const_cast<UsbStreamEndpoint*>(&usb_);
        default:
            return nullptr;
    }
}

StreamEngine::Clock::time_point StreamEngine::NextPass(Clock::time_point now, bool sinkFull,
                                                       bool* waitForRoom) const {
    // Stopped: the pump sleeps until Wake.
    if (!running_) return Clock::time_point::max();
    StreamSink* sink = SinkLocked();
    if (!sink) return now + kLazyPass;  // polled or silent: scans are taken when asked for
    if (Stalled(now))
        return stallForever_ ? now + kLazyPass : std::min(stallUntil_, now + kLazyPass);
    const size_t n = static_cast<size_t>(config_.wordsPerPacket);
    // Packets wait only for sink room, so a full packet in the buffer means the sink is the
    // holdup.
    if (sinkFull || Buffered() >= n) {
        *waitForRoom = true;
        return now + kLazyPass;
    }
    // The scan that completes the next packet.
    const uint64_t words = static_cast<uint64_t>(plan_->WordsPerScan());
    // Example: 10 scans taken, 6 words buffered, 20 per packet, 4 per scan gives (14 + 3) / 4 - 1
    // = 3, so scan 13 completes the packet.
    uint64_t k = generated_ + (n - Buffered() + words - 1) / words - 1;
    if (config_.burstScans) k = std::min<uint64_t>(k, config_.burstScans - 1);
    // Scan k is due at k periods of 25 ns ticks after the start, matching DueScans.
    auto at = start_ + std::chrono::nanoseconds(k * config_.period * 25);
    return std::clamp(at, now, now + kLongestSleep);
}

StreamEngine::Clock::time_point StreamEngine::Pump() {
    int waitFd = -1;
    return PumpOnce(&waitFd);
}

// Each iteration takes the scans due under the lock, forms as many packets as the sink has room
// for, and sends them unlocked. It loops while scans are still owed; otherwise it returns the next
// deadline, and waitFd when the wait is for sink room.
StreamEngine::Clock::time_point StreamEngine::PumpOnce(int* waitFd) {
    const Clock::time_point now = clock_();
    bool drop = false;
    StreamSink* sink = nullptr;
    StreamSink* network = nullptr;
    {
        std::lock_guard<std::mutex> lock(device_.Mutex());
        ActivateFaults(now, &drop);
        sink = SinkLocked();
        network = network_;
    }
    // Drop runs without the device mutex, as all sink calls do.
    if (drop && network) network->Drop();
    for (;;) {
        // Room is read unlocked, before the lock is taken.
        const size_t room = sink ? sink->Room() : 0;
        batch_.clear();
        bool more = false, waitForRoom = false;
        Clock::time_point next;
        {
            std::lock_guard<std::mutex> lock(device_.Mutex());
            const size_t packetBytes =
                kHeaderBytes + 2 * static_cast<size_t>(config_.wordsPerPacket);
            const bool roomForOne = sink && room >= packetBytes;
            if (running_) {
                // A late pass (the thread was not scheduled) takes its scans in steps that the
                // buffer holds, sending between them, as a device that never paused would have;
                // only a client without room lets the buffer overflow.
                const bool sending = roomForOne && sink == SinkLocked() && !Stalled(now);
                uint64_t budget = UINT64_MAX;
                if (sending) {
                    const uint64_t words = static_cast<uint64_t>(plan_->WordsPerScan());
                    // Half the free room bounds a step, so room stays for further scans during the
                    // send. Example: 4096 free words, 500 words per packet, 4 per scan gives
                    // min(32000, 2048) / 4 = 512 scans.
                    const uint64_t free = (ring_.size() - Buffered()) / 2;
                    budget = std::max<uint64_t>(
                        1,
                        std::min<uint64_t>(kPacketsPerPass * config_.wordsPerPacket, free) / words);
                }
                CatchUp(now, budget);
                while (sending && batch_.size() + packetBytes <= room && FormPacket(batch_)) {
                }
                // Still behind the clock after the budget: loop at once without sleeping.
                more = running_ && generated_ < DueScans(now);
            }
            if (!more) next = NextPass(now, sink && !roomForOne, &waitForRoom);
        }
        if (!batch_.empty()) {
            size_t sent = 0;
            // A split sends the first part, pauses with no lock held, then sends the rest.
            if (splitAt_ > 0 && splitAt_ < batch_.size()) {
                sink->Put(batch_.data(), splitAt_);
                std::this_thread::sleep_for(std::chrono::milliseconds(splitPauseMs_));
                sent = splitAt_;
            }
            sink->Put(batch_.data() + sent, batch_.size() - sent);
        }
        // Reset per batch, so a split fault can act again in the next one.
        splitAt_ = 0;
        if (!more || quit_) {
            if (waitForRoom && sink) *waitFd = sink->WaitFd();
            // On quit with scans still owed, now is returned instead of an unset deadline.
            return more ? now : next;
        }
    }
}

void StreamEngine::Play(int slot) {
    outs_.Play(slot);
}

void StreamEngine::CatchUpNow() {
    if (!running_) return;
    const uint64_t words = static_cast<uint64_t>(plan_->WordsPerScan());
    // Never past what the buffer holds: an overflow is the sending side's to decide.
    const uint64_t budget = words == 0 ? UINT64_MAX : (ring_.size() - Buffered()) / words;
    CatchUp(clock_(), budget);
}

void StreamEngine::SetNetworkSink(StreamSink* sink) {
    // The sink's room callback is set before the sink becomes visible to the pump.
    if (sink) sink->SetRoomCallback([this] { Wake(); });
    std::lock_guard<std::mutex> lock(device_.Mutex());
    network_ = sink;
}

void StreamEngine::Wake() {
    uint8_t byte = 1;
    // When the pipe is full, the failed write is harmless: pending bytes already wake the pump.
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_.Get(), &byte, 1);
}

void StreamEngine::WaitUntil(Clock::time_point deadline, int sinkFd) {
    pollfd polls[2] = {{wakeRead_.Get(), POLLIN, 0}, {sinkFd, POLLOUT, 0}};
    timespec timeout{};
    timespec* wait = nullptr;
    if (deadline != Clock::time_point::max()) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock_()).count();
        // A deadline already passed returns without polling, so the pump runs its next pass at
        // once.
        if (ns <= 0) return;
        timeout.tv_sec = ns / 1000000000;
        timeout.tv_nsec = ns % 1000000000;
        wait = &timeout;
    }
    // The sink's fd is polled for writability only when PumpOnce waits for room.
    int n = ::ppoll(polls, sinkFd >= 0 ? 2 : 1, wait, nullptr);
    if (n > 0 && (polls[0].revents & POLLIN)) {
        uint8_t drain[64];
        // Draining every byte keeps later waits from returning at once on old wakes.
        while (::read(wakeRead_.Get(), drain, sizeof drain) > 0) {
        }
    }
}

void StreamEngine::Run() {
    while (!quit_) {
        int waitFd = -1;
        Clock::time_point next = PumpOnce(&waitFd);
        // quit_ is checked again so Stop does not wait for a full sleep.
        if (quit_) break;
        WaitUntil(next, waitFd);
    }
}

void StreamEngine::Start() {
    // Starting twice keeps the running thread.
    if (pump_.joinable()) return;
    quit_ = false;
    pump_ = std::thread([this] { Run(); });
}

void StreamEngine::Stop() {
    // quit_ is set before Wake, so the woken thread sees it and leaves Run.
    quit_ = true;
    Wake();
    if (pump_.joinable()) pump_.join();
}

void StreamEngine::ReadCommandResponse(int count, uint8_t* out) {
    // A poll takes all scans due; ones that do not fit are skipped as an overflow.
    CatchUp(clock_(), UINT64_MAX);
    const size_t wanted = static_cast<size_t>(count - 4);
    const size_t words = static_cast<size_t>(plan_->WordsPerScan());
    size_t take = std::min(wanted, Buffered());
    // Example: 16 words wanted at 3 per scan gives 15. With only 2 words buffered, the partial 2
    // are sent.
    if (words > 0 && take >= words) take -= take % words;  // whole scans when they fit
    int status = stream::kStatusNormal;
    uint16_t extra = 0;
    const bool final = burstDone_ && burstEndWord_ - tail_ <= take;
    if (final) take = static_cast<size_t>(burstEndWord_ - tail_);
    if (!markers_.empty() && markers_.front().word < tail_ + take) {
        status = stream::kStatusRecovered;
        extra = static_cast<uint16_t>(std::min<uint32_t>(markers_.front().skipped, 0xFFFF));
        markers_.pop_front();
    }
    if (final) status = stream::kStatusBurstComplete;
    int forced = TakeStatusFault();
    if (forced >= 0) status = forced;
    // Reply layout: words taken, bytes still buffered, status, skip count, then the wanted words
    // with zeros past take.
    PutU16(out, static_cast<uint16_t>(take));
    PutU16(out + 2, static_cast<uint16_t>(std::min<size_t>(2 * (Buffered() - take), 0xFFFF)));
    PutU16(out + 4, static_cast<uint16_t>(status));
    PutU16(out + 6, extra);
    const size_t capacity = ring_.size();
    for (size_t i = 0; i < wanted; ++i)
        PutU16(out + 8 + 2 * i, i < take ? ring_[(tail_ + i) % capacity] : 0);
    tail_ += take;
    // The stream ends after the reply is built, so the burst's last words are still returned.
    if (final || (forced >= 0 && EndsStream(forced))) EndStream();
}

void StreamEngine::AddFault(const StreamFault& fault) {
    {
        std::lock_guard<std::mutex> lock(device_.Mutex());
        faults_.push_back(fault);
    }
    // The pump is woken so a new fault, such as a drop or stall, acts without waiting for the next
    // pass.
    Wake();
}

int StreamEngine::ClearFaults() {
    std::lock_guard<std::mutex> lock(device_.Mutex());
    int cleared = static_cast<int>(faults_.size());
    faults_.clear();
    // Clearing also ends any stall in effect and cancels overflow skips not yet taken.
    stallForever_ = false;
    stallUntil_ = Clock::time_point();
    forcedSkip_ = 0;
    Wake();
    return cleared;
}

std::vector<StreamFault> StreamEngine::Faults() {
    std::lock_guard<std::mutex> lock(device_.Mutex());
    return faults_;
}

StreamEngine::Counters StreamEngine::Snapshot() {
    std::lock_guard<std::mutex> lock(device_.Mutex());
    Counters c = counters_;
    // Two bytes per buffered word.
    c.backlogBytes = 2 * Buffered();
    return c;
}

std::string StreamEngine::Status() {
    std::ostringstream out;
    StreamSink* network = nullptr;
    {
        std::lock_guard<std::mutex> lock(device_.Mutex());
        network = network_;
        out << "running " << (running_ ? 1 : 0) << " target " << TargetName(config_.target)
            << " rate " << config_.rate << " scans " << counters_.scans << " packets "
            << counters_.packets << " backlog " << 2 * Buffered() << " overflows "
            << counters_.overflows << " skipped " << counters_.skipped << " tid " << nextTid_;
    }
    out << " connections " << (network ? network->Connections() : 0);
    return out.str();
}

double StreamEngine::CounterValue(int address, float range, const SignalShape& shape) const {
    auto start = static_cast<uint32_t>(shape.start);
    // On type 8, addresses below 16 use 24-bit values, one per pair of addresses; all others use
    // 16-bit values.
    if (device_.Type() == 8 && address < 16) return codec_.Value24(address / 2, range, start);
    return codec_.Value16(address, range, start);
}

}  // namespace zrnsim
