/*
 * Feeds application values to one of four device stream-out slots. InitializeStreamOut resolves
 * the slot's registers from the target's type, writes its setup registers, sizes an SPSC ring and
 * starts a worker thread that holds a shared reference. WriteBuffer pushes into the ring under
 * configurationMutex_ and wakes the worker. The worker's SamplesToDevice pops values in packets
 * sized from the device's maximum bytes and ends each batch with set-loop and status exchanges.
 * wakeMutex_ with wake_ and progress_ coordinates waits, and stopping_ and failure_ report how the
 * worker ended.
 */
#include "stream/StreamOut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "CorvaneM.h"
#include "base/TimedLock.h"
#include "constants/Interpreter.h"
#include "constants/ModbusInterpreter.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/IntentTarget.h"
#include "pipeline/OperationalConstraints.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "platform/Platform.h"
#include "platform/PlatformFactory.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "stream/StreamRegisterIO.h"

namespace {

// InitializeStreamOut refuses rates above this.
constexpr double kMaxScanRate = 100000.0;
// Slot indexes 0 to 3 are accepted.
constexpr int kNumSlots = 4;
// Poll interval for queue waits, so a missed notification delays a waiter by at most this long.
constexpr auto kQueuedPoll = std::chrono::milliseconds(5);
// WriteBuffer waits at most this long for ring room.
constexpr auto kRoomWait = std::chrono::seconds(1);
// Length of each attempt StopAfterError makes at configurationMutex_.
constexpr auto kStopLockAttempt = std::chrono::milliseconds(50);
// SleepFor never waits less than this, so a zero or negative computed pause still yields.
constexpr auto kShortestSleep = std::chrono::microseconds(500);

// Loads the constants interpreter if needed; each register lookup calls it.
std::shared_ptr<ModbusInterpreter> Constants() {
    return ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE);
}

// The buffer register and its width follow the target's type: whole 16- and 32-bit values
// travel as they are, everything else as a float.
struct BufferKind {
    const char* suffix;
    int type;
    int bytes;
};
// For example, a UINT32 target uses the _BUFFER_U32 register with 4-byte values, while a float
// target, or any type not listed, uses _BUFFER_F32.
BufferKind BufferFor(int targetType) {
    switch (targetType) {
        case ZRN_UINT16:
            return {"_BUFFER_U16", ZRN_UINT16, 2};
        case ZRN_UINT32:
            return {"_BUFFER_U32", ZRN_UINT32, 4};
        default:
            return {"_BUFFER_F32", ZRN_FLOAT32, 4};
    }
}

}  // namespace

StreamOut::StreamOut(std::weak_ptr<IntentTarget> device, int handle)
    : device_(std::move(device)), handle_(handle) {}

// Sets stopping_ and wakes the worker before joining. Exceptions are logged and not let out of the
// destructor.
StreamOut::~StreamOut() {
    try {
        stopping_.store(true);
        wake_.notify_all();
        if (thread_.joinable()) {
            // The thread's own reference can be the last one: it then ends right after this.
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
        // On the join path, the worker has ended before the ring is freed.
        queue_.reset();
        ZrnLogf(ZRN_TRACE, handle_, "stream-out %d destroyed", index_);
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, handle_, "Error in stream subclass destructor: %d", code);
    } catch (...) {
        ZrnLog(ZRN_ERROR, "Error in stream subclass destructor: unknown", handle_);
    }
}

// For example, 1040 bytes with 4-byte values gives (522 - 12) / 4 = 127, and 64 bytes with 2-byte
// values gives (64 - 12) / 2 - 1 = 25. Very small sizes give 1.
int StreamOut::SamplesPerWrite(int userMaxBytes, int bytesPerValue) {
    if (userMaxBytes >= 500) return (std::min(userMaxBytes, 522) - 12) / bytesPerValue;
    return std::max(1, (userMaxBytes - 12) / bytesPerValue - 1);
}

std::string StreamOut::GetStreamOutRegString() const {
    // Index 2 gives STREAM_OUT2, the prefix for all seven register names.
    return "STREAM_OUT" + std::to_string(index_);
}

