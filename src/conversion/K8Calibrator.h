#pragma once
// K8: a flash code, eight kept words, per input and range a set (positive slope, negative
// slope, center, offset), a temperature set per input, and the VS, IS and output sets.
#include <cstdint>

#include "conversion/KSeriesCalibrator.h"

struct CalSet {
    float pSlope;
    float nSlope;
    float center;
    float offset;
};

// The flash image, byte for byte (all values 32-bit, host order once read).
struct DeviceCalibrationK8 {
    static constexpr int kNumInputs = 8;
    static constexpr int kNumRanges = 11;  // 11.0 V down to 0.018 V
    uint32_t flashCode;
    uint32_t unused[7];
    uint32_t kept[8];  // read and kept, not used for conversion
    CalSet analog[kNumInputs][kNumRanges];
    CalSet temperature[kNumInputs];
    CalSet vs;
    CalSet is;
    CalSet dac0;
    CalSet dac1;
    float last;  // read, neither checked nor used
};
static_assert(sizeof(DeviceCalibrationK8) == 1668, "the K8 calibration image is 1668 bytes");

class K8Calibrator : public KSeriesCalibrator {
  public:
    static constexpr uint32_t kFlashAddress = 0x687000;
    static constexpr uint32_t kFlashCode = 0x29C0851B;

    explicit K8Calibrator(CalibrationDevice& device);

    void LoadDefaultCal(int reason) override;
    int LoadCalFromDevice(CalibrationDevice& device) override;
    bool AllValuesOk(CalibrationDevice& device) override;

    const DeviceCalibrationK8& Constants() const { return cal_; }
    static const DeviceCalibrationK8& Defaults();

  protected:
    ChannelPlan PlanChannel(unsigned address, unsigned gainIndex) const override;

  private:
    const CalSet& GetCalSet(unsigned address, unsigned gainIndex) const;

    DeviceCalibrationK8 cal_{};
};
