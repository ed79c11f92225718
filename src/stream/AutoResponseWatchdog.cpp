#include "stream/AutoResponseWatchdog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "CorvaneM.h"
#include "conversion/KSeriesCalibrator.h"
#include "pipeline/TypeConverter.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "stream/StreamBucket.h"
#include "stream/StreamTiming.h"
#include "transports/AutoResponseConnection.h"

namespace {

std::size_t QueueCapacity(double rate, int wordsPerPacket) {
    return static_cast<std::size_t>((rate + 1) * wordsPerPacket * 20 + (rate / 100 + 1) * 16) + 1;
}

}  // namespace

AutoResponseWatchdog::AutoResponseWatchdog(const StreamParameters& parameters,
                                           std::unique_ptr<AutoResponseConnection> connection)
    : StreamWatchdog(parameters),
      connection_(std::move(connection)),
      packetLength_(StreamPacket::kHeaderBytes + 2 * parameters.dataWordsPerPacket),
      expectedType_(parameters.deviceType == ZRN_dtK8 ? StreamPacket::kTypeK8
                                                      : StreamPacket::kTypeK),
      readerPacket_(static_cast<std::size_t>(packetLength_)),
      producerPacket_(static_cast<std::size_t>(packetLength_)),
      // A K8 block yields up to 8 values from 12 words: room for the worst case.
      samples_(static_cast<std::size_t>(parameters.dataWordsPerPacket) +
               parameters.channels->numChannels + 8),
      msPerPacket_(StreamTiming::CalculateMillisecondsPerRead(parameters.scanRate, WordsPerScan(),
                                                              parameters.dataWordsPerPacket)),
      burstValuesLeft_(static_cast<uint64_t>(parameters.burstNumScans) *
                       parameters.channels->numChannels),
      queue_(QueueCapacity(parameters.scanRate, parameters.dataWordsPerPacket)) {
    auto& config = LibraryConfigurations::GetInstanceReference();
    const double sleepFactor = config.GetFloat(ZRN_STREAM_SLEEP_FACTOR);
    const long increment = static_cast<long>(config.GetInt(ZRN_STREAM_BYTES_WAIT_INCREMENT));
    bytesWaitIncrementUs_ = increment != 0 ? increment : static_cast<long>(msPerPacket_ * 500);
    if (bytesWaitIncrementUs_ < 1) bytesWaitIncrementUs_ = 1;
    timeoutMode_ = static_cast<int>(config.GetInt(ZRN_STREAM_RECEIVE_TIMEOUT_MODE));
    unsigned timeoutMs;
    if (timeoutMode_ == ZRN_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL) {
        timeoutMs = static_cast<unsigned>(config.GetInt(ZRN_STREAM_RECEIVE_TIMEOUT_MS));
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
        timeoutMs = static_cast<unsigned>(StreamTiming::CalculateTimeout(msPerPacket_));
    }
    ZrnLogf(ZRN_TRACE, p_.handle, "AutoResponse stream timeout: %d ms",
            static_cast<int>(timeoutMs));
    connection_->SetTimeoutMS(timeoutMs);
    deviceSleeper_ = StreamSleeper("device", 1, p_.dataWordsPerPacket, WordsPerScan(), msPerPacket_,
                                   sleepFactor);
    producerSleeper_ = StreamSleeper("bytesQueueProducer", 1, p_.dataWordsPerPacket, WordsPerScan(),
                                     msPerPacket_, sleepFactor);
    StartThread(
        0, [this] { ReadFromDevice(); }, 0);
    StartThread(
        1, [this] { ProduceSamples(); }, 1);
    connection_->InitialFlushIfNeeded();
    std::ostringstream line;
    line << "AutoResponse streaming initialized. ZRN buffer size: "
         << p_.bucket->GetNumWritable() / std::max(1u, p_.channels->numChannels) << " scans"
         << ", deviceScanRate: " << p_.scanRate << ", dataWordsPerPacket: " << p_.dataWordsPerPacket
         << ", expected time per packet: " << msPerPacket_ << " ms"
         << ", num scans (burst): " << p_.burstNumScans;
    ZrnLog(ZRN_TRACE, line.str(), p_.handle);
}

AutoResponseWatchdog::~AutoResponseWatchdog() {
    stopping_.store(true);
    std::lock_guard<std::timed_mutex> guard(watchdogMutex_);
    try {
        Join();
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, p_.handle, "Error in stream subclass destructor: %d", code);
    } catch (...) {
        ZrnLog(ZRN_ERROR, "Error in stream subclass destructor: unknown", p_.handle);
    }
}

void AutoResponseWatchdog::InterruptReceive() {
    connection_->EndConnection();
    std::lock_guard<std::mutex> lock(wakeMutex_);
    wake_.notify_all();
}

void AutoResponseWatchdog::EndConnection() {
    connection_->EndConnection();
    connection_->Release();  // the threads are joined: the socket goes now, not at the next start
}

