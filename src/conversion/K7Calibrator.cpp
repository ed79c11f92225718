/*
 * K7 calibration reads 41 floats from flash in four requests, or takes the per-constant fallbacks.
 * They are checked against relative limits around nominals, and the high-resolution sets are
 * checked only when the device reports that converter installed. Channel plans take the high-speed
 * set of the channel's range, plus the temperature pair for AIN14 when its conversion is on.
 */
#include "conversion/K7Calibrator.h"

#include <cmath>
#include <string>

#include "CorvaneM.h"
#include "conversion/CalibrationDevice.h"
#include "conversion/FlashReader.h"
#include "services/Logger.h"

namespace {

struct K7Limit {
    const char* name;
    float nominal;
    float relative;  // valid: nominal ± |nominal × relative|
    // Can differ from nominal (for example, HS 1.00V NSlope), so the defaults and the limits are
    // kept apart.
    float fallback;  // the default
};

// name, nominal, relative limit, default; the HR sets share the HS nominals and defaults.
constexpr K7Limit kK7Table[K7Calibrator::kNumConstants] = {
    {"HS 10.0V PSlope", 3.1580578e-4f, 0.05f, 3.1580578e-4f},
    {"HS 10.0V NSlope", -3.1580581e-4f, 0.05f, -3.1580581e-4f},
    {"HS 10.0V Center", 33523.0f, 0.05f, 33523.0f},
    {"HS 10.0V Offset", -10.586957f, 0.05f, -10.586957f},
    {"HS 1.00V PSlope", 3.1580577e-5f, 0.05f, 3.1580577e-5f},
    {"HS 1.00V NSlope", -3.1580599e-5f, 0.05f, -3.1580581e-5f},
    {"HS 1.00V Center", 33523.0f, 0.05f, 33523.0f},
    {"HS 1.00V Offset", -1.0586957f, 0.05f, -1.0586957f},
    {"HS 0.10V PSlope", 3.1580580e-6f, 0.05f, 3.1580578e-6f},
    {"HS 0.10V NSlope", -3.1581001e-6f, 0.05f, -3.1580580e-6f},
    {"HS 0.10V Center", 33523.0f, 0.05f, 33523.0f},
    {"HS 0.10V Offset", -0.10586957f, 0.05f, -0.10586957f},
    {"HS 0.01V PSlope", 3.1580601e-7f, 0.05f, 3.1580578e-7f},
    {"HS 0.01V NSlope", -3.1580001e-7f, 0.05f, -3.1580581e-7f},
    {"HS 0.01V Center", 33523.0f, 0.05f, 33523.0f},
    {"HS 0.01V Offset", -0.010586957f, 0.05f, -0.010586957f},
    {"HR 10.0V PSlope", 3.1580578e-4f, 0.5f, 3.1580578e-4f},
    {"HR 10.0V NSlope", -3.1580581e-4f, 0.5f, -3.1580581e-4f},
    {"HR 10.0V Center", 33523.0f, 0.5f, 33523.0f},
    {"HR 10.0V Offset", -10.586957f, 0.5f, -10.586957f},
    {"HR 1.00V PSlope", 3.1580577e-5f, 0.5f, 3.1580577e-5f},
    {"HR 1.00V NSlope", -3.1580599e-5f, 0.5f, -3.1580581e-5f},
    {"HR 1.00V Center", 33523.0f, 0.5f, 33523.0f},
    {"HR 1.00V Offset", -1.0586957f, 0.5f, -1.0586957f},
    {"HR 0.10V PSlope", 3.1580580e-6f, 0.5f, 3.1580578e-6f},
    {"HR 0.10V NSlope", -3.1581001e-6f, 0.5f, -3.1580580e-6f},
    {"HR 0.10V Center", 33523.0f, 0.5f, 33523.0f},
    {"HR 0.10V Offset", -0.10586957f, 0.5f, -0.10586957f},
    {"HR 0.01V PSlope", 3.1580601e-7f, 0.5f, 3.1580578e-7f},
    {"HR 0.01V NSlope", -3.1580001e-7f, 0.5f, -3.1580581e-7f},
    {"HR 0.01V Center", 33523.0f, 0.5f, 33523.0f},
    {"HR 0.01V Offset", -0.010586957f, 0.5f, -0.010586957f},
    {"DAC0 Slope", 13200.0f, 0.05f, 13200.0f},
    {"DAC0 Offset", 1.0f, 201.0f, 0.0f},
    {"DAC1 Slope", 13200.0f, 0.05f, 13200.0f},
    {"DAC1 Offset", 1.0f, 201.0f, 0.0f},
    {"Temp Slope", -92.379f, 0.01f, -92.379f},
    {"Temp Offset", 465.12921f, 0.01f, 465.129f},
    {"IS 10uA", 1.0e-5f, 0.05f, 1.0e-5f},
    {"IS 200uA", 2.0e-4f, 0.05f, 2.0e-4f},
    {"I Bias", 1.5e-8f, 3.0f, 1.5e-8f}};

// Indices 16-31 are the HR sets, which AllValuesOk skips when the HR converter is absent.
constexpr int kFirstHR = 16;
constexpr int kFirstAfterHR = 32;
constexpr int kTempSlope = 36;
constexpr int kTempOffset = 37;
constexpr unsigned kAIN14Address = 28;

}  // namespace

