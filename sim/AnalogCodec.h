// The device's analog converter as a stream sees it: the raw code an input delivers for a value,
// by the model's true calibration constants (the inverse of the conversion a host applies with
// the constants it reads from flash), and the value of a code for inputs driven by codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zrnsim {

class AnalogCodec {
  public:
    // constants: the model's calibration in flash order (K8: the 401 floats after the header).
    AnalogCodec(int deviceType, std::vector<float> constants);

    // The 16-bit word of an analog channel for a value in volts (kelvin on K8 temperature
    // channels 600-649); never 0xFFFF, which marks a dummy scan.
    uint16_t Code16(int address, float range, double value) const;
    double Value16(int address, float range, uint32_t code) const;
    // The 24-bit code of K8 input 0-7 (the analog block of a K8 scan).
    uint32_t Code24(int input, float range, double volts) const;
    double Value24(int input, float range, uint32_t code) const;

    // Range indexes by the range register's value, as the models number their ranges.
    static int K7RangeIndex(float range);
    static int K8RangeIndex(float range);

  private:
    struct Linear {  // value = code × slope + offset
        double slope, offset;
    };
    struct Centered {  // value = (code − center) × (code ≥ center ? pSlope : −nSlope)
        double pSlope, nSlope, center;
    };
    Linear K4Pair(int address, float range) const;
    Centered K7Set(float range) const;
    Centered K8Set(int input, float range) const;
    double At(size_t i) const { return i < constants_.size() ? constants_[i] : 0.0; }

    int type_;
    std::vector<float> constants_;
};

}  // namespace zrnsim
