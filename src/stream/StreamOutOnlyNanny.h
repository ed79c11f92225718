#pragma once
// The stream manager of a scan list without stream-in channels: the device plays its
// stream-outs at the scan rate and sends no data, so there is nothing to read.
#include <memory>

#include "stream/StreamNanny.h"

class IntentTarget;

class StreamOutOnlyNanny : public StreamNanny {
  public:
    StreamOutOnlyNanny(std::weak_ptr<IntentTarget> device, int handle)
        : device_(std::move(device)), handle_(handle) {}

    void SetScansPerRead(int) override {}
    void Start() override;
    void Stop() override;
    void ForceAbort() override { Stop(); }
    bool IsUsingDefaultCalibration() override { return false; }
    int GetReasonUsingDefaultValues() override { return 0; }
    // Reads have nothing to take: 1308.
    void GetData(double*, int*, int*) override;
    void GetData(int, double*, int*, int*) override;
    void GetDataNoWait(int, double*, int*, int*) override;
    void SetCallback(void (*)(void*), void*) override;
    void GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) override {
        *size = 0;
        *backlog = 0;
    }

  private:
    std::weak_ptr<IntentTarget> device_;
    int handle_;
    bool enabled_ = false;
};