void StreamOut::InitializeStreamOut(int index, int target, double scanRate,
                                    const std::function<void()>& beforeDeviceWrites) {
    // Holding configurationMutex_ keeps WriteBuffer out until setup ends.
    std::unique_lock<std::timed_mutex> lock(configurationMutex_);
    // NaN and rates that are not positive are refused too: the pacing divides by the rate.
    if (!(scanRate <= kMaxScanRate) || !(scanRate > 0.0)) {
        ZrnLog(ZRN_ERROR, "Error during InitializeStreamOut Bad ScanRate", handle_);
        throw ZRNE_INVALID_PARAMETER;
    }
    if (index < 0 || index >= kNumSlots) {
        ZrnLog(ZRN_ERROR, "Error during InitializeStreamOut Bad StreamOutIndex", handle_);
        throw ZRNE_INVALID_STREAM_OUT_INDEX;
    }
    index_ = index;
    target_ = target;
    scanRate_ = scanRate;
    auto& config = LibraryConfigurations::GetInstanceReference();
    // The device buffer size comes from configuration, not from the caller.
    deviceBufferBytes_ =
        static_cast<int>(config.GetInt(ZRN_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES));
    // Must precede the register writes, since it fills regs_ and bytesPerValue_.
    ResolveRegisters();
    // The hook runs after register lookup and before the first device write.
    if (beforeDeviceWrites) beforeDeviceWrites();

    InitStreamRegister(regs_.target, ZRN_UINT32, target);
    InitStreamRegister(regs_.allocate, ZRN_UINT32, deviceBufferBytes_);
    InitStreamRegister(regs_.enable, ZRN_UINT32, 1);
    InitStreamRegister(regs_.loopValues, ZRN_UINT32, loopSize_);

    std::shared_ptr<IntentTarget> device = device_.lock();
    if (!device) throw ZRNE_INVALID_HANDLE;
    samplesPerWrite_ = SamplesPerWrite(device->GetDeviceFacts().userMaxNumBytes, bytesPerValue_);
    // Half the device buffer in values, at least 1. For example, 512 bytes of 4-byte values gives
    // 64, and the free space starts at the whole 128.
    halfBuffer_ = std::max(1, deviceBufferBytes_ / (2 * bytesPerValue_));
    deviceFreeSpace_ = 2 * halfBuffer_;

    // Configured seconds times the rate, clamped to 0 through 2e9, plus one. For example, 5 s at
    // 1000 Hz asks for 5001 slots.
    const double capacity =
        static_cast<double>(config.GetInt(ZRN_STREAM_OUT_BUFFER_MAX_NUM_SECONDS)) * scanRate;
    try {
        queue_ = std::make_unique<SpscRing<double>>(
            static_cast<std::size_t>(std::max(0.0, std::min(capacity, 2e9))) + 1);
    } catch (const std::bad_alloc&) {
        ZrnLog(ZRN_ERROR, "Memory allocation error in StreamOut", handle_);
        throw ZRNE_MEMORY_ALLOCATION_FAILURE;
    }
    // Two spare slots past the largest packet hold the set-loop value and the status read that
    // Send appends.
    scratch_.assign(static_cast<std::size_t>(samplesPerWrite_) + 2, 0.0);

    // Requires that a shared_ptr already owns this object. The worker's copy keeps the object
    // alive until the worker ends, which is why the destructor handles running on the worker.
    std::shared_ptr<StreamOut> self = shared_from_this();
    thread_ = std::thread([self] { self->CatchRunErrors(); });
    // Thread priority is raised only in mode 1.
    if (config.GetInt(ZRN_STREAM_THREADS_PRIORITY_MODE) == 1) {
        auto native = thread_.native_handle();
        PlatformFactory::GetPlatform()->SetZRNThreadPriority(&native, 1);
    }
}

