#pragma once
#include <memory>

#include "conversion/PolynomialThermocoupleConverter.h"

// The nine thermocouple types (ZRN_ttB … ZRN_ttC), built once and kept for the life of the
// process; conversions of different types run in parallel.
class ThermocoupleConverterManager {
  public:
    static constexpr int kFirstType = 6001;  // ZRN_ttB
    static constexpr int kTypeCount = 9;     // B, E, J, K, N, R, S, T, C
    static constexpr double kZeroCelsiusInKelvin = 273.15;

    static ThermocoupleConverterManager& GetInstance();

    // 1255 for a code other than 6001..6009.
    ThermocoupleConverter& GetThermocoupleConverter(int typeCode);

    // Hot-junction temperature in kelvin from the thermocouple voltage (volts) and the
    // cold-junction temperature (kelvin); *kelvinOut is written only on success.
    void TCVoltsToTemp(int typeCode, double volts, double coldJunctionKelvin, double* kelvinOut);

  private:
    ThermocoupleConverterManager();
    std::unique_ptr<PolynomialThermocoupleConverter> converters_[kTypeCount];
};
