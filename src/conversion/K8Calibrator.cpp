/*
 * K8 calibration works on one DeviceCalibrationK8 record: a flash code, eight kept words and 401
 * floats of sets, read from flash or copied from built-in defaults. The sets run per input and
 * range, then per-input temperature, then VS, IS, two DACs and a last float. Checks compare the
 * flash code exactly and the first 400 floats within 5% of the defaults. Temperature channels
 * 600-649 combine an analog set and a temperature set into kelvin; other channels use the record's
 * set for their address and range.
 */
#include "conversion/K8Calibrator.h"

#include <cmath>
#include <cstring>
#include <string>

#include "CorvaneM.h"
#include "conversion/CalibrationDevice.h"
#include "conversion/FlashReader.h"
#include "services/Logger.h"

namespace {

constexpr int kFloatsChecked = 400;  // bytes 64-1663: every set; the last float is not checked
// 401 × 4 bytes from byte 64 runs to byte 1667, which includes the last float.
constexpr int kFloatsRead = 401;
constexpr int kFloatsPerBlock = 13;
// 30 requests of 13 floats cover 390 floats; a final request reads the remaining 11.
constexpr int kFloatBlocks = 30;
constexpr uint32_t kKeptOffset = 32;
constexpr uint32_t kSetsOffset = 64;
constexpr unsigned kRange2V4 = 3;  // the analog set the temperature formula scales with
constexpr double kCelsiusToKelvin = 273.15;

const char* const kRangeNames[DeviceCalibrationK8::kNumRanges] = {
    "11.0", "9.6", "4.8", "2.4", "1.2", "0.6", "0.3", "0.15", "0.075", "0.036", "0.018"};
const char* const kFieldNames[4] = {"PSlope", "NSlope", "Center", "Offset"};

// Every input gets the same 11 analog sets and the same temperature set; only the last two ranges
// have a center other than 32768.
DeviceCalibrationK8 BuildDefaults() {
    const CalSet ranges[DeviceCalibrationK8::kNumRanges] = {
        {5.9619138e-4f, -5.9619138e-4f, 32768.0f, -19.536f},
        {2.9809569e-4f, -2.9809569e-4f, 32768.0f, -9.768f},
        {1.4904785e-4f, -1.4904785e-4f, 32768.0f, -4.884f},
        {7.4523923e-5f, -7.4523923e-5f, 32768.0f, -2.442f},
        {3.7261962e-5f, -3.7261962e-5f, 32768.0f, -1.221f},
        {1.8630981e-5f, -1.8630981e-5f, 32768.0f, -0.611f},
        {9.3154904e-6f, -9.3154904e-6f, 32768.0f, -0.305f},
        {4.6577452e-6f, -4.6577452e-6f, 32768.0f, -0.153f},
        {2.3288726e-6f, -2.3288726e-6f, 32768.0f, -0.077f},
        {1.1644363e-6f, -1.1644363e-6f, 33214.84375f, -0.0385f},
        {5.7087999e-7f, -5.7087999e-7f, 33644.53125f, -0.0192f}};
    DeviceCalibrationK8 cal{};
    cal.flashCode = K8Calibrator::kFlashCode;
    for (int k = 0; k < DeviceCalibrationK8::kNumInputs; ++k) {
        for (int r = 0; r < DeviceCalibrationK8::kNumRanges; ++r) cal.analog[k][r] = ranges[r];
        cal.temperature[k] = {-122.69939f, 0.0f, 0.0f, 192.26994f};
    }
    cal.vs = {1.56383e-3f, 0.0f, 0.0f, -0.025f};
    cal.is = {2.906970e-4f, 0.0f, 0.0f, 0.0f};
    cal.dac0 = {6243.64f, 0.0f, 0.0f, 800.0f};
    cal.dac1 = {6243.64f, 0.0f, 0.0f, 800.0f};
    cal.last = 0.0f;
    return cal;
}

// The name of checked float i (0 = input 0, 11.0 V, PSlope) in the log's messages.
std::string CheckedName(int i) {
    constexpr int kAnalogFloats =
        4 * DeviceCalibrationK8::kNumInputs * DeviceCalibrationK8::kNumRanges;
    constexpr int kTemperatureFloats = 4 * DeviceCalibrationK8::kNumInputs;
    // For example, i = 45 gives field 45 % 4 = 1 (NSlope), set 11, input 1 and range 0, which
    // yields "AIN1 11.0V NSlope".
    const std::string field = kFieldNames[i % 4];
    const int set = i / 4;
    if (i < kAnalogFloats) {
        int input = set / DeviceCalibrationK8::kNumRanges;
        int range = set % DeviceCalibrationK8::kNumRanges;
        // Input 0's names carry a colon after the input, the others' do not.
        return "AIN" + std::to_string(input) + (input == 0 ? ": " : " ") + kRangeNames[range] +
               "V " + field;
    }
    if (i < kAnalogFloats + kTemperatureFloats)
        return "AIN" + std::to_string(set - kAnalogFloats / 4) + " temperature: " + field;
    const char* const others[4] = {"VS: ", "IS: ", "dac0: ", "dac1: "};
    return others[set - (kAnalogFloats + kTemperatureFloats) / 4] + field;
}

void SetsAsFloats(const DeviceCalibrationK8& cal, float* out) {
    // Reads the sets as one run of floats from analog[0][0]. The record must therefore hold
    // analog, temperature, vs, is, dac0 and dac1 contiguously in that order, the order CheckedName
    // names them.
    std::memcpy(out, &cal.analog[0][0], kFloatsChecked * sizeof(float));
}

}  // namespace

