#pragma once
// The watchdog of a polled stream (a device on WiFi): one thread asks the device for its
// stream data with reads of the stream data register over the command connection, converts
// the samples and fills the bucket. There is no stream connection of its own.
#include <vector>

#include "stream/StreamWatchdog.h"

class CommandResponseWatchdog : public StreamWatchdog {
  public:
    // Starts the (idle) thread; the device stream is enabled by Start(). 1267 for a K8, whose
    // stream data does not come in this form.
    explicit CommandResponseWatchdog(const StreamParameters& parameters);
    ~CommandResponseWatchdog() override;

    // One step of the thread: one request of the next samples (exposed for tests).
    void ReadFromDeviceProduceSamples();

  private:
    int CalculateNextNumSamples() const;
    // Reads up to numSamples samples in one request; appends them to samples_ from *count.
    // Returns the samples the device had (fewer than asked: nothing more waits).
    int RequestPiece(int numSamples, int* count, int* status, int* skipped);
    void WaitForData(int missingSamples);

    double msPerPacket_;
    uint64_t burstValuesLeft_;
    std::vector<double> response_;  // one frame: count, backlog, status, extra, samples
    std::vector<double> samples_;
};
