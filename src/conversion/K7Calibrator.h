#pragma once
// K7: per range a set of positive slope, negative slope, center and offset for the high-speed
// converter (HS) and the high-resolution one (HR), then output, temperature, current-source
// and bias constants.
#include <array>
#include <cstdint>

#include "conversion/KSeriesCalibrator.h"

class K7Calibrator : public KSeriesCalibrator {
  public:
    static constexpr int kNumConstants = 41;
    static constexpr int kNumRanges = 4;  // 10 V, 1 V, 0.1 V, 0.01 V
    static constexpr uint32_t kFlashAddress = 0x3C4000;
    static constexpr int kHardwareInstalledAddress = 60010;  // bit 0: HR converter present

    explicit K7Calibrator(CalibrationDevice& device);

    void LoadDefaultCal(int reason) override;
    int LoadCalFromDevice(CalibrationDevice& device) override;
    bool AllValuesOk(CalibrationDevice& device) override;

    const std::array<float, kNumConstants>& Constants() const { return constants_; }

  protected:
    ChannelPlan PlanChannel(unsigned address, unsigned gainIndex) const override;

  private:
    bool HasHighResolutionConverter(CalibrationDevice& device);

    std::array<float, kNumConstants> constants_{};  // in flash order
};
