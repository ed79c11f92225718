/*
 * Converts values into the raw codes a simulated converter delivers, and codes back into values,
 * using one model's calibration floats in flash order. Each call picks a constant set by model
 * type, channel address and range. K4 uses a slope/offset pair; K7 and K8 use a centred set of
 * positive slope, negative slope and centre code. At reads 0.0 past the end of the vector, and a
 * zero slope yields the centre or code 0 instead of a division.
 */
#include "AnalogCodec.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zrnsim {

namespace {

constexpr double kMaxCode16 = 0xFFFE;  // 0xFFFF is the dummy-scan marker
constexpr double kMaxCode24 = 0xFFFFFF;
constexpr double kZeroCelsius = 273.15;
constexpr float kK8Ranges[11] = {11.0f, 9.6f,  4.8f,   2.4f,   1.2f,  0.6f,
                                 0.3f,  0.15f, 0.075f, 0.036f, 0.018f};
constexpr int kK8Range2V4 = 3;              // the range of the K8 temperature conversion
// 352 is 8 inputs × 44 range floats, so the 4-float temperature sets follow every input's range
// sets.
constexpr size_t kK8TemperatureSets = 352;  // float index of input 0's temperature set

// Negative, zero and NaN codes become 0; others round to the nearest integer and are capped, e.g.
// 70000.6 with max 0xFFFE gives 65534.
double Clamp(double code, double max) {
    if (!(code > 0)) return 0.0;  // also NaN
    return std::min(std::round(code), max);
}

// Negative values move down from center by value/nSlope, e.g. center 32768, nSlope -1e-4 and value
// -0.5 give 32768 - 5000 = 27768.
double ToCenteredCode(double value, double pSlope, double nSlope, double center) {
    if (value >= 0) return pSlope != 0 ? center + value / pSlope : center;
    return nSlope != 0 ? center - value / nSlope : center;
}

double FromCenteredCode(double code, double pSlope, double nSlope, double center) {
    return code >= center ? (code - center) * pSlope : (center - code) * nSlope;
}

}  // namespace

AnalogCodec::AnalogCodec(int deviceType, std::vector<float> constants)
    : type_(deviceType), constants_(std::move(constants)) {}

int AnalogCodec::K7RangeIndex(float range) {
    if (std::fabs(range - 0.01) <= 0.001) return 3;
    if (std::fabs(range - 0.1) <= 0.01) return 2;
    if (std::fabs(range - 1.0) <= 0.01) return 1;
    return 0;
}

int AnalogCodec::K8RangeIndex(float range) {
    // The smallest range that holds the value; anything above 11 V uses 11 V.
    int index = 10;
    while (index > 0 && kK8Ranges[index] < range - 0.001f) --index;
    // Examples: 1.0 stops at index 4 (1.2 V), 2.4 at index 3, 0 at index 10 and 20 at index 0.
    return index;
}

AnalogCodec::Linear AnalogCodec::K4Pair(int address, float range) const {
    // Address pairs share one slope/offset pair, e.g. address 5 reads floats 4 and 5.
    if (address < 8) return {At(2 * (address / 2)), At(2 * (address / 2) + 1)};  // AIN0-AIN3
    if (std::fabs(range - 3.2f) <= 0.01f) return {At(10), At(11)};               // SpecV pair
    return {At(8), At(9)};                                                       // LV pair
}

AnalogCodec::Centered AnalogCodec::K7Set(float range) const {
    size_t set = 4 * static_cast<size_t>(K7RangeIndex(range));  // the high-speed sets
    // Only the first three of each 4-float set are read, e.g. range 0.1 gives index 2 and floats
    // 8-10.
    return {At(set), At(set + 1), At(set + 2)};
}

