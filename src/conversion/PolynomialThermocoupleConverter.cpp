/*
 * Converts between thermocouple voltage and temperature with piecewise polynomials, keeping one
 * ordered list of sets per direction. The add functions validate a set and append it under the
 * mutex. VoltsToTemp scales volts to the polynomials' unit, takes the first set whose interval
 * holds the value and evaluates it. TempToVolts works the other way, adding the optional
 * exponential term before scaling back to volts. SetToMicroVolts switches the unit for every set
 * of the object.
 */
#include "conversion/PolynomialThermocoupleConverter.h"

#include <cmath>

#include "CorvaneM.h"

namespace {
// Volts times kMilli gives the millivolts the sets use; kMicro gives microvolts.
constexpr double kMilli = 1000.0;
constexpr double kMicro = 1000000.0;
}  // namespace

void PolynomialThermocoupleConverter::AddConstants(int count, const double* coefficients,
                                                   double minimum, double maximum,
                                                   ConversionDirection direction) {
    Add(MakeSet(count, coefficients, minimum, maximum), direction);
}

void PolynomialThermocoupleConverter::AddConstantsExtended(int count, const double* coefficients,
                                                           double minimum, double maximum,
                                                           ConversionDirection direction, double a0,
                                                           double a1, double a2) {
    // The extended term is stored with its set, so it applies only on that set's interval.
    tCoefficientsHolder set = MakeSet(count, coefficients, minimum, maximum);
    set.extended = true;
    set.a0 = a0;
    set.a1 = a1;
    set.a2 = a2;
    Add(set, direction);
}

PolynomialThermocoupleConverter::tCoefficientsHolder PolynomialThermocoupleConverter::MakeSet(
    int count, const double* coefficients, double minimum, double maximum) {
    // Rejecting counts above kMaxCoefficients keeps the copy inside the fixed array; slots beyond
    // count stay zero.
    if (count < 1 || count > kMaxCoefficients || !coefficients) throw ZRNE_UNKNOWN_ERROR;
    tCoefficientsHolder set;
    for (int i = 0; i < count; ++i) set.coefficients[i] = coefficients[i];
    set.count = count;
    set.minimum = minimum;
    set.maximum = maximum;
    return set;
}

void PolynomialThermocoupleConverter::Add(const tCoefficientsHolder& set,
                                          ConversionDirection direction) {
    std::lock_guard<std::mutex> lock(mutex_);
    (direction == VoltageToTemperature ? voltsToTemp_ : tempToVolts_).push_back(set);
}

void PolynomialThermocoupleConverter::SetToMicroVolts() {
    std::lock_guard<std::mutex> lock(mutex_);
    microVolts_ = true;
}

double PolynomialThermocoupleConverter::VoltsToTemp(double volts) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Example: 0.004 V becomes x = 4 mV, or 4000 µV after SetToMicroVolts.
    const double x = volts * (microVolts_ ? kMicro : kMilli);
    const tCoefficientsHolder* set = Find(voltsToTemp_, x);
    if (!set) throw ZRNE_VOLTAGE_OUT_OF_RANGE;
    return Evaluate(*set, x);
}

double PolynomialThermocoupleConverter::TempToVolts(double celsius) {
    std::lock_guard<std::mutex> lock(mutex_);
    const tCoefficientsHolder* set = Find(tempToVolts_, celsius);
    if (!set) throw ZRNE_TEMPERATURE_OUT_OF_RANGE;
    double e = Evaluate(*set, celsius);
    // Added in the polynomial's own unit, before the division back to volts.
    if (set->extended) e += set->a0 * std::exp(set->a1 * (celsius - set->a2) * (celsius - set->a2));
    // Example: a result of 4 mV returns 0.004 V.
    return e / (microVolts_ ? kMicro : kMilli);
}

const PolynomialThermocoupleConverter::tCoefficientsHolder* PolynomialThermocoupleConverter::Find(
    const std::vector<tCoefficientsHolder>& sets, double x) {
    for (const auto& set : sets) {
        // Scans in insertion order with both ends inclusive, so a shared boundary goes to the
        // earlier set.
        if (set.minimum <= x && x <= set.maximum) return &set;
    }
    return nullptr;
}

// Horner's scheme: the same sum c0 + c1·x + … with one multiplication per coefficient.
double PolynomialThermocoupleConverter::Evaluate(const tCoefficientsHolder& set, double x) {
    // count is at least 1 by MakeSet. Example with coefficients {1, 2, 3} at x = 2: sum 3, then
    // 3·2+2 = 8, then 8·2+1 = 17, which equals 1 + 2·2 + 3·4.
    double sum = set.coefficients[set.count - 1];
    for (int i = set.count - 2; i >= 0; --i) sum = sum * x + set.coefficients[i];
    return sum;
}
