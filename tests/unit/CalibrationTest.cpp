// The K-series calibrators against a device that serves a flash image: how the constants are
// read, checked and replaced by defaults, and every conversion formula computed here from the
// constants the flash holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "conversion/CalibrationDevice.h"
#include "conversion/CalibratorFactory.h"
#include "conversion/ChannelList.h"
#include "conversion/K4Calibrator.h"
#include "conversion/K7Calibrator.h"
#include "conversion/K8Calibrator.h"
#include "services/LibraryConfigurations.h"
#include "support/LoopbackLab.h"
#include "support/TestLibraryDir.h"

namespace {

// Returns the int code f throws, or 0 if it returns normally.
int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Copies the float's bit pattern through memcpy, avoiding a type-punning cast; FloatOf is its
// inverse.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float FloatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// One frame as the calibrator asked for it.
struct SeenFrame {
    // address, type, direction and count of one frame.
    int address, type, direction, count;
    double value;  // the written value of a write frame
};

// A device whose flash holds 32-bit words from a base address (erased 0xFFFFFFFF elsewhere).
class FakeFlashDevice : public CalibrationDevice {
  public:
    // words[i] is the word at base + 4·i.
    FakeFlashDevice(uint32_t base, std::vector<uint32_t> words)
        : base_(base), words_(std::move(words)) {}

    int GetHandle() const override { return 5; }
    // Records every exchange first, then answers it. values is one flat array in which each
    // frame's slots start after the counts of earlier frames. A frame at 61810 sets the read
    // pointer from its written value. Every other slot reads consecutive words from that pointer,
    // 4 bytes apart, as a float or as an integer by frame type.
    int Addresses(int numFrames, const int* addresses, const int* types, const int* directions,
                  const int* counts, double* values, int* errorAddress) override {
        std::vector<SeenFrame> seen;
        int at = 0;
        for (int f = 0; f < numFrames; ++f) {
            seen.push_back({addresses[f], types[f], directions[f], counts[f],
                            directions[f] == ZRN_WRITE ? values[at] : 0.0});
            at += counts[f];
        }
        exchanges.push_back(seen);
        // The installed-hardware read is answered before the flash-error check, so flashError
        // never affects it.
        if (addresses[0] == K7Calibrator::kHardwareInstalledAddress) {
            if (hardwareReadError) return hardwareReadError;
            values[0] = hardwareInstalled;
            return 0;
        }
        // exchanges already includes this one. With failAfter 0 the first exchange fails; with 6,
        // six succeed and the seventh fails. A failing exchange fills no values.
        if (flashError && exchanges.size() > failAfter) {
            *errorAddress = flashErrorAddress;
            return flashError;
        }
        at = 0;
        for (int f = 0; f < numFrames; ++f) {
            for (int i = 0; i < counts[f]; ++i, ++at) {
                // The pointer frame's own slot is used up without reading flash.
                if (addresses[f] == 61810) {
                    pointer_ = static_cast<uint32_t>(values[at]);
                    continue;
                }
                uint32_t word = Word(pointer_);
                pointer_ += 4;
                values[at] = types[f] == ZRN_FLOAT32 ? double(FloatOf(word)) : double(word);
            }
        }
        return 0;
    }

    std::vector<std::vector<SeenFrame>> exchanges;
    uint32_t hardwareInstalled = 1;
    int hardwareReadError = 0;
    int flashError = 0;
    int flashErrorAddress = -1;
    size_t failAfter = 0;  // flash exchanges that succeed before flashError applies

  private:
    // Addresses below the base, unaligned addresses and those past the image read as erased
    // 0xFFFFFFFF, so an empty image acts as fully erased flash.
    uint32_t Word(uint32_t address) const {
        if (address < base_ || (address - base_) % 4 != 0) return 0xFFFFFFFF;
        size_t i = (address - base_) / 4;
        return i < words_.size() ? words_[i] : 0xFFFFFFFF;
    }

