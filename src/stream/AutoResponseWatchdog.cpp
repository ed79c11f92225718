/*
 * Runs a pushed stream on two threads. The constructor derives the packet length, queue size, wait
 * increment and receive time-out from the parameters and library configuration, then starts both
 * threads. ReadFromDevice receives packets through ReceivePacket, checks them and queues their
 * bytes with PushToQueue. ProduceSamples pops a header and a frame through PopFromQueue, decodes
 * them and fills the bucket. lastTid_ is the reader's record of the last accepted packet, which
 * FlushDeviceEndpoint waits on when Shutdown drains a K8 on USB.
 */
#include "stream/AutoResponseWatchdog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "CorvaneM.h"
#include "base/DeviceCodes.h"
#include "pipeline/IntentTarget.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "stream/StreamBucket.h"
#include "stream/StreamRegisterIO.h"
#include "stream/StreamTiming.h"
#include "transports/AutoResponseConnection.h"

namespace {

// The size grows linearly with the scan rate and the packet words; for example, rate 1000 with 10
// words per packet gives 1001*10*20 + 11*16 = 200376, and the +1 after truncation makes 200377.
std::size_t QueueCapacity(double rate, int wordsPerPacket) {
    return static_cast<std::size_t>((rate + 1) * wordsPerPacket * 20 + (rate / 100 + 1) * 16) + 1;
}

}  // namespace

// Members are initialized in declaration order, and the initializers rely on it: packetLength_
// comes before both packet buffers and the header check, and decoder_ comes before samples_, which
// takes its size from MaxValues.
AutoResponseWatchdog::AutoResponseWatchdog(const StreamParameters& parameters,
                                           std::unique_ptr<AutoResponseConnection> connection)
    : StreamWatchdog(parameters),
      connection_(std::move(connection)),
      packetLength_(StreamPacket::kHeaderBytes + 2 * parameters.dataWordsPerPacket),
      readerPacket_(static_cast<std::size_t>(packetLength_)),
      producerPacket_(static_cast<std::size_t>(packetLength_)),
      headerCheck_(packetLength_, parameters.handle),
      decoder_(parameters.deviceType, parameters.channels, parameters.calibrator,
               parameters.dataWordsPerPacket, parameters.burstNumScans, parameters.handle),
      samples_(decoder_.MaxValues()),
      msPerPacket_(StreamTiming::CalculateMillisecondsPerRead(parameters.scanRate, WordsPerScan(),
                                                              parameters.dataWordsPerPacket)),
      queue_(QueueCapacity(parameters.scanRate, parameters.dataWordsPerPacket)) {
    auto& config = LibraryConfigurations::GetInstanceReference();
    const double sleepFactor = config.GetFloat(ZRN_STREAM_SLEEP_FACTOR);
    const long increment = static_cast<long>(config.GetInt(ZRN_STREAM_BYTES_WAIT_INCREMENT));
    // A configured increment of 0 means half a packet period in microseconds, so 10 ms per packet
    // gives 5000. A period under 2 µs truncates to 0, which the clamp below raises to 1.
    bytesWaitIncrementUs_ = increment != 0 ? increment : static_cast<long>(msPerPacket_ * 500);
    if (bytesWaitIncrementUs_ < 1) bytesWaitIncrementUs_ = 1;
    timeoutMode_ = static_cast<int>(config.GetInt(ZRN_STREAM_RECEIVE_TIMEOUT_MODE));
    unsigned timeoutMs;
    if (timeoutMode_ == ZRN_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL) {
        timeoutMs = static_cast<unsigned>(config.GetInt(ZRN_STREAM_RECEIVE_TIMEOUT_MS));
        // In manual mode a time-out of 0 means wait indefinitely: reads then use a finite
        // increment, and infiniteTimeout_ lets ReceivePacket treat an empty time-out as quiet.
        if (timeoutMs == 0) {
            infiniteTimeout_ = true;
            timeoutMs = static_cast<unsigned>(AutoResponseConnection::GetInfiniteTimeoutIncrement(
                static_cast<int>(config.GetInt(ZRN_STREAM_TRANSFERS_PER_SECOND)),
                static_cast<int>(msPerPacket_)));
            ZrnLogf(ZRN_TRACE, p_.handle,
                    "Infinite AutoResponse stream timeout detected. Using increments of %d "
                    "milliseconds",
                    static_cast<int>(timeoutMs));
        }
    } else {
        // In every other mode the time-out is derived from the packet period alone.
        timeoutMs = static_cast<unsigned>(StreamTiming::CalculateTimeout(msPerPacket_));
    }
    ZrnLogf(ZRN_TRACE, p_.handle, "AutoResponse stream timeout: %d ms",
            static_cast<int>(timeoutMs));
    connection_->SetTimeoutMS(timeoutMs);
    // If the device is already gone, flushOnStop_ stays false and Shutdown takes the base path.
    if (std::shared_ptr<IntentTarget> device = p_.device.lock())
        flushOnStop_ = p_.deviceType == ZRN_dtK8 &&
                       static_cast<ZRN_ConnectionType>(device->GetDeviceFacts().connectionType) ==
                           ZRN_ConnectionType::USB;
    ConfigureDeviceSleeper(StreamSleeper("device", 1, p_.dataWordsPerPacket, WordsPerScan(),
                                         msPerPacket_, sleepFactor));
    producerSleeper_ = StreamSleeper("bytesQueueProducer", 1, p_.dataWordsPerPacket, WordsPerScan(),
                                     msPerPacket_, sleepFactor);
    // The threads start only after every member they touch is set; each lambda runs one step of
    // its thread.
    StartThread(
        0, [this] { ReadFromDevice(); }, 0);
    StartThread(
        1, [this] { ProduceSamples(); }, 1);
    connection_->InitialFlushIfNeeded();
    std::ostringstream line;
    // max(1u, …) keeps a stream with no channels from dividing by zero.
    line << "AutoResponse streaming initialized. ZRN buffer size: "
         << p_.bucket->GetNumWritable() / std::max(1u, p_.channels->numChannels) << " scans"
         << ", deviceScanRate: " << p_.scanRate << ", dataWordsPerPacket: " << p_.dataWordsPerPacket
         << ", expected time per packet: " << msPerPacket_ << " ms"
         << ", num scans (burst): " << p_.burstNumScans;
    ZrnLog(ZRN_TRACE, line.str(), p_.handle);
}

