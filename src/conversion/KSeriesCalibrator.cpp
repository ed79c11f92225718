#include "conversion/KSeriesCalibrator.h"

#include <cmath>
#include <cstring>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "conversion/CalibratorFactory.h"
#include "pipeline/IntentTarget.h"
#include "services/LibraryConfigurations.h"

namespace {

constexpr double kDummy = ZRN_DUMMY_VALUE;

// Nominal (PSlope, NSlope, Center) per range index: K7 ranges 10, 1, 0.1, 0.01 V.
constexpr double kK7Slope[4] = {3.1580578e-4, 3.1580577e-5, 3.1580578e-6, 3.1580578e-7};
constexpr double kK7Center = 33523.0;
// K8 ranges 11.0 ... 0.018 V.
constexpr double kK8Slope[11] = {5.9619138e-4, 2.9809569e-4, 1.4904785e-4, 7.4523923e-5,
                                 3.7261962e-5, 1.8630981e-5, 9.3154904e-6, 4.6577452e-6,
                                 2.3288726e-6, 1.1644363e-6, 5.7087999e-7};
constexpr double kK8Center[11] = {32768.0, 32768.0, 32768.0, 32768.0,     32768.0,    32768.0,
                                  32768.0, 32768.0, 32768.0, 33214.84375, 33644.53125};

}  // namespace

KSeriesCalibrator::KSeriesCalibrator(int deviceType) : deviceType_(deviceType) {
    auto& config = LibraryConfigurations::GetInstanceReference();
    ainBinary_ = config.GetBool(ZRN_STREAM_AIN_BINARY);
    autoRecoveryDetectionDisabled_ =
        config.GetBool(ZRN_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED);
}

double KSeriesCalibrator::CalibrateSample(const unsigned char* raw, int numBytes,
                                          const ChannelList* channelList, unsigned channelIndex) {
    uint32_t code;
    if (numBytes == 2) {
        uint16_t word;
        std::memcpy(&word, raw, 2);
        code = word;
    } else if (numBytes == 4) {
        std::memcpy(&code, raw, 4);
    } else {
        throw ZRNE_INVALID_LENGTH;
    }
    const unsigned address = channelList->posChannels[channelIndex];
    const bool allOnes = numBytes == 2 && code == 0xFFFF;
    if (channelIndex == 0 && allOnes) {
        // A first channel that can never read 0xFFFF reads it only in a dummy scan: that is
        // what the device's recovery marker and burst padding look like, so it starts one.
        if (!autoRecoveryDetectionDisabled_ &&
            !DeviceUtilities::AddressCanNeverReturnFFFF(static_cast<int>(address)))
            throw ZRNE_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED;
        inDummyScan_ = true;
    }
    if (inDummyScan_) {
        if (allOnes) return kDummy;
        inDummyScan_ = false;
    }
    if (!DeviceUtilities::AddressIsAIN(static_cast<int>(address)) || ainBinary_) return code;
    return ApplyCal(code, address, channelList->gainIndices[channelIndex]);
}

double KSeriesCalibrator::ApplyCal(double v, unsigned address, unsigned gainIndex) const {
    switch (deviceType_) {
        case ZRN_dtK4:
            if (address <= 6) return v * 3.2353160e-4 - 10.532965;
            return gainIndex == 1 ? v * -3.8394199e-5 + 2.50743 : v * 3.8266920e-5 + 0.002484;
        case ZRN_dtK7: {
            const double slope = kK7Slope[gainIndex < 4 ? gainIndex : 0];
            return (v - kK7Center) * slope;
        }
        case ZRN_dtK8: {
            if (address >= 600 && address < 650)
                return (v * kK8Slope[3] - 2.442) * -122.69939 + 192.26994 + 273.15;
            const unsigned r = gainIndex < 11 ? gainIndex : 0;
            const double scaled = v / 256.0;
            return std::fabs(scaled - kK8Center[r]) *
                   (scaled < kK8Center[r] ? -kK8Slope[r] : kK8Slope[r]);
        }
        default:
            throw ZRNE_NOT_IMPLEMENTED;
    }
}

std::unique_ptr<KSeriesCalibrator> CreateKSeriesCalibrator(
    const std::shared_ptr<IntentTarget>& device) {
    const int type = device->GetDeviceFacts().deviceType;
    if (type != ZRN_dtK4 && type != ZRN_dtK7 && type != ZRN_dtK8) throw ZRNE_NOT_IMPLEMENTED;
    return std::make_unique<KSeriesCalibrator>(type);
}
