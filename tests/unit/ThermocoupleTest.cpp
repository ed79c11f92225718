#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "conversion/PolynomialThermocoupleConverter.h"
#include "conversion/ThermocoupleConverterManager.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kUntouched = -12345.0;
}  // namespace

TEST(TCVoltsToTemp, ColdJunctionAtZeroReturnsItExactly) {
    for (int type : {ZRN_ttK, ZRN_ttT}) {
        double kelvin = kUntouched;
        ASSERT_EQ(ZRN_TCVoltsToTemp(type, 0.0, 273.15, &kelvin), 0) << type;
        EXPECT_EQ(kelvin, 273.15) << type;
    }
}

// The forward and inverse functions do not invert each other exactly; no correction applied.
TEST(TCVoltsToTemp, RoomTemperatureColdJunctionKeepsTheFunctionsOwnError) {
    double kelvin = kUntouched;
    ASSERT_EQ(ZRN_TCVoltsToTemp(ZRN_ttK, 0.0, 298.15, &kelvin), 0);
    EXPECT_NEAR(kelvin, 298.140, 0.0005);
}

TEST(TCVoltsToTemp, CompensatesTheColdJunction) {
    // Type K: E(100 °C) − E(25 °C) = 4.096 − 1.000 mV (NIST table).
    double kelvin = kUntouched;
    ASSERT_EQ(ZRN_TCVoltsToTemp(ZRN_ttK, 0.003096, 298.15, &kelvin), 0);
    EXPECT_NEAR(kelvin, 373.15, 0.06);
    // Type C near room temperature: the library's own set inverts within 0.05 °C.
    ASSERT_EQ(ZRN_TCVoltsToTemp(ZRN_ttC, 0.0, 298.15, &kelvin), 0);
    EXPECT_NEAR(kelvin, 298.15, 0.05);
}

