#pragma once
// The watchdog of a pushed stream: a reader thread receives whole packets from the stream
// connection, checks their Modbus header and queues their bytes; a producer thread parses the
// stream header, converts the samples and fills the bucket. The threads share only the
// lock-free byte queue (and a wake-up for the producer); nothing on this path allocates.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "stream/SpscRing.h"
#include "stream/StreamPacket.h"
#include "stream/StreamWatchdog.h"

class AutoResponseConnection;

class AutoResponseWatchdog : public StreamWatchdog {
  public:
    // Starts the (idle) threads; the device stream is enabled by Start().
    AutoResponseWatchdog(const StreamParameters& parameters,
                         std::unique_ptr<AutoResponseConnection> connection);
    ~AutoResponseWatchdog() override;

    void GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) override;

    // One step of each thread (exposed for tests that drive a watchdog by hand).
    void ReadFromDevice();
    void ProduceSamples();

  protected:
    void InterruptReceive() override;
    void EndConnection() override;

  private:
    bool ReceivePacket();
    void PushToQueue();
    void PopFromQueue(unsigned char* out, std::size_t count, const char* what);
    int ConvertK(const unsigned char* data, int numWords);
    int ConvertK8(const unsigned char* data, int numWords, const StreamPacket::Header& header);
    void Emit(double value, int* count);

    std::unique_ptr<AutoResponseConnection> connection_;
    const int packetLength_;
    const int expectedType_;
    uint16_t expectedTid_ = 0;
    int tidMismatches_ = 0;
    std::vector<unsigned char> readerPacket_;
    std::vector<unsigned char> producerPacket_;
    std::vector<double> samples_;
    unsigned char k8Block_[24] = {};
    int k8Fill_ = 0;
    int markerBytesLeft_ = 0;
    int timeoutMode_;
    bool infiniteTimeout_ = false;
    double msPerPacket_;
    long bytesWaitIncrementUs_;
    StreamSleeper producerSleeper_;
    bool producerStarted_ = false;
    uint64_t burstValuesLeft_;
    SpscRing<unsigned char> queue_;
    // The producer's wake-up: the reader notifies only when the producer said it waits.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<bool> producerWaiting_{false};
};
