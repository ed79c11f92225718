#pragma once
// The calibrator of a device, created at its first stream start.
#include <memory>

#include "conversion/KSeriesCalibrator.h"

class IntentTarget;

// Device types 4, 7 and 8; 1267 for any other.
std::unique_ptr<KSeriesCalibrator> CreateKSeriesCalibrator(
    const std::shared_ptr<IntentTarget>& device);