void StreamOut::ResolveRegisters() {
    int targetType;
    try {
        // A failed lookup and a refused type are both logged and rethrown.
        targetType = Constants()->AddressToType(target_);
        // A string, a byte array or a 64-bit value cannot be written one number per scan.
        if (targetType == ZRN_STRING || targetType == ZRN_BYTE || targetType == ZRN_UINT64)
            throw ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE;
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, handle_,
                "Error during SetupOutBufferType code=%d. Problem setting up stream-out buffer.",
                code);
        throw;
    }
    const BufferKind buffer = BufferFor(targetType);
    bytesPerValue_ = buffer.bytes;
    // 2 for 16-bit buffers and 1 for 32-bit ones. Packet sizing subtracts it once per extra frame.
    reserve_ = 4 / bytesPerValue_;
    const std::string base = GetStreamOutRegString();
    const std::string names[] = {base + "_TARGET",       base + "_BUFFER_ALLOCATE_NUM_BYTES",
                                 base + "_ENABLE",       base + "_LOOP_NUM_VALUES",
                                 base + "_SET_LOOP",     base + buffer.suffix,
                                 base + "_BUFFER_STATUS"};
    // The pointers stay valid while names lives, which covers the lookup call.
    const char* pointers[7];
    for (int i = 0; i < 7; ++i) pointers[i] = names[i].c_str();
    int addresses[7], types[7];
    try {
        Constants()->NamesToAddressesAndTypes(7, pointers, addresses, types);
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, handle_, "Error during GetStreamAddressesAndTypes code=%d.", code);
        throw;
    }
    // Only the buffer's type is kept; the other registers are always written as UINT32.
    regs_ = Registers{addresses[0], addresses[1], addresses[2], addresses[3],
                      addresses[4], addresses[5], addresses[6], types[5]};
}

void StreamOut::InitStreamRegister(int address, int type, double value) {
    std::shared_ptr<IntentTarget> device = device_.lock();
    if (!device) throw ZRNE_INVALID_HANDLE;
    try {
        StreamRegisterIO::Write(device, address, type, value);
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, handle_,
                "Error during InitStreamRegister code=%d. WriteValues (..., %d, %d, %f)", code,
                address, type, value);
        throw;
    }
}

// Returns the ring's free slots after the push. A negative count acts as 0 and only reports the
// space.
int StreamOut::WriteBuffer(int numValues, const double* values) {
    std::unique_lock<std::timed_mutex> lock(configurationMutex_);
    ThrowIfStopping();
    if (!queue_) throw ZRNE_STREAM_STOPPING;
    const std::size_t count = static_cast<std::size_t>(std::max(0, numValues));
    // A batch larger than the whole ring can never fit, so it fails at once without waiting.
    if (count > queue_->Capacity()) {
        ZrnLog(ZRN_ERROR,
               "Error during WriteBuffer. Tried writing more samples than the size of the write "
               "queue",
               handle_);
        throw ZRNE_STREAM_OUT_QUEUE_OVERFLOW;
    }
    if (queue_->WriteAvailable() < count) {
        ZrnLog(ZRN_ERROR, "Error during WriteBuffer. Will wait 1 second and retry the write",
               handle_);
        // Up to a second, going on as soon as the thread made the room.
        const auto deadline = std::chrono::steady_clock::now() + kRoomWait;
        // Each pass waits on progress_ for at most kQueuedPoll and throws if a stop began in the
        // meantime.
        while (queue_->WriteAvailable() < count && std::chrono::steady_clock::now() < deadline) {
            std::unique_lock<std::mutex> wakeLock(wakeMutex_);
            progress_.wait_for(wakeLock, kQueuedPoll);
            ThrowIfStopping();
        }
        if (queue_->WriteAvailable() < count) {
            ZrnLogf(ZRN_ERROR, handle_,
                    "Error during WriteBuffer code=%d. Tried writing %d samples when there was "
                    "only space for %d samples",
                    ZRNE_STREAM_OUT_QUEUE_OVERFLOW, numValues,
                    static_cast<int>(queue_->WriteAvailable()));
            throw ZRNE_STREAM_OUT_QUEUE_OVERFLOW;
        }
    }
    if (count > 0) {
        const std::size_t pushed = queue_->Push(values, count);
        // A push that takes fewer values than checked for is reported as an unknown error.
        if (pushed != count) {
            std::fprintf(stderr,
                         "user value reading stream thread needed to produce %d samples but "
                         "produced %d\n",
                         numValues, static_cast<int>(pushed));
            throw ZRNE_UNKNOWN_ERROR;
        }
        // Wakes the worker out of WaitForQueued.
        wake_.notify_all();
    }
    return static_cast<int>(queue_->WriteAvailable());
}

// Returns 0 once the ring is empty and no pass is mid-flight. After a stop, it returns the
// worker's failure code, or ZRNE_STREAM_STOPPING if there is none.
int StreamOut::WaitUntilDelivered() {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    progress_.wait(lock, [this] {
        return stopping_.load() || (!passInProgress_ && queue_->ReadAvailable() == 0);
    });
    if (stopping_.load()) return failure_.load() != 0 ? failure_.load() : ZRNE_STREAM_STOPPING;
    return 0;
}