const DeviceCalibrationK8& K8Calibrator::Defaults() {
    // Built once on first use; a function-local static is initialized once even when several
    // threads call this.
    static const DeviceCalibrationK8 defaults = BuildDefaults();
    return defaults;
}

K8Calibrator::K8Calibrator(CalibrationDevice& device) {
    InitializeKSeries(device);
}

void K8Calibrator::LoadDefaultCal(int reason) {
    cal_ = Defaults();
    SetCalLoadError(reason);
    ConstantsChanged();
}

int K8Calibrator::LoadCalFromDevice(CalibrationDevice& device) {
    ZrnLog(ZRN_TRACE, "Reading calibration constants", device.GetHandle());
    double words[9];
    int errorAddress = -1;
    // One request of two blocks: the flash code at byte 0 and the eight kept words at byte 32 land
    // in words[0] and words[1..8].
    int code = ReadFlashBlocks(
        device, {{kFlashAddress, ZRN_UINT32, 1}, {kFlashAddress + kKeptOffset, ZRN_UINT32, 8}},
        words, &errorAddress);
    if (code != 0) return FailedExchange(code, device, "ZRN_eAddresses to read uint32s from flash");
    double floats[kFloatsRead];
    for (int block = 0; block < kFloatBlocks; ++block) {
        const int at = block * kFloatsPerBlock;
        // For example, block 2 starts at byte 64 + 4 × 26 = 168.
        code = ReadFlashBlocks(
            device, {{kFlashAddress + kSetsOffset + 4u * at, ZRN_FLOAT32, kFloatsPerBlock}},
            floats + at, &errorAddress);
        if (code != 0)
            return FailedExchange(code, device, "ZRN_eAddresses to read float32s from flash");
    }
    // at = 390, so the final request reads 11 floats from byte 64 + 1560 = 1624.
    const int at = kFloatBlocks * kFloatsPerBlock;
    code = ReadFlashBlocks(device,
                           {{kFlashAddress + kSetsOffset + 4u * at, ZRN_FLOAT32, kFloatsRead - at}},
                           floats + at, &errorAddress);
    if (code != 0)
        return FailedExchange(code, device, "ZRN_eAddresses to read final float32s from flash");

    // Built in a separate record and assigned only after every request succeeded, so a failure
    // leaves cal_ unchanged.
    DeviceCalibrationK8 read{};
    read.flashCode = static_cast<uint32_t>(words[0]);
    for (int i = 0; i < 8; ++i) read.kept[i] = static_cast<uint32_t>(words[1 + i]);
    float asFloats[kFloatsRead];
    for (int i = 0; i < kFloatsRead; ++i) asFloats[i] = static_cast<float>(floats[i]);
    // The 401 floats fill the record from analog onward, the last float included, by the same
    // layout SetsAsFloats relies on.
    std::memcpy(&read.analog[0][0], asFloats, sizeof asFloats);
    cal_ = read;
    ConstantsChanged();
    return 0;
}

