/*
 * Builds the byte image a simulated device shows as calibration flash, and serves reads from it.
 * The constructor picks a model's nominal float table (K4, K7 or K8) and reshapes each float by
 * the chosen mode. It then appends each float as a 32-bit word, with base_ as the image's start
 * address; the K8 image starts with a 64-byte header. Read returns 0xFF outside the image's span,
 * so an erased device reads as all 0xFF. TrueConstants gives the perturbed values, which match the
 * flash float for float in perturbed mode.
 */
#include "CalibrationFlash.h"

#include <cmath>
#include <cstring>

#include "Bytes.h"

namespace zrnsim {

namespace {

// Nominal constants in flash order; the K4 and K7 limits are centred on these values.
const std::vector<float> kK4Nominal = {3.2353160e-4f, -10.532965f, 3.2360281e-4f,  -10.534480f,
                                       3.2354391e-4f, -10.530597f, 3.2361329e-4f,  -10.530210f,
                                       3.8266920e-5f, 0.002484f,   -3.8394199e-5f, 2.50743f,
                                       13107.68f,     54.091064f,  13107.67f,      54.044315f,
                                       -92.6f,        467.6f,      1.5e-8f};

// 41 floats: four high-speed sets of 4, the same four again for the HR sets, then a 9-float tail.
std::vector<float> K7Nominal() {
    const std::vector<float> highSpeed = {3.1580578e-4f, -3.1580581e-4f, 33523.0f, -10.586957f,
                                          3.1580577e-5f, -3.1580599e-5f, 33523.0f, -1.0586957f,
                                          3.1580580e-6f, -3.1581001e-6f, 33523.0f, -0.10586957f,
                                          3.1580601e-7f, -3.1580001e-7f, 33523.0f, -0.010586957f};
    std::vector<float> all = highSpeed;
    all.insert(all.end(), highSpeed.begin(), highSpeed.end());  // HR sets: same nominals
    const std::vector<float> tail = {13200.0f,   1.0f,    13200.0f, 1.0f,   -92.379f,
                                     465.12921f, 1.0e-5f, 2.0e-4f,  1.5e-8f};
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// The K8's 401 floats after its header: 8 inputs × 11 ranges, 8 temperature sets, VS, IS,
// dac0, dac1 (4 floats each), and one unused float.
std::vector<float> K8Nominal() {
    const float ranges[11][2] = {
        {5.9619138e-4f, -19.536f}, {2.9809569e-4f, -9.768f}, {1.4904785e-4f, -4.884f},
        {7.4523923e-5f, -2.442f},  {3.7261962e-5f, -1.221f}, {1.8630981e-5f, -0.611f},
        {9.3154904e-6f, -0.305f},  {4.6577452e-6f, -0.153f}, {2.3288726e-6f, -0.077f},
        {1.1644363e-6f, -0.0385f}, {5.7087999e-7f, -0.0192f}};
    const float centers[11] = {32768.0f, 32768.0f, 32768.0f, 32768.0f,     32768.0f,    32768.0f,
                               32768.0f, 32768.0f, 32768.0f, 33214.84375f, 33644.53125f};
    std::vector<float> all;
    // Each range adds pSlope, its negation as nSlope, centre and offset; AnalogCodec::K8Set relies
    // on this 4-float stride and 44-float input stride.
    for (int input = 0; input < 8; ++input)
        for (int r = 0; r < 11; ++r)
            all.insert(all.end(), {ranges[r][0], -ranges[r][0], centers[r], ranges[r][1]});
    // Temperature sets begin at float 352, after the 8 × 44 range floats.
    for (int input = 0; input < 8; ++input)
        all.insert(all.end(), {-122.69939f, 0.0f, 0.0f, 192.26994f});
    all.insert(all.end(), {1.56383e-3f, 0.0f, 0.0f, -0.025f});  // VS
    all.insert(all.end(), {2.906970e-4f, 0.0f, 0.0f, 0.0f});    // IS
    all.insert(all.end(), {6243.64f, 0.0f, 0.0f, 800.0f});      // dac0
    all.insert(all.end(), {6243.64f, 0.0f, 0.0f, 800.0f});      // dac1
    // Brings the count to 352 + 32 + 16 + 1 = 401.
    all.push_back(0.0f);
    return all;
}

// A deterministic factor within ±0.1 % for constant i of a device.
float Nudge(uint32_t serial, size_t i) {
    // Mixes serial and index so each constant gets a repeatable factor, the same in TrueConstants
    // and AppendFloats.
    uint32_t h = serial * 2654435761u ^ static_cast<uint32_t>(i * 40503u + 0x9E37u);
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // h % 2001 lies in 0..2000, so 1500 gives unit 0.5 and factor 1.0005; factors span
    // 0.999..1.001.
    double unit = (h % 2001) / 1000.0 - 1.0;  // -1 .. 1
    return static_cast<float>(1.0 + 0.001 * unit);
}

float Shape(float nominal, uint32_t serial, size_t i, CalibrationMode mode) {
    switch (mode) {
        case CalibrationMode::kPerturbed:
            return nominal * Nudge(serial, i);
        // Flips the sign and pushes the magnitude past 1000, e.g. 1.0 becomes -1010 and -10.53
        // becomes 1105.3; zero becomes 1e6.
        case CalibrationMode::kCorrupt:
            // Far outside even the widest limits (a K7 output offset may stray by 201 times its
            // nominal 1.0; a K4 bias current by 0.05 besides its relative margin).
            return nominal == 0.0f ? 1.0e6f : -10.0f * nominal - std::copysign(1000.0f, nominal);
        // kNominal lands here; kErased never reaches Shape because the constructor returns first.
        default:
            return nominal;
    }
}

struct ModeRow {
    CalibrationMode mode;
    const char* name;
};

// One table serves both lookups, so names and modes stay paired.
constexpr ModeRow kModes[] = {{CalibrationMode::kPerturbed, "perturbed"},
                              {CalibrationMode::kNominal, "nominal"},
                              {CalibrationMode::kCorrupt, "corrupt"},
                              {CalibrationMode::kErased, "erased"}};

}  // namespace

std::optional<CalibrationMode> CalibrationModeFromName(const std::string& name) {
    // Names match exactly and case-sensitively; any other name gives nullopt.
    for (const auto& row : kModes)
        if (name == row.name) return row.mode;
    return std::nullopt;
}

const char* CalibrationModeName(CalibrationMode mode) {
    for (const auto& row : kModes)
        if (mode == row.mode) return row.name;
    // Reached only for a mode value outside the table.
    return "?";
}

CalibrationFlash::CalibrationFlash(int deviceType, uint32_t serial, CalibrationMode mode) {
    // image_ stays empty, so every Read returns 0xFF whatever base_ holds.
    if (mode == CalibrationMode::kErased) return;
    if (deviceType == 8) {
        BuildK8(serial, mode);
        return;
    }
    base_ = kK4K7Base;
    // Type 4 selects the K4 table; every other type that is not 8 gets the K7 table.
    AppendFloats(deviceType == 4 ? kK4Nominal : K7Nominal(), serial, mode);
}

std::vector<float> CalibrationFlash::TrueConstants(int deviceType, uint32_t serial) {
    // Always perturbed, whatever mode a flash was built in, with the same serial and index that
    // AppendFloats passes.
    std::vector<float> values = deviceType == 8   ? K8Nominal()
                                : deviceType == 4 ? kK4Nominal
                                                  : K7Nominal();
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = Shape(values[i], serial, i, CalibrationMode::kPerturbed);
    return values;
}

void CalibrationFlash::AppendFloats(const std::vector<float>& values, uint32_t serial,
                                    CalibrationMode mode) {
    for (size_t i = 0; i < values.size(); ++i)
        AppendWord(FloatBits(Shape(values[i], serial, i, mode)));
}

void CalibrationFlash::BuildK8(uint32_t serial, CalibrationMode mode) {
    base_ = kK8Base;
    // Corrupt mode also replaces the header's leading code word, not only the floats.
    AppendWord(mode == CalibrationMode::kCorrupt ? 0xDEADBEEF : kK8FlashCode);
    for (int i = 0; i < 7; ++i) AppendWord(0);                 // bytes 4-31: unused
    for (uint32_t i = 0; i < 8; ++i) AppendWord(0x10000 + i);  // bytes 32-63: kept, not used
    // Float indices restart at 0 after the header, so the K8 nudges line up with TrueConstants.
    AppendFloats(K8Nominal(), serial, mode);
}

void CalibrationFlash::Read(uint32_t address, uint8_t* out, size_t count) const {
    for (size_t i = 0; i < count; ++i) {
        // Widening to 64 bits keeps address + i and base_ + size from wrapping near the top of the
        // 32-bit space.
        uint64_t at = static_cast<uint64_t>(address) + i;
        bool inside = at >= base_ && at < base_ + static_cast<uint64_t>(image_.size());
        out[i] = inside ? image_[at - base_] : 0xFF;
    }
}

}  // namespace zrnsim
