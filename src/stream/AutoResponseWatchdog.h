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
#include "stream/StreamHeaderCheck.h"
#include "stream/StreamPacket.h"
#include "stream/StreamPacketDecoder.h"
#include "stream/StreamWatchdog.h"

class AutoResponseConnection;

class AutoResponseWatchdog : public StreamWatchdog {
  public:
    // Starts the (idle) threads; the device stream is enabled by Start().
    AutoResponseWatchdog(const StreamParameters& parameters,
                         std::unique_ptr<AutoResponseConnection> connection);
    ~AutoResponseWatchdog() override;

    void GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) override;
    // A K8 on USB also waits, after telling the device to stop, until the packets the device
    // had already put on its stream endpoint have been read (1242 when they do not come within
    // the receive time-out), so that they cannot reach a later stream.
    void Shutdown() override;

    // One step of each thread (exposed for tests that drive a watchdog by hand).
    void ReadFromDevice();
    void ProduceSamples();

  protected:
    void InterruptReceive() override;
    void EndConnection() override;

  private:
    bool ReceivePacket();
    int FlushDeviceEndpoint();
    void PushToQueue();
    void PopFromQueue(unsigned char* out, std::size_t count, const char* what);

    std::unique_ptr<AutoResponseConnection> connection_;
    const int packetLength_;
    std::vector<unsigned char> readerPacket_;
    // Bytes of readerPacket_ received so far; kept across a quiet time-out, so that a packet
    // whose rest arrives after it is completed rather than dropped (under stateMutex_).
    int readerFill_ = 0;
    std::vector<unsigned char> producerPacket_;
    bool flushOnStop_ = false;
    std::atomic<int> lastTid_{-1};  // of the last packet accepted; -1 before the first
    StreamHeaderCheck headerCheck_;
    StreamPacketDecoder decoder_;
    std::vector<double> samples_;
    int timeoutMode_;
    bool infiniteTimeout_ = false;
    double msPerPacket_;
    long bytesWaitIncrementUs_;
    StreamSleeper producerSleeper_;
    bool producerStarted_ = false;
    SpscRing<unsigned char> queue_;
    // The producer's wake-up: the reader notifies only when the producer said it waits.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<bool> producerWaiting_{false};
};
