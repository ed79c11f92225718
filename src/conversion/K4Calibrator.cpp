/*
 * K4 calibration reads 19 floats from flash or takes the table's nominals. It then checks them
 * against limits around those nominals and plans each channel from one slope and offset pair
 * chosen by address and range.
 */
#include "conversion/K4Calibrator.h"

#include <cmath>

#include "CorvaneM.h"
#include "conversion/CalibrationDevice.h"
#include "conversion/FlashReader.h"
#include "services/Logger.h"

namespace {

struct K4Limit {
    const char* name;
    float nominal;  // also the default
    // Fraction of |nominal| allowed either side.
    float relative;
    // Added to the relative margin; only I Bias has a nonzero one.
    float absolute;
};

// Valid: nominal ± (|nominal × relative| + absolute).
constexpr K4Limit kK4Table[K4Calibrator::kNumConstants] = {
    {"AIN0 Slope", 3.2353160e-4f, 0.0394f, 0},
    {"AIN0 Offset", -10.532965f, 0.033f, 0},
    {"AIN1 Slope", 3.2360281e-4f, 0.0394f, 0},
    {"AIN1 Offset", -10.534480f, 0.033f, 0},
    {"AIN2 Slope", 3.2354391e-4f, 0.0394f, 0},
    {"AIN2 Offset", -10.530597f, 0.033f, 0},
    {"AIN3 Slope", 3.2361329e-4f, 0.0394f, 0},
    {"AIN3 Offset", -10.530210f, 0.033f, 0},
    {"LV Slope", 3.8266920e-5f, 0.0224f, 0},
    {"LV Offset", 0.002484f, 4.8533f, 0},
    {"SpecV Slope", -3.8394199e-5f, 0.022f, 0},
    {"SpecV Offset", 2.50743f, 0.0205f, 0},
    {"DAC0 Slope", 13107.68f, 0.043f, 0},
    {"DAC0 Offset", 54.091064f, 11.6813f, 0},
    {"DAC1 Slope", 13107.67f, 0.0433f, 0},
    {"DAC1 Offset", 54.044315f, 11.8758f, 0},
    {"Temp Slope", -92.6f, 0.01f, 0},
    {"Temp Offset", 467.6f, 0.01f, 0},
    {"I Bias", 1.5e-8f, 3.0f, 0.05f}};

constexpr int kLVSlope = 8;
constexpr int kSpecVSlope = 10;
constexpr unsigned kLastTenVoltAddress = 6;  // AIN0-AIN3 at 0, 2, 4, 6

}  // namespace

K4Calibrator::K4Calibrator(CalibrationDevice& device) {
    InitializeKSeries(device);
}

void K4Calibrator::LoadDefaultCal(int reason) {
    for (int i = 0; i < kNumConstants; ++i) constants_[i] = kK4Table[i].nominal;
    SetCalLoadError(reason);
    ConstantsChanged();
}

int K4Calibrator::LoadCalFromDevice(CalibrationDevice& device) {
    ZrnLog(ZRN_TRACE, "Reading calibration constants", device.GetHandle());
    double read[kNumConstants];
    int errorAddress = -1;
    // Read as two requests: 13 floats from the block start, then 6 more from 52 bytes on. The
    // second runs only when the first succeeded, and each lands at its own index in read.
    int code = ReadFlashBlocks(device, {{kFlashAddress, ZRN_FLOAT32, 13}}, read, &errorAddress);
    if (code == 0)
        code = ReadFlashBlocks(device, {{kFlashAddress + 13 * 4, ZRN_FLOAT32, 6}}, read + 13,
                               &errorAddress);
    // errorAddress tells a failed pointer write from a failed data read; constants_ keeps its
    // previous values on failure.
    if (code != 0)
        return FailedExchange(code, device,
                              errorAddress == kFlashPointerAddress
                                  ? "ZRN_eWriteAddress to set flash pointer"
                                  : "ZRN_eAddresses to read from flash");
    for (int i = 0; i < kNumConstants; ++i) constants_[i] = static_cast<float>(read[i]);
    ConstantsChanged();
    return 0;
}

bool K4Calibrator::AllValuesOk(CalibrationDevice& device) {
    bool ok = true;
    // ok &= keeps the loop going after a failure, so every bad constant gets its own warning.
    for (int i = 0; i < kNumConstants; ++i) {
        const K4Limit& limit = kK4Table[i];
        // For example, AIN0 Offset gets 10.532965 × 0.033 ≈ 0.3476, so its range is about -10.8806
        // to -10.1854.
        float margin = std::fabs(limit.nominal * limit.relative) + limit.absolute;
        ok &= WithinRange(constants_[i], limit.name, device.GetHandle(), limit.nominal - margin,
                          limit.nominal + margin);
    }
    return ok;
}

KSeriesCalibrator::ChannelPlan K4Calibrator::PlanChannel(unsigned address,
                                                         unsigned gainIndex) const {
    int slope;
    // For example, address 5 takes index 4 (AIN2 Slope) and 5 (AIN2 Offset); odd addresses share
    // the pair of the even address below them.
    if (address <= kLastTenVoltAddress)
        slope = 2 * static_cast<int>(address / 2);
    else if (gainIndex == 0)
        slope = kLVSlope;
    else if (gainIndex == 1)
        slope = kSpecVSlope;
    else
        throw ZRNE_INVALID_ADDRESS;  // a range this model does not have: no constants for it
    ChannelPlan plan;                // volts = code × slope + offset
    // One slope serves both signs of the code.
    plan.pSlope = plan.nSlope = constants_[slope];
    plan.intercept = constants_[slope + 1];
    return plan;
}