void AutoResponseWatchdog::GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) {
    connection_->GetHostReceiveBuffer(size, backlog);
}

// Receives one whole packet under the state mutex; false when the iteration ends without one.
bool AutoResponseWatchdog::ReceivePacket() {
    std::lock_guard<std::mutex> state(stateMutex_);
    if (stopping_.load()) return false;
    int fill = 0;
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
    return true;
}

void AutoResponseWatchdog::ReadFromDevice() {
    if (!enabled_.load() || p_.bucket->GetStreamStatus() == ZRNE_STREAM_BURST_COMPLETE ||
        burstFinished_.load()) {
        deviceSleeper_.IdleSleep();
        return;
    }
    deviceSleeper_.UpdateScansBacklog(deviceScanBacklog_.load(std::memory_order_relaxed));
    deviceSleeper_.VariableSleep();
    try {
        if (!ReceivePacket()) return;
    } catch (int code) {
        const bool quiet = (code == ZRNE_NO_RESPONSE_BYTES_RECEIVED ||
                            code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED) &&
                           connection_->LastFailureWasTimeout();
        if (quiet && (timeoutMode_ == ZRN_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL || p_.burstNumScans))
            return;
        throw;
    }
    const StreamPacket::Header header = StreamPacket::Parse(readerPacket_.data());
    if (p_.burstNumScans && header.status == ZRNE_STREAM_BURST_COMPLETE) burstFinished_.store(true);
    if (header.transactionId != expectedTid_) {
        ZrnLogf(ZRN_ERROR, p_.handle, "TransactionID was %d, but was expected to be %d",
                header.transactionId, expectedTid_);
        if (++tidMismatches_ < 2) return;
        ZrnLogf(ZRN_ERROR, p_.handle, "Transaction ID was not correct for %d attempts",
                tidMismatches_);
        tidMismatches_ = 0;
        throw ZRNE_TRANSACTION_ID_ERR;
    }
    tidMismatches_ = 0;
    const int fieldError = StreamPacket::CheckModbusFields(header, packetLength_);
    if (fieldError == ZRNE_PROTOCOL_ID_ERR)
        ZrnLogf(ZRN_ERROR, p_.handle, "Protocol was %d, but was expected to be %d", header.protocol,
                0);
    else if (fieldError == ZRNE_FUNCTION_ERR)
        ZrnLogf(ZRN_ERROR, p_.handle, "Function ID was %d, but was expected to be %d",
                header.function, StreamPacket::kFeedbackFunction);
    else if (fieldError != 0)
        ZrnLogf(ZRN_ERROR, p_.handle, "Modbus length was %d, but was expected to be %d",
                header.length, packetLength_ - 6);
    if (fieldError != 0) throw fieldError;
    expectedTid_ = static_cast<uint16_t>(expectedTid_ + 1);
    PushToQueue();
}

void AutoResponseWatchdog::PushToQueue() {
    std::size_t pushed = 0;
    const std::size_t total = static_cast<std::size_t>(packetLength_);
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
        producerWaiting_.store(true);
        if (queue_.ReadAvailable() < count && !stopping_.load())
            wake_.wait_for(lock, std::chrono::microseconds(bytesWaitIncrementUs_));
        producerWaiting_.store(false);
    }
    const std::size_t got = queue_.Pop(out, count);
    if (got != count) {
        std::fprintf(stderr,
                     "Sample-producing stream thread needed to consume %zu %s bytes but consumed "
                     "%zu\n",
                     count, what, got);
        throw ZRNE_UNKNOWN_ERROR;
    }
}

void AutoResponseWatchdog::Emit(double value, int* count) {
    samples_[static_cast<std::size_t>((*count)++)] = value;
}

int AutoResponseWatchdog::ConvertK(const unsigned char* data, int numWords) {
    int count = 0;
    for (int i = 0; i < numWords; ++i) Emit(ConvertWord(StreamPacket::U16(data + 2 * i)), &count);
    return count;
}