TEST(TCVoltsToTemp, BadInputFailsWithItsCodeAndLeavesTheOutput) {
    struct Case {
        int type;
        double volts;
        double coldKelvin;
        int code;
    };
    const Case cases[] = {
        {ZRN_ttK, 0.060, 298.15, ZRNE_VOLTAGE_OUT_OF_RANGE},  // beyond 54.886 mV
        {ZRN_ttK, kNaN, 298.15, ZRNE_VOLTAGE_OUT_OF_RANGE},
        {ZRN_ttK, std::numeric_limits<double>::infinity(), 298.15, ZRNE_VOLTAGE_OUT_OF_RANGE},
        {ZRN_ttB, 0.0, 273.15, ZRNE_VOLTAGE_OUT_OF_RANGE},      // B's inverse starts at 0.291 mV
        {ZRN_ttK, 0.0, 2000.0, ZRNE_TEMPERATURE_OUT_OF_RANGE},  // above 1372 °C
        {ZRN_ttK, 0.0, kNaN, ZRNE_TEMPERATURE_OUT_OF_RANGE},
        {ZRN_ttC, 0.0, 273.0, ZRNE_TEMPERATURE_OUT_OF_RANGE},  // below -0.1 °C
        {6000, 0.0, 273.15, ZRNE_INVALID_PARAMETER},
        {6010, 0.0, 273.15, ZRNE_INVALID_PARAMETER},
        {-6004, 0.0, 273.15, ZRNE_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        double kelvin = kUntouched;
        EXPECT_EQ(ZRN_TCVoltsToTemp(c.type, c.volts, c.coldKelvin, &kelvin), c.code)
            << c.type << " " << c.volts << " V " << c.coldKelvin << " K";
        EXPECT_EQ(kelvin, kUntouched);
    }
    EXPECT_EQ(ZRN_TCVoltsToTemp(ZRN_ttK, 0.0, 273.15, nullptr), ZRNE_NULL_POINTER);
}

// Where two voltage sets meet or overlap, the set added first wins: type R's second set
// (to 13.228 mV) rather than its third (from 11.361 mV), type K's first set at 0 mV.
TEST(TCVoltsToTemp, FirstAddedSetWinsInOverlaps) {
    ThermocoupleConverter& r =
        ThermocoupleConverterManager::GetInstance().GetThermocoupleConverter(ZRN_ttR);
    const double x = 12.0;  // mV
    const double second[] = {
        13.34584505,   147.2644573,     -18.44024844,    4.031129726,       -0.624942836,
        0.06468412046, -0.004458750426, 0.0001994710149, -0.00000531340179, 0.00000006481976217};
    double expected = 0;
    for (int i = 9; i >= 0; --i) expected = expected * x + second[i];
    EXPECT_DOUBLE_EQ(r.VoltsToTemp(x / 1000.0), expected);
}

TEST(TCVoltsToTemp, TypeCWorksInMicrovolts) {
    ThermocoupleConverter& c =
        ThermocoupleConverterManager::GetInstance().GetThermocoupleConverter(ZRN_ttC);
    // Each set at its upper end; the shared bounds belong to the lower set.
    EXPECT_NEAR(c.VoltsToTemp(0.021825), 1200.000887, 1e-5);
    EXPECT_NEAR(c.VoltsToTemp(0.028236), 1599.999500, 1e-5);
    EXPECT_NEAR(c.VoltsToTemp(0.037107), 2319.627758, 1e-5);
    EXPECT_THROW(c.VoltsToTemp(0.0371071), int);
}

// Cold-junction compensation converts the junction's temperature to a voltage and back: the
// two directions must agree over the whole forward range, or a 0 V reading would not give the
// junction's own temperature.
TEST(TCVoltsToTemp, TypeCDirectionsRoundTripOverTheirRange) {
    for (double celsius = -0.09; celsius < 1200.0; celsius += 0.7) {
        double kelvin = 0;
        ASSERT_EQ(ZRN_TCVoltsToTemp(ZRN_ttC, 0.0, celsius + 273.15, &kelvin), 0) << celsius;
        EXPECT_NEAR(kelvin, celsius + 273.15, 0.1) << celsius;
    }
    double kelvin = 0;
    ASSERT_EQ(ZRN_TCVoltsToTemp(ZRN_ttC, 0.0, 1199.99 + 273.15, &kelvin), 0);
    EXPECT_NEAR(kelvin, 1199.99 + 273.15, 0.1);
    // 1200 °C is about 21.8 mV, where the inverse's first set ends.
    ThermocoupleConverter& c =
        ThermocoupleConverterManager::GetInstance().GetThermocoupleConverter(ZRN_ttC);
    EXPECT_NEAR(c.TempToVolts(1200.0), 0.021825, 0.00001);
}

TEST(PolynomialThermocoupleConverter, EvaluatesSetsInOrderWithUnitsAndExponentialTerm) {
    PolynomialThermocoupleConverter converter;
    const double one[] = {1.0};
    const double line[] = {10.0, 2.0};  // 10 + 2x
    converter.AddConstants(1, one, 0.0, 2.0, VoltageToTemperature);
    converter.AddConstants(2, line, 1.0, 3.0, VoltageToTemperature);
    converter.AddConstantsExtended(2, line, -5.0, 5.0, TemperatureToVoltage, 3.0, -1.0, 2.0);

    EXPECT_EQ(converter.VoltsToTemp(0.0015), 1.0);  // overlap: first set
    EXPECT_EQ(converter.VoltsToTemp(0.002), 1.0);   // shared bound: first set
    EXPECT_DOUBLE_EQ(converter.VoltsToTemp(0.0025), 15.0);
    // 10 + 2·2 + 3·exp(−1·0²) = 17 mV
    EXPECT_DOUBLE_EQ(converter.TempToVolts(2.0), 0.017);
    try {
        converter.VoltsToTemp(0.0031);
        ADD_FAILURE() << "no set holds 3.1 mV";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_VOLTAGE_OUT_OF_RANGE);
    }
    try {
        converter.TempToVolts(kNaN);
        ADD_FAILURE() << "NaN matched a set";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_TEMPERATURE_OUT_OF_RANGE);
    }

    converter.SetToMicroVolts();
    EXPECT_DOUBLE_EQ(converter.VoltsToTemp(0.0000025), 15.0);
    EXPECT_DOUBLE_EQ(converter.TempToVolts(2.0), 0.000017);
}

TEST(PolynomialThermocoupleConverter, RefusesMoreThanFifteenCoefficients) {
    PolynomialThermocoupleConverter converter;
    const double c[16] = {};
    for (int count : {0, 16}) {
        try {
            converter.AddConstants(count, c, 0, 1, VoltageToTemperature);
            ADD_FAILURE() << count << " coefficients accepted";
        } catch (int code) {
            EXPECT_EQ(code, ZRNE_UNKNOWN_ERROR);
        }
    }
    converter.AddConstants(15, c, 0, 1, VoltageToTemperature);
    EXPECT_EQ(converter.VoltsToTemp(0.0005), 0.0);
}

// Threads converting the same and different types at once all get the single-thread result.
TEST(TCVoltsToTemp, ParallelConversionsAgree) {
    const int types[] = {ZRN_ttK, ZRN_ttK, ZRN_ttJ, ZRN_ttC};
    std::vector<double> expected;
    for (int type : types) {
        double kelvin = 0;
        ASSERT_EQ(ZRN_TCVoltsToTemp(type, 0.001, 300.0, &kelvin), 0);
        expected.push_back(kelvin);
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 20000; ++n) {
                double kelvin = 0;
                if (ZRN_TCVoltsToTemp(types[i], 0.001, 300.0, &kelvin) != 0 ||
                    kelvin != expected[i]) {
                    ++mismatches[i];
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mismatches[i], 0) << i;
}
