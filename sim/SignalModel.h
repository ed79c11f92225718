// The signal an analog input reports, in volts, as a function of time since the device started.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace zrnsim {

struct SignalShape {
    enum class Kind { kConstant, kSine, kRamp, kNoise, kLoopback, kCounter };
    Kind kind = Kind::kConstant;
    double offset = 0.0;     // constant value; centre of sine and noise
    double amplitude = 1.0;  // sine peak; noise half-width (uniform)
    double frequency = 1.0;  // sine, Hz
    double min = -10.0;      // ramp start, volts
    double max = 10.0;       // ramp end, volts
    double period = 1.0;     // ramp, seconds
    uint32_t seed = 1;       // noise
    std::string source;      // loopback: the register name of the output read back (DAC0)
    double start = 0.0;      // counter: raw code of scan 0
    double step = 1.0;       // counter: codes added per scan (wrapping below 0xFFFF, K8 2^24-1)

    // "constant:1.5", "sine:amplitude=2,frequency=50,offset=0", "ramp:min=0,max=5,period=2",
    // "noise:amplitude=0.01,offset=1,seed=7", "loopback:DAC0", "counter:start=100,step=3".
    // A counter is defined in raw converter codes: in a stream, scan k delivers the code
    // start + k × step; read as a register it gives the value of its start code. Throws
    // ConfigError.
    static SignalShape Parse(const std::string& text);
    std::string Describe() const;
};

class SignalModel {
  public:
    explicit SignalModel(const SignalShape& shape = SignalShape());
    const SignalShape& Shape() const { return shape_; }
    // Volts at a time in seconds; loopbackVolts is the output's value for a loopback input.
    // A counter has no value in volts here (the device converts its codes).
    double Sample(double seconds, double loopbackVolts);

  private:
    SignalShape shape_;
    std::mt19937 noise_;
};

}  // namespace zrnsim
