#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "conversion/ThermocoupleConverter.h"

enum ConversionDirection { VoltageToTemperature = 0, TemperatureToVoltage = 1 };

// A thermocouple type as piecewise polynomials, one list per direction. Where intervals meet
// or overlap, the set added first wins, so the order of the Add calls is part of the data.
class PolynomialThermocoupleConverter : public ThermocoupleConverter {
  public:
    static constexpr int kMaxCoefficients = 15;

    // One polynomial on the closed interval [minimum, maximum], in the set's input unit:
    // millivolts (microvolts after SetToMicroVolts) or °C.
    struct tCoefficientsHolder {
        double coefficients[kMaxCoefficients] = {};  // c0 first
        int32_t count = 0;
        double minimum = 0;
        double maximum = 0;
        bool extended = false;  // adds a0 · exp(a1 · (t − a2)²), temperature to voltage only
        double a0 = 0;
        double a1 = 0;
        double a2 = 0;
    };

    // Both throw 1221 for a count outside 1..15 or a null coefficient array.
    void AddConstants(int count, const double* coefficients, double minimum, double maximum,
                      ConversionDirection direction);
    void AddConstantsExtended(int count, const double* coefficients, double minimum, double maximum,
                              ConversionDirection direction, double a0, double a1, double a2);
    // The polynomials then take and give microvolts instead of millivolts.
    void SetToMicroVolts();

    double VoltsToTemp(double volts) override;
    double TempToVolts(double celsius) override;

  private:
    static tCoefficientsHolder MakeSet(int count, const double* coefficients, double minimum,
                                       double maximum);
    void Add(const tCoefficientsHolder& set, ConversionDirection direction);
    // First set, in the order added, whose closed interval holds x; null when none (NaN too).
    static const tCoefficientsHolder* Find(const std::vector<tCoefficientsHolder>& sets, double x);
    static double Evaluate(const tCoefficientsHolder& set, double x);

    std::mutex mutex_;  // held for every add and every conversion
    std::vector<tCoefficientsHolder> voltsToTemp_;
    std::vector<tCoefficientsHolder> tempToVolts_;
    bool microVolts_ = false;
};