// Also ends when the aperiodic worker is waiting for device room. Past limit, it reports
// ZRNE_SYNCHRONIZATION_TIMEOUT.
int StreamOut::WaitUntilPrimed(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    const bool primed = progress_.wait_for(lock, limit, [this] {
        return stopping_.load() || waitingForRoom_ ||
               (!passInProgress_ && queue_->ReadAvailable() == 0);
    });
    if (stopping_.load()) return failure_.load() != 0 ? failure_.load() : ZRNE_STREAM_STOPPING;
    return primed ? 0 : ZRNE_SYNCHRONIZATION_TIMEOUT;
}

void StreamOut::MarkWaitingForRoom(bool waiting) {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        waitingForRoom_ = waiting;
    }
    // Only setting the flag notifies, since no waiter is waiting for it to clear.
    if (waiting) progress_.notify_all();
}

// stopping_ is set under wakeMutex_, so a waiter cannot miss it between its check and its wait.
// Joins unless called on the worker.
void StreamOut::Stop() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    progress_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void StreamOut::AlterSetLoop(int value) {
    // Taking setLoopMutex_ waits for any set-loop exchange in progress, so the new value applies
    // to the next one.
    std::lock_guard<std::mutex> lock(setLoopMutex_);
    setLoopValue_.store(value);
}

void StreamOut::ClearStreamOutDeviceBuffer() {
    std::shared_ptr<IntentTarget> device = device_.lock();
    if (!device) throw ZRNE_INVALID_HANDLE;
    StreamRegisterIO::Write(device, regs_.enable, ZRN_UINT32, 0);
}

void StreamOut::ThrowIfStopping() const {
    if (stopping_.load()) throw ZRNE_STREAM_STOPPING;
}

void StreamOut::SleepFor(std::chrono::microseconds duration) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    // Waits on wake_ so a stop cuts the sleep short.
    wake_.wait_for(lock, std::max(duration, std::chrono::microseconds(kShortestSleep)),
                   [this] { return stopping_.load(); });
    ThrowIfStopping();
}

int StreamOut::WaitForQueued() {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    for (;;) {
        if (stopping_.load()) throw ZRNE_STREAM_STOPPING;
        const std::size_t queued = queue_->ReadAvailable();
        if (queued > 0) {
            // Marked before the first value leaves the queue: the delivery wait then never
            // sees an empty queue while values are on their way.
            passInProgress_ = true;
            return static_cast<int>(queued);
        }
        // Polls every kQueuedPoll even without a notification.
        wake_.wait_for(lock, kQueuedPoll);
    }
}

void StreamOut::NotifyProgress() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        passInProgress_ = false;
    }
    progress_.notify_all();
}

// Worker body: after each batch it clears passInProgress_ and wakes waiters. An int thrown once a
// stop has begun is not stored as a failure.
void StreamOut::CatchRunErrors() {
    try {
        while (!stopping_.load()) {
            SamplesToDevice();
            NotifyProgress();
        }
    } catch (int code) {
        if (!stopping_.load()) failure_.store(code);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Memory allocation error in StreamOut\n");
        ZrnLog(ZRN_ERROR, "Memory allocation error in StreamOut", handle_);
        failure_.store(ZRNE_MEMORY_ALLOCATION_FAILURE);
    } catch (const std::length_error& e) {
        const std::string text = std::string("Fatal length error in StreamOut: ") + e.what();
        std::fprintf(stderr, "%s\n", text.c_str());
        ZrnLog(ZRN_ERROR, text, handle_);
        failure_.store(ZRNE_UNKNOWN_ERROR);
    } catch (...) {
        std::fprintf(stderr, "Unknown error in StreamOut\n");
        ZrnLog(ZRN_ERROR, "Unknown error in StreamOut", handle_);
        failure_.store(ZRNE_UNKNOWN_ERROR);
    }
    // Marks the stream stopping; the final NotifyProgress then releases WaitUntilDelivered and
    // WaitUntilPrimed.
    StopAfterError();
    NotifyProgress();
}

void StreamOut::StopAfterError() {
    // Takes the lock in timed attempts rather than blocking, so it returns as soon as another
    // thread sets stopping_.
    std::unique_lock<std::timed_mutex> lock(configurationMutex_, std::defer_lock);
    while (!stopping_.load()) {
        if (TryLockFor(lock, kStopLockAttempt)) {
            stopping_.store(true);
            return;
        }
    }
}