int AutoResponseWatchdog::ConvertK8(const unsigned char* data, int numWords,
                                    const StreamPacket::Header& header) {
    const ChannelList& channels = *p_.channels;
    int count = 0;
    const int numBytes = 2 * numWords;
    bool markerSeen = false;
    for (int b = 0; b < numBytes;) {
        if (markerBytesLeft_ > 0) {
            if (data[b] != 0xFF) {
                ZrnLogf(ZRN_WARNING, p_.handle,
                        "During auto-recovery, expected scan arByteOffset [%u] to be 0xFF, but "
                        "was %x",
                        static_cast<unsigned>(b), data[b]);
                throw ZRNE_UNKNOWN_ERROR;
            }
            ++b;
            --markerBytesLeft_;
            continue;
        }
        if (header.status == ZRNE_STREAM_AUTO_RECOVERY_END && !markerSeen &&
            b / 2 == header.backlog && k8Fill_ == 0) {
            markerSeen = true;
            markerBytesLeft_ = 2 * WordsPerScan();
            for (unsigned c = 0; c < channels.numChannels; ++c) Emit(ZRN_DUMMY_VALUE, &count);
            continue;
        }
        const uint32_t address = channels.posChannels[channelIndex_];
        if (address < 600) {
            k8Block_[k8Fill_++] = data[b++];
            if (k8Fill_ < 24) continue;
            k8Fill_ = 0;
            unsigned char groups[3][8];
            for (int g = 0; g < 3; ++g)
                TypeConverter::BitwiseTransposition_8x8(k8Block_ + 8 * g, groups[g]);
            while (channels.posChannels[channelIndex_] < 600) {
                const unsigned input = channels.posChannels[channelIndex_] / 2 % 8;
                const uint32_t code = (static_cast<uint32_t>(groups[0][input]) << 16) |
                                      (static_cast<uint32_t>(groups[1][input]) << 8) |
                                      groups[2][input];
                Emit(p_.calibrator->CalibrateSample(reinterpret_cast<const unsigned char*>(&code),
                                                    4, p_.channels, channelIndex_),
                     &count);
                if (++channelIndex_ >= channels.numChannels) {
                    channelIndex_ = 0;
                    break;
                }
            }
            continue;
        }
        if (b + 1 >= numBytes) throw ZRNE_UNKNOWN_ERROR;  // a word never straddles packets
        Emit(ConvertWord(StreamPacket::U16(data + b)), &count);
        b += 2;
    }
    return count;
}

void AutoResponseWatchdog::ProduceSamples() {
    if (!enabled_.load()) {
        producerSleeper_.IdleSleep();
        return;
    }
    if (!producerStarted_) {
        producerSleeper_.MarkStartTime();
        producerStarted_ = true;
    }
    const std::size_t queued = queue_.ReadAvailable();
    producerSleeper_.UpdateScansBacklog(
        WordsPerScan() ? static_cast<int>(static_cast<std::size_t>(p_.dataWordsPerPacket) * queued /
                                          packetLength_ / WordsPerScan())
                       : 0);
    producerSleeper_.VariableSleep();

    unsigned char* packet = producerPacket_.data();
    PopFromQueue(packet, 8, "header");
    const int length = StreamPacket::U16(packet + 4);
    if (length + 6 != packetLength_) throw ZRNE_UNKNOWN_ERROR;  // checked by the reader
    PopFromQueue(packet + 8, static_cast<std::size_t>(length - 2), "frame");

    const StreamPacket::Header header = StreamPacket::Parse(packet);
    if (header.streamType != expectedType_) {
        ZrnLogf(ZRN_ERROR, p_.handle, "Unexpected stream type: %d, expected %d", header.streamType,
                expectedType_);
        throw ZRNE_UNKNOWN_ERROR;
    }
    if (StreamPacket::IsDeviceStreamError(header.status)) throw static_cast<int>(header.status);
    const int skipped = header.status == ZRNE_STREAM_AUTO_RECOVERY_END ? header.additional : 0;
    int deviceBacklog;
    if (expectedType_ == StreamPacket::kTypeK)
        deviceBacklog = p_.channels->numChannels
                            ? header.backlog / (2 * static_cast<int>(p_.channels->numChannels))
                            : 0;
    else
        deviceBacklog = header.status == ZRNE_STREAM_AUTO_RECOVERY_END ? p_.dataWordsPerPacket
                                                                       : header.backlog * 16;
    deviceScanBacklog_.store(deviceBacklog, std::memory_order_relaxed);

    const unsigned char* data = packet + StreamPacket::kHeaderBytes;
    int count = expectedType_ == StreamPacket::kTypeK
                    ? ConvertK(data, p_.dataWordsPerPacket)
                    : ConvertK8(data, p_.dataWordsPerPacket, header);
    if (p_.burstNumScans) {
        // Past the burst's last scan the device pads with dummy values: drop them.
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            const bool dummy = StreamBucket::IsDummy(samples_[i]);
            if (dummy && burstValuesLeft_ == 0 && header.status == ZRNE_STREAM_BURST_COMPLETE)
                continue;
            if (burstValuesLeft_ > 0) --burstValuesLeft_;
            samples_[kept++] = samples_[i];
        }
        count = kept;
    }
    try {
        p_.bucket->AddSamples(count, samples_.data(), deviceBacklog, skipped, header.status);
    } catch (int code) {
        if (code == ZRNE_STREAM_BUFFER_FULL)
            ZrnLog(ZRN_ERROR, "ZRN buffer is full", p_.handle);
        else
            ZrnLogf(ZRN_ERROR, p_.handle, "Error writing scans to buffer: %d", code);
        throw;
    }
}
