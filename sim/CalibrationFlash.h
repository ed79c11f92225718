// The device flash that holds each model's factory calibration constants. Read through a byte
// pointer register and a data register; bytes outside the calibration image read as erased
// flash (0xFF).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zrnsim {

enum class CalibrationMode {
    kPerturbed,  // nominal values nudged by at most 0.1 % per constant, seeded by the serial
    kNominal,    // exactly the nominal values
    kCorrupt,    // every constant far outside its limits; K8 flash code wrong
    kErased,     // no image at all: every byte 0xFF
};

std::optional<CalibrationMode> CalibrationModeFromName(const std::string& name);
const char* CalibrationModeName(CalibrationMode mode);

class CalibrationFlash {
  public:
    static constexpr uint32_t kK4K7Base = 0x3C4000;
    static constexpr uint32_t kK8Base = 0x687000;
    static constexpr uint32_t kK8FlashCode = 0x29C0851B;

    CalibrationFlash() = default;
    CalibrationFlash(int deviceType, uint32_t serial, CalibrationMode mode);

    // The constants the device's converter really has (the perturbed set, whatever the flash
    // holds), in flash order; for the K8 the 401 floats after its header.
    static std::vector<float> TrueConstants(int deviceType, uint32_t serial);

    // Copies count bytes from a flash byte address.
    void Read(uint32_t address, uint8_t* out, size_t count) const;
    uint32_t Base() const { return base_; }
    size_t Size() const { return image_.size(); }

  private:
    void AppendWord(uint32_t word) {
        for (int shift = 24; shift >= 0; shift -= 8)
            image_.push_back(static_cast<uint8_t>(word >> shift));
    }
    void AppendFloats(const std::vector<float>& values, uint32_t serial, CalibrationMode mode);
    void BuildK8(uint32_t serial, CalibrationMode mode);

    uint32_t base_ = 0;
    std::vector<uint8_t> image_;
};

}  // namespace zrnsim