bool K8Calibrator::AllValuesOk(CalibrationDevice& device) {
    const int handle = device.GetHandle();
    // The loop still runs when the flash code fails, so every problem is logged.
    bool ok = IsEqual(cal_.flashCode, "K8 CAL_FLASH_CODE", handle, kFlashCode);
    float values[kFloatsChecked], defaults[kFloatsChecked];
    SetsAsFloats(cal_, values);
    SetsAsFloats(Defaults(), defaults);
    for (int i = 0; i < kFloatsChecked; ++i) {
        // A default of 0 therefore demands exactly 0.
        float margin = std::fabs(defaults[i] * 0.05f);
        // For example, the 11.0 V offset of -19.536 allows ±0.9768, from -20.5128 to -18.5592.
        ok &= WithinRange(values[i], CheckedName(i).c_str(), handle, defaults[i] - margin,
                          defaults[i] + margin);
    }
    return ok;
}

const CalSet& K8Calibrator::GetCalSet(unsigned address, unsigned gainIndex) const {
    constexpr unsigned kInputs = DeviceCalibrationK8::kNumInputs;
    constexpr unsigned kRanges = DeviceCalibrationK8::kNumRanges;
    struct Span {
        unsigned first, last;  // register addresses
        bool temperature;
    };
    // Addresses of inputs this model does not have (16-509, 616-649, ...) have no set: they
    // fall through to the error below rather than reading past the tables.
    constexpr Span kSpans[] = {{0, 2 * kInputs - 1, false},
                               {600, 600 + 2 * kInputs - 1, true},
                               {650, 650 + 2 * kInputs - 1, false},
                               {700, 700 + 2 * kInputs - 1, true}};
    // Odd and even addresses share an input. For example, 653 gives analog[1][gainIndex] and 705
    // gives temperature[2].
    for (const Span& span : kSpans) {
        if (address < span.first || address > span.last) continue;
        unsigned input = (address - span.first) / 2;
        if (span.temperature) return cal_.temperature[input];
        // A gain index past the ranges breaks out to the error rather than trying later spans.
        if (gainIndex < kRanges) return cal_.analog[input][gainIndex];
        break;
    }
    ZrnLogf(ZRN_ERROR, 0, "K8Calibrator::GetCalSet - Unrecognized channel %u", address);
    throw ZRNE_INVALID_ADDRESS;
}

KSeriesCalibrator::ChannelPlan K8Calibrator::PlanChannel(unsigned address,
                                                         unsigned gainIndex) const {
    ChannelPlan plan;
    // Temperature channels are planned here, so GetCalSet's span at 600 is never reached from
    // PlanChannel. Addresses from 700 on still go through GetCalSet and get their temperature
    // set's slopes and center.
    if (address >= 600 && address <= 649) {
        // kelvin = (code × 2.4 V PSlope + 2.4 V Offset) × temperature PSlope
        //          + temperature Offset + 273.15
        unsigned input = (address - 600) / 2;
        // Inputs past the record, from address 616 on, throw just as GetCalSet would.
        if (input >= static_cast<unsigned>(DeviceCalibrationK8::kNumInputs)) {
            ZrnLogf(ZRN_ERROR, 0, "K8Calibrator::GetCalSet - Unrecognized channel %u", address);
            throw ZRNE_INVALID_ADDRESS;
        }
        const CalSet& analog = cal_.analog[input][kRange2V4];
        const CalSet& temperature = cal_.temperature[input];
        plan.pSlope = plan.nSlope = analog.pSlope;
        plan.intercept = analog.offset;
        plan.gain = temperature.pSlope;
        // Widened to double before the 273.15 is added.
        plan.offset = double(temperature.offset) + kCelsiusToKelvin;
        return plan;
    }
    // The set's Offset is not carried into this plan; only its slopes and center are.
    const CalSet& set = GetCalSet(address, gainIndex);
    plan.scale = 1.0 / 256.0;  // the 24-bit code scaled to 16 bits
    plan.pSlope = set.pSlope;
    plan.nSlope = set.nSlope;
    plan.center = set.center;
    return plan;
}