K7Calibrator::K7Calibrator(CalibrationDevice& device) {
    InitializeKSeries(device);
}

void K7Calibrator::LoadDefaultCal(int reason) {
    // The fallback column, not the nominals, becomes the constants.
    for (int i = 0; i < kNumConstants; ++i) constants_[i] = kK7Table[i].fallback;
    SetCalLoadError(reason);
    ConstantsChanged();
}

int K7Calibrator::LoadCalFromDevice(CalibrationDevice& device) {
    ZrnLog(ZRN_TRACE, "Reading calibration constants", device.GetHandle());
    double read[kNumConstants];
    // 41 floats in four requests. For example, the third starts 4 × 26 = 104 bytes past
    // kFlashAddress and fills read[26..38].
    constexpr int kBlockValues[] = {13, 13, 13, 2};
    int done = 0;
    for (int count : kBlockValues) {
        // Reset per request so the comparison below looks only at the request that just failed.
        int errorAddress = -1;
        int code = ReadFlashBlocks(device, {{kFlashAddress + 4u * done, ZRN_FLOAT32, count}},
                                   read + done, &errorAddress);
        // A failure stops the remaining requests and leaves constants_ as it was.
        if (code != 0)
            return FailedExchange(code, device,
                                  errorAddress == kFlashPointerAddress
                                      ? "ZRN_eWriteAddress to set flash pointer"
                                      : "ZRN_eAddresses to read from flash");
        done += count;
    }
    for (int i = 0; i < kNumConstants; ++i) constants_[i] = static_cast<float>(read[i]);
    ConstantsChanged();
    return 0;
}

bool K7Calibrator::HasHighResolutionConverter(CalibrationDevice& device) {
    const int address = kHardwareInstalledAddress, type = ZRN_UINT32, direction = ZRN_READ,
              count = 1;
    double installed = 0;
    int errorAddress = -1;
    int code = device.Addresses(1, &address, &type, &direction, &count, &installed, &errorAddress);
    // An unreadable register is not a load failure: the HR sets are simply left unchecked.
    if (code != 0) {
        ZrnLog(ZRN_WARNING,
               "Could not read HARDWARE_INSTALLED (" + std::to_string(code) +
                   "): checking the calibration constants as if the high-resolution converter "
                   "were not installed",
               device.GetHandle());
        return false;
    }
    // The register's value arrives as a double and is truncated to its bits; only bit 0 counts.
    return (static_cast<uint32_t>(installed) & 1u) != 0;
}

bool K7Calibrator::AllValuesOk(CalibrationDevice& device) {
    // Asked on every check, so each call makes one extra device request before the loop.
    const bool checkHR = HasHighResolutionConverter(device);
    bool ok = true;
    for (int i = 0; i < kNumConstants; ++i) {
        if (!checkHR && i >= kFirstHR && i < kFirstAfterHR) continue;
        const K7Limit& limit = kK7Table[i];
        // No absolute term here. For example, Temp Slope gets 92.379 × 0.01 ≈ 0.924, a range of
        // about -93.303 to -91.455. DAC0 Offset, with nominal 1 and factor 201, accepts -200 to
        // 202.
        float margin = std::fabs(limit.nominal * limit.relative);
        ok &= WithinRange(constants_[i], limit.name, device.GetHandle(), limit.nominal - margin,
                          limit.nominal + margin);
    }
    return ok;
}

KSeriesCalibrator::ChannelPlan K7Calibrator::PlanChannel(unsigned address,
                                                         unsigned gainIndex) const {
    // Only ranges 0-3 are allowed; for example, gainIndex 4 throws before any index is formed.
    if (gainIndex >= static_cast<unsigned>(kNumRanges))
        throw ZRNE_INVALID_ADDRESS;  // a range this model does not have: no constants for it
    // For example, gainIndex 2 (0.1 V) takes constants_[8..10]; the HR sets at 16-31 are never
    // planned from here.
    const float* set = &constants_[4 * gainIndex];  // the HS set: PSlope, NSlope, Center
    ChannelPlan plan;                               // the offset of the set is not used
    plan.pSlope = set[0];
    plan.nSlope = set[1];
    plan.center = set[2];
    // convertAIN14_ belongs to the base; without it AIN14 gets the same plan as any other channel
    // of its range.
    if (address == kAIN14Address && convertAIN14_) {  // kelvin from the volts
        plan.gain = constants_[kTempSlope];
        plan.offset = constants_[kTempOffset];
    }
    return plan;
}