AutoResponseWatchdog::~AutoResponseWatchdog() {
    TearDown();
}

// Ending the connection unblocks a reader inside ReadStream. Notifying under wakeMutex_ means a
// producer that checked its condition under that lock is already waiting when the notice arrives.
void AutoResponseWatchdog::InterruptReceive() {
    connection_->EndConnection();
    std::lock_guard<std::mutex> lock(wakeMutex_);
    wake_.notify_all();
}

void AutoResponseWatchdog::EndConnection() {
    connection_->EndConnection();
    connection_->Release();  // the threads are joined: the socket goes now, not at the next start
}

void AutoResponseWatchdog::Shutdown() {
    if (!flushOnStop_) {
        StreamWatchdog::Shutdown();
        return;
    }
    int held = 0;
    {
        std::lock_guard<std::timed_mutex> guard(watchdogMutex_);
        const int reason = StopReasonForShutdown();
        // The reader goes on receiving while the device stops and its endpoint drains.
        held = DisableDevice();
        // A device reporting its stream already stopped is still drained. Any other failure skips
        // the flush and is rethrown only after Join, so the threads are joined before an error
        // surfaces.
        if (held == 0 || held == ZRNE_STREAM_NOT_RUNNING) held = FlushDeviceEndpoint();
        stopReason_ = reason;
        p_.bucket->AlertOfError(reason);
        // stopping_ is set only after the flush, because ReceivePacket gives up once it is set and
        // the flush depends on the reader still receiving.
        stopping_.store(true);
    }
    Join();
    if (held != 0 && held != ZRNE_STREAM_NOT_RUNNING) throw held;
}

