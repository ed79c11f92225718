/*
 * Picks the calibrator class by device type. The pipeline overload wraps the open device in a
 * local PipelineCalibrationDevice whose lifetime ends when the call returns, so the constants must
 * be loaded while the calibrator is constructed.
 */
#include "conversion/CalibratorFactory.h"

#include "CorvaneM.h"
#include "conversion/CalibrationDevice.h"
#include "conversion/K4Calibrator.h"
#include "conversion/K7Calibrator.h"
#include "conversion/K8Calibrator.h"
#include "pipeline/IntentTarget.h"

std::unique_ptr<KSeriesCalibrator> CreateKSeriesCalibrator(int deviceType,
                                                           CalibrationDevice& device) {
    switch (deviceType) {
        case ZRN_dtK4:
            return std::make_unique<K4Calibrator>(device);
        case ZRN_dtK7:
            return std::make_unique<K7Calibrator>(device);
        case ZRN_dtK8:
            return std::make_unique<K8Calibrator>(device);
        default:
            throw ZRNE_NOT_IMPLEMENTED;
    }
}

std::unique_ptr<KSeriesCalibrator> CreateKSeriesCalibrator(
    const std::shared_ptr<IntentTarget>& device) {
    if (!device) throw ZRNE_NULL_POINTER;
    // The facts are copied once: the handle labels the log messages and the type selects the
    // class.
    const DeviceFacts facts = device->GetDeviceFacts();
    PipelineCalibrationDevice calibrationDevice(device, facts.userHandle);
    return CreateKSeriesCalibrator(facts.deviceType, calibrationDevice);
}