AnalogCodec::Centered AnalogCodec::K8Set(int input, float range) const {
    // Inputs outside 0-7 are clamped; input 2 on 2.4 V starts at float 88 + 12 = 100.
    size_t set = 44 * static_cast<size_t>(std::clamp(input, 0, 7)) +
                 4 * static_cast<size_t>(K8RangeIndex(range));
    return {At(set), At(set + 1), At(set + 2)};
}

uint32_t AnalogCodec::Code24(int input, float range, double volts) const {
    Centered s = K8Set(input, range);
    // Works in 16-bit code units scaled by 256, e.g. 0 V on centre 32768 gives 0x800000.
    return static_cast<uint32_t>(
        Clamp(256.0 * ToCenteredCode(volts, s.pSlope, s.nSlope, s.center), kMaxCode24));
}

double AnalogCodec::Value24(int input, float range, uint32_t code) const {
    Centered s = K8Set(input, range);
    return FromCenteredCode(code / 256.0, s.pSlope, s.nSlope, s.center);
}

uint16_t AnalogCodec::Code16(int address, float range, double value) const {
    double code = 0.0;
    if (type_ == 4) {
        Linear pair = K4Pair(address, range);
        code = pair.slope != 0 ? (value - pair.offset) / pair.slope : 0.0;
    } else if (type_ == 7) {
        Centered s = K7Set(range);
        code = ToCenteredCode(value, s.pSlope, s.nSlope, s.center);
    } else if (address >= 600 && address < 650) {
        // K8 temperature: kelvin through the sensor set to volts, then the 2.4 V line of the
        // input as a plain slope and offset.
        int input = std::min((address - 600) / 2, 7);
        // Address pairs give the input, e.g. 604 is input 2, and 614-649 all use input 7.
        size_t t = kK8TemperatureSets + 4 * static_cast<size_t>(input);
        size_t a = 44 * static_cast<size_t>(input) + 4 * kK8Range2V4;
        double sensorVolts = At(t) != 0 ? (value - kZeroCelsius - At(t + 3)) / At(t) : 0.0;
        code = At(a) != 0 ? (sensorVolts - At(a + 3)) / At(a) : 0.0;
    } else {
        // Other K8 channels (differential, reference sensors) deliver the top 16 bits of the
        // input's 24-bit code.
        int base = address >= 700 ? 700 : 650;
        // Addresses 700 and up count inputs from 700 on the 2.4 V range; 652 reads input 1 on the
        // given range.
        float r = address >= 700 ? kK8Ranges[kK8Range2V4] : range;
        // A full-scale 0xFFFFFF shifts to 0xFFFF, so the cap is needed to keep the word off the
        // dummy marker.
        return static_cast<uint16_t>(
            std::min<uint32_t>(Code24((address - base) / 2, r, value) >> 8, 0xFFFE));
    }
    return static_cast<uint16_t>(Clamp(code, kMaxCode16));
}

double AnalogCodec::Value16(int address, float range, uint32_t code) const {
    if (type_ == 4) {
        Linear pair = K4Pair(address, range);
        return code * pair.slope + pair.offset;
    }
    if (type_ == 7) {
        Centered s = K7Set(range);
        return FromCenteredCode(code, s.pSlope, s.nSlope, s.center);
    }
    if (address >= 600 && address < 650) {
        int input = std::min((address - 600) / 2, 7);
        size_t t = kK8TemperatureSets + 4 * static_cast<size_t>(input);
        size_t a = 44 * static_cast<size_t>(input) + 4 * kK8Range2V4;
        // Runs the temperature chain of Code16 forwards: code to sensor volts by the input's 2.4 V
        // line, then to Celsius by the sensor set, then to kelvin.
        return (code * At(a) + At(a + 3)) * At(t) + At(t + 3) + kZeroCelsius;
    }
    int base = address >= 700 ? 700 : 650;
    float r = address >= 700 ? kK8Ranges[kK8Range2V4] : range;
    // The left shift makes the 24-bit code that Value24 divides by 256 again.
    return Value24((address - base) / 2, r, code << 8);
}

}  // namespace zrnsim