// Waits until the reader has the packet the device sent last (register 4038 holds the next
// transaction ID). 0, or 1242 after the receive time-out.
int AutoResponseWatchdog::FlushDeviceEndpoint() {
    std::shared_ptr<IntentTarget> device = p_.device.lock();
    if (!device) return 0;
    uint32_t next = 0;
    try {
        next = static_cast<uint32_t>(StreamRegisterIO::Read(device, 4038, ZRN_UINT32));
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, p_.handle, "Unable to get last device transaction id: %d", code);
        return 0;
    }
    // 0 with nothing received: the device sent nothing; after a wrap the last was 65535.
    if (next == 0 && lastTid_.load() < 0) return 0;
    // The register holds the next ID, so the last one sent is one less, modulo 65536: 5 gives 4,
    // and 0 gives 65535.
    const int last = static_cast<int>((next + 0xFFFFu) & 0xFFFFu);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(connection_->GetTimeoutMS());
    // The loop busy-waits with yield for the reader to accept that packet, bounded by the
    // connection's receive time-out.
    while (lastTid_.load() != last) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ZrnLog(ZRN_WARNING, "AutoResponseWatchdog timed out on flush operation", p_.handle);
            return ZRNE_STREAM_FLUSH_TIMEOUT;
        }
        std::this_thread::yield();
    }
    ZrnLog(ZRN_INFO, "AutoResponseWatchdog successfully flushed", p_.handle);
    return 0;
}

void AutoResponseWatchdog::GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) {
    connection_->GetHostReceiveBuffer(size, backlog);
}

// Receives one whole packet under the state mutex; false when the iteration ends without one.
// A quiet time-out (manual or infinite time-outs, bursts) may fall inside a packet: the bytes
// already received stay, and the next iteration goes on from there. Dropping them, as a fresh
// start per iteration did, left the stream misaligned and ended it with a header error.
bool AutoResponseWatchdog::ReceivePacket() {
    std::lock_guard<std::mutex> state(stateMutex_);
    if (stopping_.load()) return false;
    // A fresh start discards bytes left over from an earlier run.
    if (freshStart_) {
        readerFill_ = 0;
        freshStart_ = false;
    }
    // fill refers to readerFill_, so bytes received before an early return or a throw stay counted
    // for the next call.
    int& fill = readerFill_;
    while (fill < packetLength_) {
        const int got = connection_->ReadStream(readerPacket_.data() + fill, packetLength_ - fill);
        if (got < 0) {
            if (stopping_.load()) return false;
            // Only a time-out is quiet: a connection the device ended never delivers again.
            if (infiniteTimeout_ && fill == 0 && connection_->LastFailureWasTimeout()) {
                ZrnLog(ZRN_TRACE, "No bytes read for stream durring infinate timeout", p_.handle);
                return false;
            }
            // The stream socket failing says nothing about the command link, which finds out
            // for itself: the device's connection state is left alone.
            connection_->LogAndThrowError(packetLength_, fill);
        }
        fill += got;
    }
    // The fill is reset only once a whole packet is in readerPacket_.
    fill = 0;
    return true;
}

void AutoResponseWatchdog::ReadFromDevice() {
    // While the stream is disabled or its burst is over, the step only idles.
    if (!enabled_.load() || p_.bucket->GetStreamStatus() == ZRNE_STREAM_BURST_COMPLETE ||
        burstFinished_.load()) {
        deviceSleeper_.IdleSleep();
        return;
    }
    // The backlog is the one the producer last decoded, so the reader's pacing follows the
    // device's reported queue.
    deviceSleeper_.UpdateScansBacklog(deviceScanBacklog_.load(std::memory_order_relaxed));
    deviceSleeper_.VariableSleep();
    try {
        if (!ReceivePacket()) return;
    } catch (int code) {
        // Missing or short responses caused by a time-out are tolerated in manual mode and in
        // bursts. The step returns with any partial bytes kept, and everything else propagates.
        const bool quiet = (code == ZRNE_NO_RESPONSE_BYTES_RECEIVED ||
                            code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED) &&
                           connection_->LastFailureWasTimeout();
        if (quiet && (timeoutMode_ == ZRN_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL || p_.burstNumScans))
            return;
        throw;
    }
    // The burst-complete status is noted before the header check, so it stops the reader even if
    // the check rejects the packet.
    if (p_.burstNumScans &&
        StreamPacket::Parse(readerPacket_.data()).status == ZRNE_STREAM_BURST_COMPLETE)
        burstFinished_.store(true);
    // A rejected packet is neither queued nor recorded in lastTid_.
    if (!headerCheck_.Accept(readerPacket_.data())) return;
    // The first 16-bit field is the transaction ID that FlushDeviceEndpoint compares against.
    lastTid_.store(StreamPacket::U16(readerPacket_.data()));
    PushToQueue();
}

