#pragma once
// Creates the calibrator of a K-series device and loads its constants (from flash, or the
// defaults with the reason kept).
#include <memory>

#include "conversion/KSeriesCalibrator.h"

class CalibrationDevice;
class IntentTarget;

// By the device's type (4, 7 or 8; 1267 for any other), reading through the pipeline.
std::unique_ptr<KSeriesCalibrator> CreateKSeriesCalibrator(
    const std::shared_ptr<IntentTarget>& device);
// The same for a device type and any device that answers the flash reads.
std::unique_ptr<KSeriesCalibrator> CreateKSeriesCalibrator(int deviceType,
                                                           CalibrationDevice& device);