// Pops count values into scratch_ and sends up to three frames in one intent: buffer data, the
// set-loop value and a status read.
void StreamOut::Send(Exchange kind, int count) {
    ThrowIfStopping();
    std::shared_ptr<IntentTarget> device = device_.lock();
    if (!device) throw ZRNE_INVALID_HANDLE;
    static const char* const kPopProblems[] = {
        "problem popping stream-out value from queue (write max packet size)\n",
        "problem popping stream-out value from queue (write with buffer status)\n",
        "problem popping stream-out value from queue (write with set loop)\n", ""};
    static const char* const kExecuteProblems[] = {
        "Error during WriteBuffer eAddresses (max packet size) call. code=%d\n",
        "Error during WriteBuffer eAddresses (write with read buffer status) call. code=%d",
        "Error during WriteBuffer eAddresses call (write with set loop). code=%d",
        "Error during WriteBuffer eAddresses (read buffer status) call. code=%d"};
    // kind's value indexes both message tables, so each table has one entry per Exchange value in
    // its order.
    const int which = static_cast<int>(kind);
    count = std::max(0, count);
    // Grows scratch_ to hold the values plus the two appended slots.
    if (scratch_.size() < static_cast<std::size_t>(count) + 2)
        scratch_.resize(static_cast<std::size_t>(count) + 2);
    if (count > 0 && queue_->Pop(scratch_.data(), static_cast<std::size_t>(count)) !=
                         static_cast<std::size_t>(count)) {
        std::fprintf(stderr, "%s", kPopProblems[which]);
        throw ZRNE_UNKNOWN_ERROR;
    }

    // Frames: the buffer data (when there are values), the set-loop write, the status read.
    int addresses[3], types[3], directions[3], counts[3];
    int frames = 0;
    auto add = [&](int address, int type, int direction, int n) {
        addresses[frames] = address;
        types[frames] = type;
        directions[frames] = direction;
        counts[frames] = n;
        ++frames;
    };
    if (count > 0) add(regs_.buffer, regs_.bufferType, ZRN_WRITE, count);
    if (kind == Exchange::kWithSetLoop) {
        // The set-loop value sits right after the values, for example at index 10 for 10 values,
        // and the status read lands in the next slot.
        scratch_[static_cast<std::size_t>(count)] = setLoopValue_.load();
        add(regs_.setLoop, ZRN_UINT32, ZRN_WRITE, 1);
    }
    const bool readsStatus = kind != Exchange::kFull;
    if (readsStatus) add(regs_.status, ZRN_UINT32, ZRN_READ, 1);
    // Only a full exchange with no values has no frames.
    if (frames == 0) return;
    try {
        UserIntent intent;
        IntentFactory::GenerateIntent(frames, addresses, types, directions, counts, scratch_.data(),
                                      &intent);
        OperationalConstraints constraints;
        constraints.SetAllowsChunkedFeedbacks(true);
        constraints.SetAllowsSingleDirection(false);
        intent.SetOperationalConstraints(constraints);
        intent.SetDoCompressToArrays(false);
        intent.SetDevice(device);
        ZRPipeline::PrepareIntent(&intent, device->GetDeviceFacts().userMaxNumBytes);
        int errorAddress = 0;
        ZRPipeline::ExecuteIntent(&intent, &errorAddress);
        ZRPipeline::ParseResponse(&intent);
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, handle_, kExecuteProblems[which], code);
        throw;
    }
    // With a status read, the device's reported free space replaces the estimate. A full write
    // without one subtracts the values sent.
    if (readsStatus) {
        const std::size_t at =
            static_cast<std::size_t>(count) + (kind == Exchange::kWithSetLoop ? 1 : 0);
        deviceFreeSpace_ = static_cast<int>(scratch_[at]);
    } else {
        deviceFreeSpace_ -= count;
    }
    // queuedValues_ keeps what remains of the batch, and writtenInChunk_ counts values sent since
    // the aperiodic code last reset it.
    writtenInChunk_ += count;
    queuedValues_ -= count;
}

void StreamOut::WriteMaxSamplesPerPacket(int count) {
    Send(Exchange::kFull, count);
}

void StreamOut::WriteWithBufferStatus(int count) {
    Send(Exchange::kWithStatus, count);
}

