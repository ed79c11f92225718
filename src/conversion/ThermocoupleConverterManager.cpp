#include "conversion/ThermocoupleConverterManager.h"

#include "CorvaneM.h"
#include "conversion/ThermocoupleCoefficients.h"
#include "lifecycle/ProcessLifetime.h"

namespace {
using Filler = void (*)(PolynomialThermocoupleConverter&);
// Indexed by type code − 6001.
constexpr Filler kFillers[ThermocoupleConverterManager::kTypeCount] = {
    AddTCTypeB, AddTCTypeE, AddTCTypeJ, AddTCTypeK, AddTCTypeN,
    AddTCTypeR, AddTCTypeS, AddTCTypeT, AddTCTypeC};
}  // namespace

ThermocoupleConverterManager& ThermocoupleConverterManager::GetInstance() {
    // Built once under the function-static guard and never destroyed, so a conversion on a
    // thread still running during process exit finds it intact.
    static auto* instance = zrn::KeptForProcess(new ThermocoupleConverterManager());
    return *instance;
}

ThermocoupleConverterManager::ThermocoupleConverterManager() {
    for (int i = 0; i < kTypeCount; ++i) {
        converters_[i] = std::make_unique<PolynomialThermocoupleConverter>();
        kFillers[i](*converters_[i]);
    }
}

ThermocoupleConverter& ThermocoupleConverterManager::GetThermocoupleConverter(int typeCode) {
    const int index = typeCode - kFirstType;
    if (typeCode < kFirstType || index >= kTypeCount) throw ZRNE_INVALID_PARAMETER;
    return *converters_[index];
}

void ThermocoupleConverterManager::TCVoltsToTemp(int typeCode, double volts,
                                                 double coldJunctionKelvin, double* kelvinOut) {
    ThermocoupleConverter& converter = GetThermocoupleConverter(typeCode);
    // The cold junction adds its own voltage to the measured one; the two steps take the
    // converter's lock separately.
    const double coldVolts = converter.TempToVolts(coldJunctionKelvin - kZeroCelsiusInKelvin);
    const double hotCelsius = converter.VoltsToTemp(volts + coldVolts);
    *kelvinOut = hotCelsius + kZeroCelsiusInKelvin;
}