void AutoResponseWatchdog::PushToQueue() {
    std::size_t pushed = 0;
    const std::size_t total = static_cast<std::size_t>(packetLength_);
    // The ring may accept only part of the packet; the rest is retried every microsecond until it
    // fits or the stream stops.
    while (pushed < total) {
        pushed += queue_.Push(readerPacket_.data() + pushed, total - pushed);
        if (pushed == total) break;
        if (stopping_.load()) return;
        std::this_thread::sleep_for(std::chrono::microseconds(1));
    }
    // Dekker pairing with PopFromQueue: the queue's index store above and this load are both
    // sequentially consistent, so a waiting producer is never missed.
    if (producerWaiting_.load()) {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        wake_.notify_one();
    }
}

void AutoResponseWatchdog::PopFromQueue(unsigned char* out, std::size_t count, const char* what) {
    while (queue_.ReadAvailable() < count) {
        if (stopping_.load()) throw ZRNE_STREAM_STOPPING;
        std::unique_lock<std::mutex> lock(wakeMutex_);
        // The flag is set under wakeMutex_ and the queue is checked again before waiting; the wait
        // is also bounded by bytesWaitIncrementUs_, so the loop rechecks even without a notice.
        producerWaiting_.store(true);
        if (queue_.ReadAvailable() < count && !stopping_.load())
            wake_.wait_for(lock, std::chrono::microseconds(bytesWaitIncrementUs_));
        producerWaiting_.store(false);
    }
    const std::size_t got = queue_.Pop(out, count);
    // After ReadAvailable has reached count, a short Pop is reported on stderr rather than the log
    // and fails the step.
    if (got != count) {
        std::fprintf(stderr,
                     "Sample-producing stream thread needed to consume %zu %s bytes but consumed "
                     "%zu\n",
                     count, what, got);
        throw ZRNE_UNKNOWN_ERROR;
    }
}

void AutoResponseWatchdog::ProduceSamples() {
    if (!enabled_.load()) {
        producerSleeper_.IdleSleep();
        return;
    }
    // The sleeper's start time is taken at the first enabled step, not at construction.
    if (!producerStarted_) {
        producerSleeper_.MarkStartTime();
        producerStarted_ = true;
    }
    const std::size_t queued = queue_.ReadAvailable();
    // Queued bytes are converted to packets, then words, then scans, multiplying before dividing.
    // For example, with 10 words per packet, a packetLength_ of 40 and 2 words per scan, 120 bytes
    // give 10*120/40/2 = 15 scans.
    producerSleeper_.UpdateScansBacklog(
        WordsPerScan() ? static_cast<int>(static_cast<std::size_t>(p_.dataWordsPerPacket) * queued /
                                          packetLength_ / WordsPerScan())
                       : 0);
    producerSleeper_.VariableSleep();

    unsigned char* packet = producerPacket_.data();
    PopFromQueue(packet, 8, "header");
    // The length field at offset 4 counts the bytes after the first 6. The header pop took 8, so
    // the frame needs length - 2 more, and 8 + length - 2 = length + 6 = packetLength_; with
    // packetLength_ 48 the length is 42 and 40 frame bytes follow.
    const int length = StreamPacket::U16(packet + 4);
    if (length + 6 != packetLength_) throw ZRNE_UNKNOWN_ERROR;  // checked by the reader
    PopFromQueue(packet + 8, static_cast<std::size_t>(length - 2), "frame");

    const StreamPacketDecoder::Result decoded = decoder_.Decode(packet, samples_.data());
    // The backlog stored here feeds the reader's sleeper at its next step.
    deviceScanBacklog_.store(decoded.deviceBacklog, std::memory_order_relaxed);
    AddToBucket(decoded.count, samples_.data(), decoded.deviceBacklog, decoded.skippedScans,
                decoded.status);
}