void StreamOut::WriteWithSetLoopAndBufferStatus(int count) {
    // Holding setLoopMutex_ keeps AlterSetLoop from changing the value during the exchange.
    std::lock_guard<std::mutex> lock(setLoopMutex_);
    ThrowIfStopping();
    ZrnLogf(ZRN_TRACE, handle_, "stream %d setLoop", index_);
    Send(Exchange::kWithSetLoop, count);
}

void StreamOut::SamplesToDevice() {
    std::lock_guard<std::mutex> lock(writeMutex_);
    const int queued = WaitForQueued();
    queuedValues_ = queued;
    // For example, with 130 queued and 127 per write, one full packet leaves 3 values.
    for (int i = 0; i < queued / samplesPerWrite_; ++i) WriteMaxSamplesPerPacket(samplesPerWrite_);
    // What a closing set-loop exchange carries beside its two other frames.
    const int closing = samplesPerWrite_ - 2 * reserve_;
    // The remainder exceeds the closing exchange's room only by a little. For example, a remainder
    // of 126 with closing 125 sends 1 here and then 125.
    if (queuedValues_ > closing) WriteWithSetLoopAndBufferStatus(queuedValues_ - closing);
    WriteWithSetLoopAndBufferStatus(queuedValues_);
}

void StreamOut::ReadBufferStatus() {
    Send(Exchange::kStatusOnly, 0);
}

void AperiodicStreamOut::WaitForDeviceRoom(int count) {
    // With enough room it returns at once. Otherwise, the Clear guard unmarks waiting on every
    // exit, thrown or not.
    if (deviceFreeSpace_ >= count) return;
    // The device holds all it can take for now: a stream may start (see WaitUntilPrimed).
    MarkWaitingForRoom(true);
    struct Clear {
        AperiodicStreamOut* self;
        ~Clear() { self->MarkWaitingForRoom(false); }
    } clear{this};
    while (deviceFreeSpace_ < count) {
        // The pause scales with the shortfall: 100 values short at 1000 Hz sleeps 75000 µs before
        // status is read again.
        SleepFor(std::chrono::microseconds(
            static_cast<long long>((count - deviceFreeSpace_) * 750000.0 / scanRate_)));
        ReadBufferStatus();
    }
}

void AperiodicStreamOut::SendCorrection(int amount, bool wholeHalf) {
    // For example, with perPacket 126 and closing 125, an amount of 252 in a whole half gives a
    // tail of 126, so 1 value goes first in a full packet. An amount of 300 gives a tail of 48 and
    // sends nothing extra.
    const int perPacket = samplesPerWrite_ - reserve_;
    const int closing = samplesPerWrite_ - 2 * reserve_;
    int tail = amount % perPacket;
    if (wholeHalf && tail == 0) tail = perPacket;
    // A count of values: the excess over what the closing exchange carries goes first, so
    // that the packets with status leave exactly that much for it.
    if (tail > closing && tail != amount) WriteMaxSamplesPerPacket(tail - closing);
}

// Sends the batch one half buffer at a time, each half waiting for device room and ending with a
// set-loop exchange, then sends the remainder the same way.
void AperiodicStreamOut::SamplesToDevice() {
    std::lock_guard<std::mutex> lock(writeMutex_);
    queuedValues_ = WaitForQueued();
    const int half = halfBuffer_;
    const int perPacket = samplesPerWrite_ - reserve_;
    // For example, 300 queued with a half of 128 gives 2 halves. Send lowers queuedValues_ to
    // leave 44 for the remainder.
    const int halves = queuedValues_ / half;
    for (int i = 0; i < halves; ++i) {
        WaitForDeviceRoom(half);
        SendCorrection(half - writtenInChunk_, true);
        const int packets = (half - writtenInChunk_) / perPacket;
        for (int k = 0; k < packets; ++k) WriteWithBufferStatus(perPacket);
        WriteWithSetLoopAndBufferStatus(half - writtenInChunk_);
        // Reset so the next half counts its sent values from zero.
        writtenInChunk_ = 0;
    }
    if (queuedValues_ > 0) {
        const int rest = queuedValues_;
        WaitForDeviceRoom(rest);
        SendCorrection(rest, false);
        const int packets = queuedValues_ / perPacket;
        for (int k = 0; k < packets; ++k) WriteWithBufferStatus(perPacket);
        WriteWithSetLoopAndBufferStatus(queuedValues_);
        writtenInChunk_ = 0;
    }
}
