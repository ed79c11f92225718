/*
 * Loads a K-series device's calibration constants and turns raw stream samples into calibrated
 * values. InitializeKSeries reads the configuration, then either keeps the device's constants or
 * falls back to the built-in ones (in binary mode, or after every flash load fails or fails its
 * check). CalibrateSample is the per-sample entry: it handles the common analog and non-analog
 * cases inline and passes anything unusual to CalibrateSampleFully. That path tracks dummy scans
 * in inDummyScan_ and rebuilds the per-channel plans in plans_. The model's PlanChannel supplies
 * each plan, and Apply does the arithmetic.
 */
#include "conversion/KSeriesCalibrator.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "CorvaneM.h"
#include "constants/ErrorInterpreter.h"
#include "conversion/CalibrationDevice.h"
#include "conversion/ChannelList.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"

namespace {

// Pause between failed load attempts; there is none after the last attempt.
constexpr auto kRetryWait = std::chrono::milliseconds(500);
// Returned for every sample of a dummy scan in place of a converted value.
constexpr double kMissingSample = -9999.0;

// The load with its attempts: 0 when the device's constants are in use, else the cause.
int LoadWithAttempts(KSeriesCalibrator& calibrator, CalibrationDevice& device, int64_t attempts) {
    // A configured count of zero or less never reads the device and reports that defaults are in
    // use.
    if (attempts < 1) return ZRNE_USING_DEFAULT_CALIBRATION;
    int code = 0;
    // Example with attempts 3 and every read failing: three loads, two 500 ms waits, and the third
    // load's code is returned.
    for (int64_t attempt = 1; attempt <= attempts; ++attempt) {
        code = calibrator.LoadCalFromDevice(device);
        if (code == 0) {
            // A read that succeeds but whose values fail the check is not retried; it ends the
            // loop at once with the invalid-value code.
            if (calibrator.AllValuesOk(device)) return 0;
            ZrnLog(ZRN_ERROR, "Device calibration constants invalid", device.GetHandle());
            return ZRNE_INVALID_VALUE;
        }
        ZrnLog(ZRN_TRACE, "Retrying cal load. See ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS",
               device.GetHandle());
        if (attempt < attempts) std::this_thread::sleep_for(kRetryWait);
    }
    // Reached only when every attempt failed, so this is the last attempt's code.
    return code;
}

}  // namespace

// The auto-recovery setting is read once here, from the global configuration, whereas the two
// stream flags are reread by each ConfigsInit.
KSeriesCalibrator::KSeriesCalibrator()
    : autoRecoveryDetectionDisabled_(LibraryConfigurations::GetInstance()->GetBool(
          ZRN_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED)) {}

void KSeriesCalibrator::ConfigsInit(LibraryConfigurations& configuration) {
    convertAIN14_ = configuration.GetBool(ZRN_STREAM_CONVERT_AIN14);
    ainBinary_ = configuration.GetBool(ZRN_STREAM_AIN_BINARY);
}

// Must run before sampling, since it sets ainBinary_ and the constants every plan is built from.
void KSeriesCalibrator::InitializeKSeries(CalibrationDevice& device) {
    auto configuration = LibraryConfigurations::GetInstance();
    ConfigsInit(*configuration);
    const int handle = device.GetHandle();
    // Binary mode returns samples raw, so the device is not read at all and the defaults are
    // recorded with reason 0.
    if (ainBinary_) {
        ZrnLog(ZRN_TRACE, "Using default calibration constants due to ZRN_STREAM_AIN_BINARY",
               handle);
        LoadDefaultCal(0);
        usingDefaultValues_ = true;
        return;
    }
    int code = LoadWithAttempts(*this, device,
                                configuration->GetInt(ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS));
    // Device constants loaded and checked; usingDefaultValues_ is left as it was.
    if (code == 0) return;
    ZrnLog(ZRN_WARNING, "Using default calibration constants", handle);
    // The failing code becomes the recorded reason, for example the invalid-value code when the
    // flash values failed their check.
    LoadDefaultCal(code);
    usingDefaultValues_ = true;
    // Defaults that fail their own check leave no usable constants, so initialization throws
    // instead of converting with them.
    if (!AllValuesOk(device)) {
        ZrnLog(ZRN_ERROR, "Default calibration constants invalid", handle);
        throw ZRNE_UNKNOWN_ERROR;
    }
}

void KSeriesCalibrator::LogCalLoadError(int code, CalibrationDevice& device, const char* context) {
    std::string text;
    try {
        // If the interpreter throws an int, text stays empty and the message reads "gave error:
        // (code)", still carrying the number.
        text = ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE)
                   ->ErrorCodeToString(code, ZRN_MAX_NAME_SIZE);
    } catch (int) {
        // No text while the library is being unloaded: the code alone still says it.
    }
    ZrnLog(ZRN_ERROR,
           std::string("Error while loading calibration constants from device - ") + context +
               " gave error: " + text + " (" + std::to_string(code) + ")",
           device.GetHandle());
}

// Lets a model's LoadCalFromDevice log and return the failing code in a single statement.
int KSeriesCalibrator::FailedExchange(int code, CalibrationDevice& device, const char* context) {
    LogCalLoadError(code, device, context);
    return code;
}