    uint32_t base_;
    std::vector<uint32_t> words_;
    uint32_t pointer_ = 0;
};

std::vector<uint32_t> Words(const std::vector<float>& floats) {
    std::vector<uint32_t> words;
    for (float f : floats) words.push_back(Bits(f));
    return words;
}

// Nominal constants in flash order, as the device documentation lists them.
const std::vector<float> kK4Nominal = {3.2353160e-4f, -10.532965f, 3.2360281e-4f,  -10.534480f,
                                       3.2354391e-4f, -10.530597f, 3.2361329e-4f,  -10.530210f,
                                       3.8266920e-5f, 0.002484f,   -3.8394199e-5f, 2.50743f,
                                       13107.68f,     54.091064f,  13107.67f,      54.044315f,
                                       -92.6f,        467.6f,      1.5e-8f};

// The sixteen range constants, four per range, appear twice: at indices 0–15 and again at 16–31.
// Nine further constants follow, for 41 floats in all.
std::vector<float> K7Nominal() {
    std::vector<float> hs = {3.1580578e-4f, -3.1580581e-4f, 33523.0f, -10.586957f,
                             3.1580577e-5f, -3.1580599e-5f, 33523.0f, -1.0586957f,
                             3.1580580e-6f, -3.1581001e-6f, 33523.0f, -0.10586957f,
                             3.1580601e-7f, -3.1580001e-7f, 33523.0f, -0.010586957f};
    std::vector<float> all = hs;
    all.insert(all.end(), hs.begin(), hs.end());
    all.insert(all.end(),
               {13200.0f, 1.0f, 13200.0f, 1.0f, -92.379f, 465.12921f, 1.0e-5f, 2.0e-4f, 1.5e-8f});
    return all;
}

// Every constant moved by a different small factor (inside every limit), so that a formula
// using the wrong constant shows.
std::vector<float> Spread(std::vector<float> values, double step) {
    // Constant i is scaled by 1 + step·(i + 1). With step 0.0002, constant 0 moves 0.02% and
    // constant 40 moves 0.82%.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(values[i] * (1.0 + step * double(i + 1)));
    return values;
}

// The K8 image after its header: 401 floats (the defaults spread as above), and the words that
// precede them.
std::vector<float> K8Floats() {
    // Copies 401 floats starting at analog[0][0], treating the default structure as contiguous
    // floats. Each is scaled by 1 + 0.0001·(i mod 400), so floats 0 and 400 keep their default
    // values.
    const DeviceCalibrationK8& d = K8Calibrator::Defaults();
    std::vector<float> floats(401);
    std::memcpy(floats.data(), &d.analog[0][0], 401 * sizeof(float));
    for (size_t i = 0; i < floats.size(); ++i)
        floats[i] = static_cast<float>(floats[i] * (1.0 + 0.0001 * double(i % 400)));
    return floats;
}

std::vector<uint32_t> K8Image(const std::vector<float>& floats, uint32_t flashCode) {
    // The header is 16 words: the flash code in word 0, zeros in words 1–7, and 0x100..0x107 in
    // words 8–15. The floats therefore start at base + 0x40, where the first K8 float block is
    // read.
    std::vector<uint32_t> words(16, 0);
    words[0] = flashCode;
    for (uint32_t i = 0; i < 8; ++i) words[8 + i] = 0x100 + i;
    for (float f : floats) words.push_back(Bits(f));
    return words;
}

// One channel per address with its range index, every resolution index set to 1.
ChannelList Channels(std::vector<uint32_t> addresses, std::vector<uint32_t> ranges) {
    ChannelList list;
    list.numChannels = static_cast<uint32_t>(addresses.size());
    list.posChannels = addresses;
    list.gainIndices = ranges;
    list.resolutionIndices.assign(addresses.size(), 1);
    return list;
}

// Packs code as 2 native-order bytes or, for any other length, 4, then converts it as sample 0 of
// a one-channel list. Lengths 0, 1, 3 and 8 still pass a valid 4-byte buffer for the calibrator to
// reject.
double Convert(KSeriesCalibrator& cal, uint32_t code, int numBytes, uint32_t address,
               uint32_t range) {
    ChannelList list = Channels({address}, {range});
    unsigned char raw[4];
    if (numBytes == 2) {
        uint16_t word = static_cast<uint16_t>(code);
        std::memcpy(raw, &word, 2);
    } else {
        std::memcpy(raw, &code, 4);
    }
    return cal.CalibrateSample(raw, numBytes, &list, 0);
}

// Float results: a few units in the last place of the value.
void ExpectClose(double actual, double expected, const std::string& what) {
    // The tolerance is relative (1e-6) plus 1e-12, so an expected 0 still has some slack.
    EXPECT_NEAR(actual, expected, 1e-6 * std::fabs(expected) + 1e-12) << what;
}

void Configure(const char* key, int64_t value) {
    LibraryConfigurations::GetInstance()->Update(key, value);
}

// A K4 value is code·slope + offset, the offset following the slope. Addresses 0, 2, 4 and 6 use
// their own pair whatever the range. Addresses 8 and 26 use pair 8 for range 0 and pair 10 for
// range 1.
TEST(K4Calibrator, EachInputUsesItsOwnPairAndOtherInputsTheirRangePair) {
    // A step of 0.0004 per index makes every constant differ from its neighbour, so a wrong pair
    // changes the result.
    const std::vector<float> c = Spread(kK4Nominal, 0.0004);
    FakeFlashDevice device(0x3C4000, Words(c));
    auto cal = CreateKSeriesCalibrator(ZRN_dtK4, device);
    ASSERT_FALSE(cal->IsUsingDefaultValues());
    struct Case {
        uint32_t address, range, code;
        int slope;  // index of the slope; the offset follows it
    } cases[] = {{0, 0, 0, 0},       {0, 0, 65534, 0}, {2, 0, 12345, 2}, {4, 0, 40000, 4},
                 {6, 0, 32768, 6},   {8, 0, 1000, 8},  {8, 1, 1000, 10}, {26, 0, 65000, 8},
                 {26, 1, 65000, 10}, {6, 1, 20000, 6}};
    for (const Case& k : cases)
        ExpectClose(Convert(*cal, k.code, 2, k.address, k.range),
                    double(k.code) * c[k.slope] + c[k.slope + 1],
                    "address " + std::to_string(k.address) + " range " + std::to_string(k.range));
    // A range the K4 does not have has no constants.
    EXPECT_EQ(CodeOf([&] { Convert(*cal, 100, 2, 8, 2); }), ZRNE_INVALID_ADDRESS);
}

// K7: above the center a value is (code − center)·PSlope; below it, (center − code)·NSlope, which
// is negative with the negative NSlope. Centers are rounded so that mid is an exact code, making
// the value at mid exactly 0.
TEST(K7Calibrator, TwoSlopesAroundTheCenterOfEachRange) {
    std::vector<float> c = Spread(K7Nominal(), 0.0002);
    for (int r = 0; r < 4; ++r) c[4 * r + 2] = std::round(c[4 * r + 2]);  // codes hit them
    FakeFlashDevice device(0x3C4000, Words(c));
    auto cal = CreateKSeriesCalibrator(ZRN_dtK7, device);
    ASSERT_FALSE(cal->IsUsingDefaultValues());
    for (uint32_t r = 0; r < 4; ++r) {
        const float pSlope = c[4 * r], nSlope = c[4 * r + 1], center = c[4 * r + 2];
        const uint32_t mid = static_cast<uint32_t>(center);
        ASSERT_EQ(double(mid), double(center)) << "the test wants a whole-number center";
        EXPECT_EQ(Convert(*cal, mid, 2, 0, r), 0.0) << "range " << r;
        ExpectClose(Convert(*cal, mid + 1, 2, 0, r), pSlope,
                    "one above, range " + std::to_string(r));
        ExpectClose(Convert(*cal, mid - 1, 2, 0, r), nSlope,
                    "one below, range " + std::to_string(r));
        for (uint32_t code : {0u, 1000u, 50000u, 65534u}) {
            double expected =
                code >= mid ? (code - double(center)) * pSlope : (double(center) - code) * nSlope;
            // Address 6 gives the same results as address 0, so the set depends on the range index
            // and not on the input.
            ExpectClose(Convert(*cal, code, 2, 6, r), expected,
                        "code " + std::to_string(code) + " range " + std::to_string(r));
        }
    }
    EXPECT_LT(Convert(*cal, 0, 2, 0, 0), 0.0);
    // AIN14 stays in volts unless asked for kelvin.
    const double volts = (40000 - double(c[2])) * c[0];
    ExpectClose(Convert(*cal, 40000, 2, 28, 0), volts, "AIN14 in volts");
    // Range index 4 has no set.
    EXPECT_EQ(CodeOf([&] { Convert(*cal, 100, 2, 0, 4); }), ZRNE_INVALID_ADDRESS);
}

// A calibrator outlives its streams: a later channel list with other channels or ranges at
// the same positions converts with their constants, and ApplyCalF agrees with the samples.
TEST(K7Calibrator, LaterChannelListsUseTheirOwnSets) {
    // Centers are not rounded here, so expected computes with the exact float centers.
    const std::vector<float> c = Spread(K7Nominal(), 0.0002);
    FakeFlashDevice device(0x3C4000, Words(c));
    auto cal = CreateKSeriesCalibrator(ZRN_dtK7, device);
    auto expected = [&](uint32_t code, uint32_t r) {
        const double center = c[4 * r + 2];
        return code >= center ? (code - center) * c[4 * r] : (center - code) * c[4 * r + 1];
    };
    // 40000 and 20000 lie above and below the center of every range.
    const uint16_t words[] = {40000, 20000};
    unsigned char raw[2][2];
    std::memcpy(raw[0], &words[0], 2);
    std::memcpy(raw[1], &words[1], 2);
    // Four lists share the two positions: ranges 0 and 1, then 2 and 3 at AIN0 and AIN2, then
    // address 2000 (returned raw) beside AIN4, then the first list again. Nothing kept from an
    // earlier list may change a result.
    for (const ChannelList& list : {Channels({0, 2}, {0, 1}), Channels({0, 2}, {2, 3}),
                                    Channels({2000, 4}, {0, 0}), Channels({0, 2}, {0, 1})}) {
        for (unsigned i = 0; i < 2; ++i) {
            const uint32_t address = list.posChannels[i], r = list.gainIndices[i];
            const double value = cal->CalibrateSample(raw[i], 2, &list, i);
            if (address >= 1000) {
                EXPECT_EQ(value, words[i]);
                continue;
            }
            ExpectClose(value, expected(words[i], r), "range " + std::to_string(r));
            float inPlace = words[i];
            // ApplyCalF converts a float in place for an address and range and must match
            // CalibrateSample exactly.
            cal->ApplyCalF(&inPlace, address, r, 1);
            EXPECT_EQ(double(inPlace), value);
        }
    }
    // Index 1 does not exist in a one-channel list.
    const ChannelList one = Channels({0}, {0});
    EXPECT_EQ(CodeOf([&] { cal->CalibrateSample(raw[0], 2, &one, 1); }), ZRNE_INVALID_ADDRESS);
    // New constants take effect at once.
    cal->LoadDefaultCal(ZRNE_INVALID_VALUE);
    ExpectClose(cal->CalibrateSample(raw[0], 2, &one, 0), (40000 - 33523.0) * 3.1580578e-4f,
                "on defaults");
}

// With ZRN_STREAM_CONVERT_AIN14 set, AIN14's volts go through constants 36 and 37 as volts·c[36] +
// c[37], while other inputs stay in volts.
TEST(K7Calibrator, AIN14InKelvinWhenConfigured) {
    Configure(ZRN_STREAM_CONVERT_AIN14, 1);
    const std::vector<float> c = Spread(K7Nominal(), 0.0002);
    FakeFlashDevice device(0x3C4000, Words(c));
    auto cal = CreateKSeriesCalibrator(ZRN_dtK7, device);
    const double volts = (40000 - double(c[2])) * c[0];
    ExpectClose(Convert(*cal, 40000, 2, 28, 0), volts * c[36] + c[37], "AIN14 in kelvin");
    // Only AIN14.
    ExpectClose(Convert(*cal, 40000, 2, 26, 0), volts, "AIN13 in volts");
}

// K8 floats: the analog set of input k and range r starts at 44·k + 4·r, eleven ranges of four
// floats each. The temperature set of input k starts at 352 + 4·k. A 24-bit code is divided by
// 256, so 0x800000 becomes 32768, and then goes through the two slopes. Addresses 650–664 reuse
// the analog sets of inputs 0–7, and 700–714 use the temperature sets whatever the range.
TEST(K8Calibrator, AnalogTemperatureAndOtherSets) {
    const std::vector<float> f = K8Floats();
    FakeFlashDevice device(0x687000, K8Image(f, K8Calibrator::kFlashCode));
    auto cal = CreateKSeriesCalibrator(ZRN_dtK8, device);
    ASSERT_FALSE(cal->IsUsingDefaultValues());
    auto set = [&](size_t first) { return &f[first]; };  // PSlope, NSlope, Center, Offset
    auto analog = [&](uint32_t k, uint32_t r) { return set(44 * k + 4 * r); };
    auto temperature = [&](uint32_t k) { return set(352 + 4 * k); };
    auto twoSlopes = [](uint32_t code, const float* s) {
        double v = code / 256.0;
        return std::fabs(v - s[2]) * (v < s[2] ? s[1] : s[0]);
    };
    struct Case {
        uint32_t address, range, code;
        const float* set;
    } cases[] = {{0, 0, 0x123456, analog(0, 0)},     {2, 3, 0xF00000, analog(1, 3)},
                 {14, 10, 0x000100, analog(7, 10)},  {8, 9, 0x7FFFFF, analog(4, 9)},
                 {650, 5, 0x900000, analog(0, 5)},   {664, 2, 0x100000, analog(7, 2)},
                 {700, 0, 0x880000, temperature(0)}, {714, 4, 0x880000, temperature(7)}};
    for (const Case& k : cases)
        ExpectClose(Convert(*cal, k.code, 4, k.address, k.range), twoSlopes(k.code, k.set),
                    "address " + std::to_string(k.address));
    // Temperature channels: the raw code through input k's 2.4 V set and its temperature set.
    for (uint32_t k : {0u, 3u, 7u}) {
        const uint32_t code = 30000;
        const float *a = analog(k, 3), *t = temperature(k);
        ExpectClose(Convert(*cal, code, 2, 600 + 2 * k, 0),
                    (code * a[0] + a[3]) * t[0] + t[3] + 273.15,
                    "temperature " + std::to_string(k));
    }
    // Channels past the eight inputs and addresses with no set.
    for (uint32_t address : {16u, 508u, 510u, 598u, 616u, 648u, 666u, 716u, 998u})
        EXPECT_EQ(CodeOf([&] { Convert(*cal, 0x800000, 4, address, 0); }), ZRNE_INVALID_ADDRESS)
            << address;
    // The K8 has ranges 0 to 10, so 11 has no set.
    EXPECT_EQ(CodeOf([&] { Convert(*cal, 0x800000, 4, 0, 11); }), ZRNE_INVALID_ADDRESS);
}

// With zero attempts no flash is read and defaults apply. 0x800000 gives exactly 0, so the default
// range-0 center is 32768. One step up (+256) gives the default PSlope.
TEST(K8Calibrator, MidCodeOnDefaultsIsZeroVolts) {
    Configure(ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 0);
    FakeFlashDevice device(0x687000, {});
    auto cal = CreateKSeriesCalibrator(ZRN_dtK8, device);
    ASSERT_TRUE(cal->IsUsingDefaultValues());
    EXPECT_EQ(Convert(*cal, 0x800000, 4, 0, 0), 0.0);
    ExpectClose(Convert(*cal, 0x800000 + 256, 4, 0, 0), 5.9619138e-4f, "one 16-bit step up");
}

// Addresses outside the analog inputs return the raw code as a double. Sample lengths other than 2
// or 4 bytes throw ZRNE_INVALID_LENGTH.
TEST(KSeriesCalibrator, SamplesThatAreNotConverted) {
    FakeFlashDevice device(0x3C4000, Words(K7Nominal()));
    auto cal = CreateKSeriesCalibrator(ZRN_dtK7, device);
    // Not an analog input: the raw code.
    EXPECT_EQ(Convert(*cal, 0xBEEF, 2, 2000, 0), double(0xBEEF));
    EXPECT_EQ(Convert(*cal, 1234, 2, 4899, 0), 1234.0);
    for (int length : {0, 1, 3, 8})
        EXPECT_EQ(CodeOf([&] { Convert(*cal, 0, length, 0, 0); }), ZRNE_INVALID_LENGTH) << length;
}

// With ZRN_STREAM_AIN_BINARY set, each type makes no exchange at all, reports defaults with reason
// 0 and returns analog codes raw.
TEST(KSeriesCalibrator, BinaryModeReadsNoFlashAndGivesRawCodes) {
    Configure(ZRN_STREAM_AIN_BINARY, 1);
    for (int type : {ZRN_dtK4, ZRN_dtK7, ZRN_dtK8}) {
        FakeFlashDevice device(0x3C4000, {});
        auto cal = CreateKSeriesCalibrator(type, device);
        EXPECT_TRUE(device.exchanges.empty()) << type;
        EXPECT_TRUE(cal->IsUsingDefaultValues());
        EXPECT_EQ(cal->GetReasonUsingDefaultValues(), 0);
        EXPECT_EQ(Convert(*cal, 40000, 2, 0, 0), 40000.0);
    }
}

// The dummy-scan marker: 0xFFFF in the first channel of a scan.
TEST(KSeriesCalibrator, DummyScans) {
    // Flash holds the nominal K7 constants, so the code 33523 used below is the range-0 center and
    // converts to 0.
    FakeFlashDevice device(0x3C4000, Words(K7Nominal()));
    auto cal = CreateKSeriesCalibrator(ZRN_dtK7, device);
    auto sample = [&](const ChannelList& list, uint16_t word, unsigned index) {
        unsigned char raw[2];
        std::memcpy(raw, &word, 2);
        return cal->CalibrateSample(raw, 2, &list, index);
    };
    // AIN0 first: never 0xFFFF, so the word marks a dummy scan.
    ChannelList list = Channels({0, 2000, 2}, {0, 0, 0});
    // While the dummy scan lasts, every index returns -9999, including a repeated first channel.
    EXPECT_EQ(sample(list, 0xFFFF, 0), -9999.0);
    EXPECT_EQ(sample(list, 0xFFFF, 1), -9999.0);
    EXPECT_EQ(sample(list, 0xFFFF, 2), -9999.0);
    EXPECT_EQ(sample(list, 0xFFFF, 0), -9999.0);
    // The first other word ends it and is converted.
    EXPECT_EQ(sample(list, 33523, 0), 0.0);
    // After the scan ends, 0xFFFF at the non-analog address 2000 is just its raw value.
    EXPECT_EQ(sample(list, 0xFFFF, 1), 65535.0);
    // A first channel that can return 0xFFFF makes the marker ambiguous.
    ChannelList digital = Channels({2023, 0}, {0, 0});
    // With digital address 2023 first, 0xFFFF throws instead of being read as a marker, and other
    // words stay raw.
    EXPECT_EQ(CodeOf([&] { sample(digital, 0xFFFF, 0); }),
              ZRNE_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED);
    EXPECT_EQ(sample(digital, 0xFFFE, 0), 65534.0);
}

TEST(KSeriesCalibrator, DummyScansWithDetectionDisabled) {
    // With detection disabled, a 0xFFFF from the digital first channel is taken as the marker
    // instead of throwing.
    Configure(ZRN_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED, 1);
    FakeFlashDevice device(0x3C4000, Words(K7Nominal()));
    auto cal = CreateKSeriesCalibrator(ZRN_dtK7, device);
    ChannelList digital = Channels({2023, 0}, {0, 0});
    uint16_t ones = 0xFFFF, mid = 33523;
    unsigned char raw[2];
    std::memcpy(raw, &ones, 2);
    EXPECT_EQ(cal->CalibrateSample(raw, 2, &digital, 0), -9999.0);
    EXPECT_EQ(cal->CalibrateSample(raw, 2, &digital, 1), -9999.0);
    std::memcpy(raw, &mid, 2);
    // AIN0 at index 1 with the center code converts to 0 here.
    EXPECT_EQ(cal->CalibrateSample(raw, 2, &digital, 1), 0.0);
}

// Where the constants are read: one exchange per block, pointer first.
TEST(KSeriesCalibrator, FlashBlocksOneExchangeEach) {
    // Each block is a pointer write to 61810 followed by a read at 61812, so an exchange has twice
    // as many frames as blocks. K4 reads 19 floats as 13 + 6, and K7 reads 41 as 13 + 13 + 13 + 2.
    // K8 reads its header (one word, then eight words from word 8) in one exchange. It then reads
    // 30 blocks of 13 floats 52 bytes apart and a final 11 at 0x658 = 0x40 + 30·52, which makes
    // 401 floats.
    struct Block {
        uint32_t pointer;
        int type, count;
    };
    struct Model {
        int type;
        uint32_t base;
        std::vector<uint32_t> image;
        std::vector<std::vector<Block>> exchanges;
    };
    std::vector<std::vector<Block>> k8;
    k8.push_back({{0x687000, ZRN_UINT32, 1}, {0x687020, ZRN_UINT32, 8}});
    for (uint32_t i = 0; i < 30; ++i) k8.push_back({{0x687040 + 52 * i, ZRN_FLOAT32, 13}});
    k8.push_back({{0x687658, ZRN_FLOAT32, 11}});
    const Model models[] = {
        {ZRN_dtK4,
         0x3C4000,
         Words(kK4Nominal),
         {{{0x3C4000, ZRN_FLOAT32, 13}}, {{0x3C4034, ZRN_FLOAT32, 6}}}},
        {ZRN_dtK7,
         0x3C4000,
         Words(K7Nominal()),
         {{{0x3C4000, ZRN_FLOAT32, 13}},
          {{0x3C4034, ZRN_FLOAT32, 13}},
          {{0x3C4068, ZRN_FLOAT32, 13}},
          {{0x3C409C, ZRN_FLOAT32, 2}}}},
        {ZRN_dtK8, 0x687000, K8Image(K8Floats(), K8Calibrator::kFlashCode), k8}};
    for (const Model& model : models) {
        FakeFlashDevice device(model.base, model.image);
        auto cal = CreateKSeriesCalibrator(model.type, device);
        EXPECT_FALSE(cal->IsUsingDefaultValues()) << model.type;
        ASSERT_GE(device.exchanges.size(), model.exchanges.size()) << model.type;
        for (size_t e = 0; e < model.exchanges.size(); ++e) {
            const auto& seen = device.exchanges[e];
            const auto& want = model.exchanges[e];
            ASSERT_EQ(seen.size(), 2 * want.size()) << model.type << " exchange " << e;
            for (size_t b = 0; b < want.size(); ++b) {
                const SeenFrame& pointer = seen[2 * b];
                const SeenFrame& data = seen[2 * b + 1];
                EXPECT_EQ(pointer.address, 61810);
                EXPECT_EQ(pointer.type, ZRN_UINT32);
                EXPECT_EQ(pointer.direction, ZRN_WRITE);
                EXPECT_EQ(pointer.value, double(want[b].pointer)) << model.type << " " << e;
                EXPECT_EQ(data.address, 61812);
                EXPECT_EQ(data.direction, ZRN_READ);
                EXPECT_EQ(data.type, want[b].type);
                EXPECT_EQ(data.count, want[b].count);
            }
        }
        // Afterwards only the K7's installed-hardware read for its check.
        for (size_t e = model.exchanges.size(); e < device.exchanges.size(); ++e)
            EXPECT_EQ(device.exchanges[e][0].address, 60010) << model.type;
    }
    // The K8 keeps what it read.
    FakeFlashDevice device(0x687000, K8Image(K8Floats(), K8Calibrator::kFlashCode));
    K8Calibrator cal(device);
    EXPECT_EQ(cal.Constants().flashCode, K8Calibrator::kFlashCode);
    EXPECT_EQ(cal.Constants().kept[7], 0x107u);
    EXPECT_EQ(cal.Constants().last, K8Floats()[400]);
}

// Limits: value by value, inside and just outside.
TEST(KSeriesCalibrator, LimitsOfSingleConstants) {
    // Bounds shown by the cases: K4 constant 0 fails between +3.9% and +3.96%, and constant 18
    // accepts ±0.0499 but not 0.0501. K7 centers allow ±5% (index 2) and ±50% (index 18). Index 33
    // accepts −199 but not −201, and index 40 accepts ×3.9 but not ×4.1. K8 allows ±5% of the
    // default, a zero default only exactly 0, and never checks float 400. NaN always fails.
    struct Case {
        int type;
        size_t index;  // in the float image (K8: after the header)
        float value;
        bool valid;
    } cases[] = {
        // K4: nominal ± (|nominal × relative| + absolute)
        {ZRN_dtK4, 0, 3.2353160e-4f * 1.039f, true},
        {ZRN_dtK4, 0, 3.2353160e-4f * 1.0396f, false},
        {ZRN_dtK4, 9, 0.002484f * (1 - 4.85f), true},
        {ZRN_dtK4, 9, 0.002484f * (1 - 4.86f), false},
        {ZRN_dtK4, 18, 0.0499f, true},
        {ZRN_dtK4, 18, -0.0499f, true},
        {ZRN_dtK4, 18, 0.0501f, false},
        {ZRN_dtK4, 17, 467.6f * 0.989f, false},
        {ZRN_dtK4, 3, std::nanf(""), false},
        // K7: nominal ± |nominal × relative|
        {ZRN_dtK7, 2, 33523.0f * 1.049f, true},
        {ZRN_dtK7, 2, 33523.0f * 1.051f, false},
        {ZRN_dtK7, 33, -199.0f, true},
        {ZRN_dtK7, 33, -201.0f, false},
        {ZRN_dtK7, 18, 33523.0f * 1.49f, true},
        {ZRN_dtK7, 18, 33523.0f * 1.51f, false},
        {ZRN_dtK7, 40, 1.5e-8f * 3.9f, true},
        {ZRN_dtK7, 40, 1.5e-8f * 4.1f, false},
        // K8: default ± |default × 0.05|; a default of 0 must be 0
        {ZRN_dtK8, 0, 5.9619138e-4f * 1.049f, true},
        {ZRN_dtK8, 0, 5.9619138e-4f * 1.051f, false},
        {ZRN_dtK8, 399, 800.0f * 0.951f, true},
        {ZRN_dtK8, 399, 800.0f * 0.949f, false},
        {ZRN_dtK8, 353, 0.0f, true},
        {ZRN_dtK8, 353, 1e-30f, false},
        {ZRN_dtK8, 400, 12345.0f, true},  // the last float is not checked
    };
    // Each case changes one constant in an otherwise nominal or default image. One out-of-range
    // value must switch to defaults with reason ZRNE_INVALID_VALUE.
    for (const Case& k : cases) {
        std::vector<uint32_t> image;
        uint32_t base = 0x3C4000;
        if (k.type == ZRN_dtK8) {
            const DeviceCalibrationK8& d = K8Calibrator::Defaults();
            std::vector<float> floats(401);
            std::memcpy(floats.data(), &d.analog[0][0], 401 * sizeof(float));
            floats[k.index] = k.value;
            image = K8Image(floats, K8Calibrator::kFlashCode);
            base = 0x687000;
        } else {
            std::vector<float> floats = k.type == ZRN_dtK4 ? kK4Nominal : K7Nominal();
            floats[k.index] = k.value;
            image = Words(floats);
        }
        FakeFlashDevice device(base, image);
        auto cal = CreateKSeriesCalibrator(k.type, device);
        EXPECT_EQ(cal->IsUsingDefaultValues(), !k.valid)
            << "type " << k.type << " constant " << k.index << " = " << k.value;
        EXPECT_EQ(cal->GetReasonUsingDefaultValues(), k.valid ? 0 : ZRNE_INVALID_VALUE);
    }
}

// Debug logging is set to continuous at trace level so the messages reach zrn.log. The wrong flash
// code and all four bad constants must each be logged, so checking goes on past the first failure.
TEST(K8Calibrator, EveryFailureIsLoggedByName) {
    auto configurations = LibraryConfigurations::GetInstance();
    configurations->Update(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    configurations->Update(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
    // The indices follow the layout: 44·3 + 4·9 + 2 is input 3, range 9, Center; 352 + 4·2 + 1 is
    // the temperature NSlope of input 2; 396 + 3 is the Offset of the set the log calls dac1.
    std::vector<float> floats = K8Floats();
    floats[0] = 1.0f;                   // input 0, 11.0 V, PSlope
    floats[44 * 3 + 4 * 9 + 2] = 1e6f;  // input 3, 0.036 V, Center
    floats[352 + 4 * 2 + 1] = -1.0f;    // temperature of input 2, NSlope
    floats[396 + 3] = 0.0f;             // dac1, Offset
    FakeFlashDevice device(0x687000, K8Image(floats, K8Calibrator::kFlashCode + 1));
    auto cal = CreateKSeriesCalibrator(ZRN_dtK8, device);
    EXPECT_TRUE(cal->IsUsingDefaultValues());
    EXPECT_EQ(cal->GetReasonUsingDefaultValues(), ZRNE_INVALID_VALUE);
    const std::string log = zrntest::LibraryDir() + "zrn.log";
    // The final message is waited for before the whole log is read.
    ASSERT_TRUE(zrntest::WaitForFileText(log, "Using default calibration constants"));
    const std::string text = zrntest::ReadFile(log);
    for (const char* line :
         {"Calibration constant K8 CAL_FLASH_CODE was expected to be 700482843 but was "
          "700482844",
          "Calibration constant AIN0: 11.0V PSlope too high - expected between ",
          "Calibration constant AIN3 0.036V Center too high",
          "Calibration constant AIN2 temperature: NSlope too low - expected between 0 and 0 but "
          "was -1",
          "Calibration constant dac1: Offset too low", "Device calibration constants invalid"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The high-resolution sets count only when that converter is installed.
TEST(K7Calibrator, HighResolutionSetsCheckedOnlyWhenInstalled) {
    // Indices 16–31 are set to −1e9. Installed values 1 and 3 make them fail the load, 0 and 2 do
    // not. A failing installed-hardware read skips the check rather than failing the load.
    std::vector<float> garbage = K7Nominal();
    for (int i = 16; i < 32; ++i) garbage[i] = -1e9f;
    struct Case {
        uint32_t installed;
        int readError;
        bool defaults;
    } cases[] = {{1, 0, true}, {3, 0, true}, {0, 0, false}, {2, 0, false}, {1, 1239, false}};
    for (const Case& k : cases) {
        FakeFlashDevice device(0x3C4000, Words(garbage));
        device.hardwareInstalled = k.installed;
        device.hardwareReadError = k.readError;
        auto cal = CreateKSeriesCalibrator(ZRN_dtK7, device);
        EXPECT_EQ(cal->IsUsingDefaultValues(), k.defaults)
            << "installed " << k.installed << " read error " << k.readError;
    }
}

// With attempts below 1, no exchange happens and the reason is ZRNE_USING_DEFAULT_CALIBRATION. A
// read error on each of two attempts makes two exchanges, and the reason is the device's code.
// Erased flash, even with three attempts, makes only the K4's two block exchanges and gives
// ZRNE_INVALID_VALUE. In every case the resulting constants equal kK4Nominal.
TEST(KSeriesCalibrator, DefaultsAndTheirReason) {
    struct Case {
        const char* what;
        int attempts;
        int flashError;
        bool erased;
        int reason;
        size_t flashExchanges;
    } cases[] = {
        {"attempts below 1", 0, 0, false, ZRNE_USING_DEFAULT_CALIBRATION, 0},
        {"a read error on every attempt", 2, 1239, false, 1239, 2},
        {"a device error", 1, 2381, false, 2381, 1},
        {"erased flash", 3, 0, true, ZRNE_INVALID_VALUE, 2},
    };
    for (const Case& k : cases) {
        Configure(ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, k.attempts);
        FakeFlashDevice device(0x3C4000, k.erased ? std::vector<uint32_t>{} : Words(kK4Nominal));
        device.flashError = k.flashError;
        auto cal = CreateKSeriesCalibrator(ZRN_dtK4, device);
        EXPECT_TRUE(cal->IsUsingDefaultValues()) << k.what;
        EXPECT_EQ(cal->GetReasonUsingDefaultValues(), k.reason) << k.what;
        EXPECT_EQ(device.exchanges.size(), k.flashExchanges) << k.what;
        // The defaults are the nominal constants.
        auto& k4 = dynamic_cast<K4Calibrator&>(*cal);
        for (size_t i = 0; i < kK4Nominal.size(); ++i)
            EXPECT_EQ(k4.Constants()[i], kK4Nominal[i]) << k.what << " constant " << i;
    }
}

TEST(KSeriesCalibrator, DefaultsOfK7AndK8) {
    Configure(ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 1);
    FakeFlashDevice k7Device(0x3C4000, {});
    K7Calibrator k7(k7Device);
    EXPECT_EQ(k7.GetReasonUsingDefaultValues(), ZRNE_INVALID_VALUE);
    // The K7 defaults differ slightly from K7Nominal in some slopes, for example the range-1
    // NSlope.
    const float k7Defaults[] = {3.1580578e-4f, -3.1580581e-4f, 33523.0f, -10.586957f,
                                3.1580577e-5f, -3.1580581e-5f, 33523.0f, -1.0586957f,
                                3.1580578e-6f, -3.1580580e-6f, 33523.0f, -0.10586957f,
                                3.1580578e-7f, -3.1580581e-7f, 33523.0f, -0.010586957f};
    // Both sixteen-constant sets default to the same values.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(k7.Constants()[i], k7Defaults[i % 16]) << i;
    // Unlike K7Nominal, indices 33 and 35 default to 0 and index 37 to 465.129.
    const float tail[] = {13200.0f, 0.0f,    13200.0f, 0.0f,   -92.379f,
                          465.129f, 1.0e-5f, 2.0e-4f,  1.5e-8f};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(k7.Constants()[32 + i], tail[i]) << 32 + i;

    FakeFlashDevice k8Device(0x687000, {});
    K8Calibrator k8(k8Device);
    EXPECT_EQ(k8.GetReasonUsingDefaultValues(), ZRNE_INVALID_VALUE);
    // K8 defaults: the same sets for all eight inputs, kept words zero and a last float of 0.
    const DeviceCalibrationK8& d = k8.Constants();
    EXPECT_EQ(d.flashCode, 0x29C0851Bu);
    for (uint32_t word : d.kept) EXPECT_EQ(word, 0u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(d.analog[k][0].pSlope, 5.9619138e-4f);
        EXPECT_EQ(d.analog[k][9].center, 33214.84375f);
        EXPECT_EQ(d.analog[k][10].offset, -0.0192f);
        EXPECT_EQ(d.temperature[k].pSlope, -122.69939f);
        EXPECT_EQ(d.temperature[k].offset, 192.26994f);
    }
    EXPECT_EQ(d.vs.pSlope, 1.56383e-3f);
    EXPECT_EQ(d.is.pSlope, 2.906970e-4f);
    EXPECT_EQ(d.dac1.offset, 800.0f);
    EXPECT_EQ(d.last, 0.0f);
}

TEST(KSeriesCalibrator, RetriesAreLogged) {
    auto configurations = LibraryConfigurations::GetInstance();
    configurations->Update(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    configurations->Update(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
    // With two attempts that both fail, the retry message appears twice, and the error code is
    // logged in parentheses.
    Configure(ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 2);
    FakeFlashDevice device(0x3C4000, {});
    device.flashError = 1239;
    auto cal = CreateKSeriesCalibrator(ZRN_dtK7, device);
    EXPECT_EQ(cal->GetReasonUsingDefaultValues(), 1239);
    const std::string log = zrntest::LibraryDir() + "zrn.log";
    ASSERT_TRUE(zrntest::WaitForFileText(log, "Using default calibration constants"));
    const std::string text = zrntest::ReadFile(log);
    size_t retries = 0;
    for (size_t at = text.find("Retrying cal load"); at != std::string::npos;
         at = text.find("Retrying cal load", at + 1))
        ++retries;
    EXPECT_EQ(retries, 2u);
    EXPECT_NE(text.find("Error while loading calibration constants from device - ZRN_eAddresses "
                        "to read from flash gave error: "),
              std::string::npos);
    EXPECT_NE(text.find("(1239)"), std::string::npos);
}

TEST(KSeriesCalibrator, FailedPointerWriteIsNamedInTheLog) {
    auto configurations = LibraryConfigurations::GetInstance();
    configurations->Update(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    configurations->Update(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
    Configure(ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 1);
    FakeFlashDevice device(0x3C4000, {});
    // errorAddress 61810 makes the log name the flash-pointer write as the failing step.
    device.flashError = 2381;
    device.flashErrorAddress = 61810;
    CreateKSeriesCalibrator(ZRN_dtK4, device);
    EXPECT_TRUE(zrntest::WaitForFileText(
        zrntest::LibraryDir() + "zrn.log",
        "Error while loading calibration constants from device - ZRN_eWriteAddress to set flash "
        "pointer gave error: "));
}

// Each K8 read names its step in the log; the reason is the failing exchange's code.
TEST(K8Calibrator, FailedReadsNameTheirStep) {
    auto configurations = LibraryConfigurations::GetInstance();
    configurations->Update(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    configurations->Update(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
    Configure(ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 1);
    struct Case {
        size_t failAfter;
        int code;
        const char* context;
    } cases[] = {{0, 1261, "ZRN_eAddresses to read uint32s from flash gave error: "},
                 {6, 1262, "ZRN_eAddresses to read float32s from flash gave error: "},
                 {31, 1263, "ZRN_eAddresses to read final float32s from flash gave error: "}};
    for (const Case& k : cases) {
        FakeFlashDevice device(0x687000, K8Image(K8Floats(), K8Calibrator::kFlashCode));
        device.flashError = k.code;
        device.failAfter = k.failAfter;
        auto cal = CreateKSeriesCalibrator(ZRN_dtK8, device);
        EXPECT_TRUE(cal->IsUsingDefaultValues());
        EXPECT_EQ(cal->GetReasonUsingDefaultValues(), k.code);
        EXPECT_EQ(device.exchanges.size(), k.failAfter + 1);
        EXPECT_TRUE(
            zrntest::WaitForFileText(zrntest::LibraryDir() + "zrn.log", std::string(k.context)))
            << k.context;
        EXPECT_TRUE(zrntest::WaitForFileText(zrntest::LibraryDir() + "zrn.log",
                                             "(" + std::to_string(k.code) + ")"));
    }
}

TEST(CalibrationStrategy, ChecksOfOneConstant) {
    FakeFlashDevice device(0x3C4000, Words(kK4Nominal));
    auto cal = CreateKSeriesCalibrator(ZRN_dtK4, device);
    // WithinRange is inclusive at both ends and rejects NaN. A minimum above the maximum throws
    // ZRNE_UNKNOWN_ERROR. IsEqual compares exactly.
    EXPECT_TRUE(cal->WithinRange(1.0f, "x", 1, 1.0f, 1.0f));
    EXPECT_FALSE(cal->WithinRange(0.999f, "x", 1, 1.0f, 2.0f));
    EXPECT_FALSE(cal->WithinRange(2.001f, "x", 1, 1.0f, 2.0f));
    EXPECT_FALSE(cal->WithinRange(std::nanf(""), "x", 1, 1.0f, 2.0f));
    EXPECT_EQ(CodeOf([&] { cal->WithinRange(1.5f, "x", 1, 2.0f, 1.0f); }), ZRNE_UNKNOWN_ERROR);
    EXPECT_TRUE(cal->IsEqual(7, "x", 1, 7));
    EXPECT_FALSE(cal->IsEqual(7, "x", 1, 8));
}

TEST(CalibratorFactory, OnlyKSeriesTypes) {
    FakeFlashDevice device(0x3C4000, {});
    // Each listed non-K type throws ZRNE_NOT_IMPLEMENTED without making any exchange on the
    // device.
    for (int type : {0, 3, 6, 9, 84, 200, -4})
        EXPECT_EQ(CodeOf([&] { CreateKSeriesCalibrator(type, device); }), ZRNE_NOT_IMPLEMENTED)
            << type;
    EXPECT_TRUE(device.exchanges.empty());
    // The overload that takes an IntentTarget rejects a null pointer with ZRNE_NULL_POINTER.
    EXPECT_EQ(CodeOf([] { CreateKSeriesCalibrator(std::shared_ptr<IntentTarget>()); }),
              ZRNE_NULL_POINTER);
}

}  // namespace
