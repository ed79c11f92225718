#pragma once
// K4: a slope and an offset per ±10 V input (AIN0-AIN3), the low-voltage and special-range
// pairs for the other inputs, and the output, temperature and bias constants.
#include <array>
#include <cstdint>

#include "conversion/KSeriesCalibrator.h"

class K4Calibrator : public KSeriesCalibrator {
  public:
    static constexpr int kNumConstants = 19;
    static constexpr uint32_t kFlashAddress = 0x3C4000;

    // Loads the constants (InitializeKSeries).
    explicit K4Calibrator(CalibrationDevice& device);

    void LoadDefaultCal(int reason) override;
    int LoadCalFromDevice(CalibrationDevice& device) override;
    bool AllValuesOk(CalibrationDevice& device) override;

    const std::array<float, kNumConstants>& Constants() const { return constants_; }

  protected:
    ChannelPlan PlanChannel(unsigned address, unsigned gainIndex) const override;

  private:
    std::array<float, kNumConstants> constants_{};  // in flash order
};