// The common case without a stack frame: a planned analog channel, or a non-analog one,
// outside dummy scans. Everything else, errors included, goes to the full path.
double KSeriesCalibrator::CalibrateSample(const unsigned char* raw, int numBytes,
                                          const ChannelList* channels, unsigned channelIndex) {
    uint32_t code;
    if (numBytes == 2) {
        uint16_t word;
        std::memcpy(&word, raw, sizeof word);
        // An all-ones 16-bit word may mark a dummy scan, and only the full path can decide that.
        if (word == 0xFFFF) return CalibrateSampleFully(raw, numBytes, channels, channelIndex);
        code = word;
    } else if (numBytes == 4) {
        std::memcpy(&code, raw, sizeof code);
    } else {
        return CalibrateSampleFully(raw, numBytes, channels, channelIndex);
    }
    // Inside a dummy scan every word must be tested against the marker; an out-of-range index is
    // left to the full path, which throws.
    if (inDummyScan_ || channelIndex >= channels->numChannels)
        return CalibrateSampleFully(raw, numBytes, channels, channelIndex);
    const uint32_t address = channels->posChannels[channelIndex];
    // The raw code comes back as a double, e.g. a word 0x00A5 on a non-analog channel returns
    // 165.0.
    if (!AddressIsAIN(address) || ainBinary_) return code;
    if (channelIndex < plans_.size()) {
        const CachedPlan& cached = plans_[channelIndex];
        // The cached plan is used only while the channel list still has the same address and range
        // at this index; any change falls through and is replanned.
        if (cached.address == address && cached.gainIndex == channels->gainIndices[channelIndex])
            return Apply(cached.plan, static_cast<float>(code));
    }
    // The first sample of each channel index, and the first after a change, arrives here and fills
    // the cache.
    return CalibrateSampleFully(raw, numBytes, channels, channelIndex);
}

double KSeriesCalibrator::CalibrateSampleFully(const unsigned char* raw, int numBytes,
                                               const ChannelList* channels, unsigned channelIndex) {
    uint32_t code;
    if (numBytes == 2) {
        uint16_t word;
        std::memcpy(&word, raw, sizeof word);
        code = word;
    } else if (numBytes == 4) {
        std::memcpy(&code, raw, sizeof code);
    } else {
        // The fast path forwards other lengths unchanged, so this is where the length error
        // surfaces.
        throw ZRNE_INVALID_LENGTH;
    }
    // Checked before posChannels and gainIndices are read at this index.
    if (channelIndex >= channels->numChannels) throw ZRNE_INVALID_ADDRESS;
    const uint32_t address = channels->posChannels[channelIndex];
    // Only a 16-bit data word can carry the dummy-scan marker.
    const bool allOnes = numBytes == 2 && code == 0xFFFF;
    // A dummy sample is not converted and leaves the plan cache untouched.
    if (IsDummySample(allOnes, address, channelIndex)) return kMissingSample;
    // Non-analog words, a 0xFFFF outside a dummy scan included, come back unconverted.
    if (!AddressIsAIN(address) || ainBinary_) return code;
    const uint32_t gainIndex = channels->gainIndices[channelIndex];
    // Every analog sample on this path replans and refreshes the cache, so the next sample of this
    // index takes the fast path.
    return Apply(Replan(address, gainIndex, channelIndex), static_cast<float>(code));
}

bool KSeriesCalibrator::IsDummySample(bool allOnes, uint32_t address, unsigned channelIndex) {
    // Only the first channel's word can start a dummy scan; later all-ones words are judged by the
    // state it set.
    if (channelIndex == 0 && allOnes) {
        // A first channel that can never return 0xFFFF makes the word an unambiguous marker
        // of a dummy scan (the device skipped scans): the receive path expects -9999.0 for it,
        // so it starts a dummy scan here too. One that can return 0xFFFF leaves it ambiguous.
        if (!autoRecoveryDetectionDisabled_ && !AddressCanNeverReturnFFFF(address))
            throw ZRNE_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED;
        // inDummyScan_ persists across calls, so the following channels of this scan see it.
        inDummyScan_ = true;
    }
    if (!inDummyScan_) return false;
    // Example: a three-channel scan reading 0xFFFF, 0xFFFF, 0x1234 gives -9999.0, -9999.0, then
    // 0x1234 converted; a 4-byte sample is never all-ones and so also ends the scan.
    if (allOnes) return true;
    inDummyScan_ = false;  // the first other word ends the dummy scan and is converted
    return false;
}

const KSeriesCalibrator::ChannelPlan& KSeriesCalibrator::Replan(uint32_t address,
                                                                uint32_t gainIndex,
                                                                unsigned channelIndex) {
    // PlanChannel throws for a channel without constants before anything is stored, so no entry is
    // half-written.
    ChannelPlan plan = PlanChannel(address, gainIndex);
    // Growth is by index, so lower entries may still hold the UINT32_MAX address and range, which
    // no real channel matches.
    if (channelIndex >= plans_.size()) plans_.resize(channelIndex + 1);  // once per stream
    plans_[channelIndex] = CachedPlan{address, gainIndex, plan};
    // The reference into plans_ is consumed by the caller's Apply before any further Replan can
    // resize the vector.
    return plans_[channelIndex].plan;
}

// Plans anew on every call, bypassing the cache; the resolution index is ignored.
void KSeriesCalibrator::ApplyCalF(float* value, unsigned address, unsigned gainIndex, unsigned) {
    *value = Apply(PlanChannel(address, gainIndex), *value);
}
