// Coefficient sets of the nine thermocouple types.
//
// B, E, J, K, N, R, S, T: NIST ITS-90 (NIST Monograph 175). Voltage-to-temperature sets are
// the inverse functions exactly as published (emf in mV → °C), without the zero padding of
// the published table. Temperature-to-voltage sets are the reference functions (°C → mV),
// rounded to nine significant figures, except type B, which keeps every published figure.
// The lower bound of type N's first inverse set is -3.9906 mV, so that E(-200 °C) is inside.
//
// C: a coefficient set of the library's own, in microvolts.
#include "conversion/ThermocoupleCoefficients.h"

#include <cstddef>

#include "conversion/PolynomialThermocoupleConverter.h"

namespace {

// Field order is minimum, maximum, count, coefficients, unlike the argument order of AddConstants;
// the tables below are positional aggregates, so each brace follows this order. Coefficient slots
// past count are zero-filled, and only the first count are copied by the converter.
struct CoefficientSet {
    double minimum;
    double maximum;
    int count;
    double c[PolynomialThermocoupleConverter::kMaxCoefficients];
};

// clang-format off
// Type B.
const CoefficientSet kTypeBVoltsToTemp[] = {
    {0.291, 2.431, 9,
     {98.423321, 699.715, -847.65304, 1005.2644, -833.45952, 455.08542, -155.23037, 29.88675,
      -2.474286}},
    {2.431, 13.82, 9,
     {213.15071, 285.10504, -52.742887, 9.9160804, -1.2965303, 0.1119587, -0.0060625199,
      0.00018661696, -0.0000024878585}},
};
// Type B has no set below 0 °C, so TempToVolts throws below 0 °C or above 1820 °C. At exactly
// 630.615 °C both sets match and the first one is used.
const CoefficientSet kTypeBTempToVolts[] = {
    {0.0, 630.615, 7,
     {0.0, -0.00024650818346, 0.0000059040421171, -1.3257931636e-9, 1.5668291901e-12,
      -1.694452924e-15, 6.2990347094e-19}},
    {630.615, 1820.0, 9,
     {-3.8938168621, 0.02857174747, -0.000084885104785, 1.5785280164e-7, -1.6835344864e-10,
      1.1109794013e-13, -4.4515431033e-17, 9.8975640821e-21, -9.3791330289e-25}},
};
// Type E.
const CoefficientSet kTypeEVoltsToTemp[] = {
    {-8.825, 0.0, 9,
     {0.0, 16.977288, -0.4351497, -0.15859697, -0.092502871, -0.026084314, -0.0041360199,
      -0.0003403403, -0.00001156489}},
    {0.0, 76.373, 10,
     {0.0, 17.057035, -0.23301759, 0.0065435585, -0.000073562749, -0.0000017896001, 8.4036165e-8,
      -1.3735879e-9, 1.0629823e-11, -3.2447087e-14}},
};
// Both sets have c0 = 0 and the same c1, so either gives 0 mV at 0 °C; the first is the one chosen
// there.
const CoefficientSet kTypeETempToVolts[] = {
    {-270.0, 0.0, 14,
     {0.0, 0.0586655087, 0.0000454109771, -7.79980487e-7, -2.58001608e-8, -5.94525831e-10,
      -9.32140587e-12, -1.02876055e-13, -8.03701236e-16, -4.39794974e-18, -1.64147764e-20,
      -3.96736195e-23, -5.58273287e-26, -3.4657842e-29}},
    {0.0, 1000.0, 11,
     {0.0, 0.0586655087, 0.0000450322756, 2.89084072e-8, -3.30568967e-10, 6.50244033e-13,
      -1.91974955e-16, -1.25366005e-18, 2.14892176e-21, -1.43880418e-24, 3.59608995e-28}},
};
// Type J.
const CoefficientSet kTypeJVoltsToTemp[] = {
    {-8.095, 0.0, 9,
     {0.0, 19.528268, -1.2286185, -1.0752178, -0.59086933, -0.17256713, -0.028131513, -0.002396337,
      -0.000083823321}},
    {0.0, 42.919, 8,
     {0.0, 19.78425, -0.2001204, 0.01036969, -0.0002549687, 0.000003585153, -5.344285e-8,
      5.09989e-10}},
    {42.919, 69.553, 6,
     {-3113.58187, 300.543684, -9.9477323, 0.17027663, -0.00143033468, 0.00000473886084}},
};
// Together the two sets cover -210 to 1200 °C; at 760 °C the first set is used.
const CoefficientSet kTypeJTempToVolts[] = {
    {-210.0, 760.0, 9,
     {0.0, 0.0503811878, 0.0000304758369, -8.56810657e-8, 1.32281953e-10, -1.70529583e-13,
      2.09480907e-16, -1.25383953e-19, 1.56317257e-23}},
    {760.0, 1200.0, 6,
     {296.456257, -1.49761278, 0.00317871039, -0.00000318476867, 1.5720819e-9, -3.06913691e-13}},
};
// Type K.
const CoefficientSet kTypeKVoltsToTemp[] = {
    {-5.891, 0.0, 9,
     {0.0, 25.173462, -1.1662878, -1.0833638, -0.8977354, -0.37342377, -0.086632643, -0.010450598,
      -0.00051920577}},
    {0.0, 20.644, 10,
     {0.0, 25.08355, 0.07860106, -0.2503131, 0.0831527, -0.01228034, 0.0009804036, -0.0000441303,
      0.000001057734, -1.052755e-8}},
    {20.644, 54.886, 7,
     {-131.8058, 48.30222, -1.646031, 0.05464731, -0.0009650715, 0.000008802193, -3.11081e-8}},
};
// The second set's c0 alone would give -0.0176 mV at 0 °C; its exponential term, added in
// AddTCTypeK, brings that back to about zero.
const CoefficientSet kTypeKTempToVolts[] = {
    {-270.0, 0.0, 11,
     {0.0, 0.039450128, 0.0000236223736, -3.28589068e-7, -4.99048288e-9, -6.75090592e-11,
      -5.74103274e-13, -3.10888729e-15, -1.04516094e-17, -1.98892669e-20, -1.63226975e-23}},
    {0.0, 1372.0, 10,
     {-0.0176004137, 0.038921205, 0.00001855877, -9.94575929e-8, 3.18409457e-10, -5.60728449e-13,
      5.60750591e-16, -3.202072e-19, 9.71511472e-23, -1.21047213e-26}},
};
// Type N.
const CoefficientSet kTypeNVoltsToTemp[] = {
    {-3.9906, 0.0, 10,
     {0.0, 38.436847, 1.1010485, 5.2229312, 7.2060525, 5.8488586, 2.7754916, 0.77075166, 0.11582665,
      0.0073138868}},
    {0.0, 20.613, 8,
     {0.0, 38.6896, -1.08267, 0.0470205, -0.00000212169, -0.000117272, 0.0000053928, -7.98156e-8}},
    {20.613, 47.513, 6,
     {19.72485, 33.00943, -0.3915159, 0.009855391, -0.0001274371, 7.767022e-7}},
};
// Both sets start at c0 = 0 and together span -270 to 1300 °C.
const CoefficientSet kTypeNTempToVolts[] = {
    {-270.0, 0.0, 9,
     {0.0, 0.026159106, 0.0000109574842, -9.38411116e-8, -4.64120398e-11, -2.63033577e-12,
      -2.2653438e-14, -7.60893008e-17, -9.34196678e-20}},
    {0.0, 1300.0, 11,
     {0.0, 0.0259293946, 0.0000157101419, 4.38256272e-8, -2.52611698e-10, 6.43118193e-13,
      -1.00634715e-15, 9.9745339e-19, -6.08632456e-22, 2.08492293e-25, -3.06821962e-29}},
};
// Type R.
const CoefficientSet kTypeRVoltsToTemp[] = {
    {-0.226, 1.923, 11,
     {0.0, 188.9138, -93.83529, 130.68619, -227.0358, 351.45659, -389.539, 282.39471, -126.07281,
      31.353611, -3.3187769}},
    {1.923, 13.228, 10,
     {13.34584505, 147.2644573, -18.44024844, 4.031129726, -0.624942836, 0.06468412046,
      -0.004458750426, 0.0001994710149, -0.00000531340179, 6.481976217e-8}},
    {11.361, 19.739, 6,
     {-81.99599416, 155.3962042, -8.342197663, 0.4279433549, -0.0119157791, 0.0001492290091}},
    {19.739, 21.103, 5,
     {34061.77836, -7023.729171, 558.2903813, -19.52394635, 0.2560740231}},
};
// Three adjacent sets from -50 to 1768.1 °C; the boundaries at 1064.18 and 1664.5 °C resolve to
// the lower set.
const CoefficientSet kTypeRTempToVolts[] = {
    {-50.0, 1064.18, 10,
     {0.0, 0.0052896173, 0.000013916659, -2.38855693e-8, 3.56916001e-11, -4.62347666e-14,
      5.00777441e-17, -3.73105886e-20, 1.57716482e-23, -2.81038625e-27}},
    {1064.18, 1664.5, 6,
     {2.95157925, -0.00252061251, 0.0000159564502, -7.64085948e-9, 2.05305291e-12,
      -2.93359668e-16}},
    {1664.5, 1768.1, 5,
     {152.232118, -0.268819889, 0.00017128028, -3.45895706e-8, -9.34633971e-15}},
};
// Type S.
const CoefficientSet kTypeSVoltsToTemp[] = {
    {-0.235, 1.874, 10,
     {0.0, 184.94946, -80.0504062, 102.23743, -152.248592, 188.821343, -159.085941, 82.302788,
      -23.4181944, 2.7978626}},
    {1.874, 11.95, 10,
     {12.91507177, 146.6298863, -15.34713402, 3.145945973, -0.4163257839, 0.03187963771,
      -0.0012916375, 0.00002183475087, -1.447379511e-7, 8.211272125e-9}},
    {10.332, 17.536, 6,
     {-80.87801117, 162.1573104, -8.536869453, 0.4719686976, -0.01441693666, 0.000208161889}},
    {17.536, 18.693, 5,
     {53338.75126, -12358.92298, 1092.657613, -42.65693686, 0.624720542}},
};
// Same span and boundaries as type R, with the lower set chosen at each shared boundary.
const CoefficientSet kTypeSTempToVolts[] = {
    {-50.0, 1064.18, 9,
     {0.0, 0.00540313309, 0.000012593429, -2.32477969e-8, 3.22028823e-11, -3.31465196e-14,
      2.55744252e-17, -1.25068871e-20, 2.71443176e-24}},
    {1064.18, 1664.5, 5,
     {1.32900444, 0.00334509311, 0.00000654805193, -1.64856259e-9, 1.29989605e-14}},
    {1664.5, 1768.1, 5,
     {146.628233, -0.258430517, 0.000163693575, -3.30439047e-8, -9.43223691e-15}},
};
// Type T.
const CoefficientSet kTypeTVoltsToTemp[] = {
    {-5.603, 0.0, 8,
     {0.0, 25.949192, -0.21316967, 0.79018692, 0.42527777, 0.13304473, 0.020241446, 0.0012668171}},
    {0.0, 20.872, 7,
     {0.0, 25.928, -0.7602961, 0.04637791, -0.002165394, 0.00006048144, -7.293422e-7}},
};
// The first set uses all 15 coefficients, the most a set may hold; a sixteenth would make
// AddConstants throw.
const CoefficientSet kTypeTTempToVolts[] = {
    {-270.0, 0.0, 15,
     {0.0, 0.0387481064, 0.0000441944343, 1.18443231e-7, 2.00329736e-8, 9.01380196e-10,
      2.26511566e-11, 3.60711542e-13, 3.84939399e-15, 2.82135219e-17, 1.42515948e-19,
      4.87686623e-22, 1.07955393e-24, 1.39450271e-27, 7.97951539e-31}},
    {0.0, 400.0, 9,
     {0.0, 0.0387481064, 0.0000332922279, 2.06182434e-7, -2.18822568e-9, 1.09968809e-11,
      -3.08157588e-14, 4.54791353e-17, -2.75129017e-20}},
};
// Type C, in microvolts.
const CoefficientSet kTypeCVoltsToTemp[] = {
    {-10.0, 21825.0, 9,
     {0.03078321833, 0.07428182633, -4.499662375e-06, 6.109065705e-10, -6.249110056e-14,
      4.422514467e-18, -1.95186808e-22, 4.790845604e-27, -4.964154274e-32}},
    {21825.0, 28236.0, 4,
     {36.915833277168616, 0.0564092948090892, -4.992769791951201e-07, 1.6363454636557964e-11}},
    {28236.0, 37107.0, 5,
     {14791.825428454213, -1.8665390967712208, 9.352486267115613e-05, -2.0286776092542177e-09,
      1.67015344666764e-14}},
};
// Fitted to the first voltage-to-temperature set (weighted least squares, residuals in °C),
// so that the two agree within 0.001 °C over [-0.1, 1200] °C: cold-junction compensation adds
// this voltage and converts back with those sets. (A forward set not derived from the inverse
// drifted from it above about 150 °C: 109.8 mV at 1200 °C where the inverse needs 21.8 mV.)
const CoefficientSet kTypeCTempToVolts[] = {
    {-0.1, 1200.0, 13,
     {-0.4144260525395178, 13.461316944559064, 0.011003391672134235, -2.9151847895499703e-06,
      -6.8889421970461805e-09, -8.426906722681151e-11, 4.777103664553833e-13,
      -1.1827912479051747e-15, 1.7001435638356289e-18, -1.5066542611555152e-21,
      8.136673921476414e-25, -2.463825262103253e-28, 3.217603484526104e-32}},
};
// clang-format on

// Type K above 0 °C adds a0 · exp(a1 · (t − a2)²) to its polynomial.
constexpr double kTypeKA0 = 0.1185976;      // mV
// With a1 negative the term is a bell curve peaking at t = a2 with height a0, about 0.1186 mV, and
// fading on both sides.
constexpr double kTypeKA1 = -0.0001183432;  // °C⁻²
constexpr double kTypeKA2 = 126.9686;       // °C

// Sets are added in array order, and that order decides which set wins where intervals meet or
// overlap.
template <std::size_t N>
void AddSets(PolynomialThermocoupleConverter& converter, const CoefficientSet (&sets)[N],
             ConversionDirection direction) {
    for (const CoefficientSet& set : sets) {
        // Only the first count coefficients of set.c are read.
        converter.AddConstants(set.count, set.c, set.minimum, set.maximum, direction);
    }
}

// The two directions go to separate lists, so adding voltage sets first does not affect
// temperature lookups.
template <std::size_t V, std::size_t T>
void AddType(PolynomialThermocoupleConverter& converter, const CoefficientSet (&voltsToTemp)[V],
             const CoefficientSet (&tempToVolts)[T]) {
    AddSets(converter, voltsToTemp, VoltageToTemperature);
    AddSets(converter, tempToVolts, TemperatureToVoltage);
}

}  // namespace

// The inverse sets start at 0.291 mV, so VoltsToTemp throws for any smaller voltage.
void AddTCTypeB(PolynomialThermocoupleConverter& converter) {
    AddType(converter, kTypeBVoltsToTemp, kTypeBTempToVolts);
}
void AddTCTypeE(PolynomialThermocoupleConverter& converter) {
    AddType(converter, kTypeEVoltsToTemp, kTypeETempToVolts);
}
void AddTCTypeJ(PolynomialThermocoupleConverter& converter) {
    AddType(converter, kTypeJVoltsToTemp, kTypeJTempToVolts);
}
// The temperature sets are added one by one because only the upper one carries the exponential
// term; the voltage sets go in unchanged.
void AddTCTypeK(PolynomialThermocoupleConverter& converter) {
    AddSets(converter, kTypeKVoltsToTemp, VoltageToTemperature);
    const CoefficientSet& below = kTypeKTempToVolts[0];
    const CoefficientSet& above = kTypeKTempToVolts[1];
    converter.AddConstants(below.count, below.c, below.minimum, below.maximum,
                           TemperatureToVoltage);
    // Worked check at 0 °C: a1·(0 − a2)² ≈ -1.9078, exp of that ≈ 0.1484, times a0 ≈ 0.0176 mV,
    // which cancels c0 = -0.0176004 mV. At exactly 0 °C the lower set, added first, answers
    // anyway.
    converter.AddConstantsExtended(above.count, above.c, above.minimum, above.maximum,
                                   TemperatureToVoltage, kTypeKA0, kTypeKA1, kTypeKA2);
}
void AddTCTypeN(PolynomialThermocoupleConverter& converter) {
    AddType(converter, kTypeNVoltsToTemp, kTypeNTempToVolts);
}
void AddTCTypeR(PolynomialThermocoupleConverter& converter) {
    // The second and third voltage sets overlap from 11.361 to 13.228 mV; the second, added first,
    // handles that stretch, so the third applies only above 13.228 mV.
    AddType(converter, kTypeRVoltsToTemp, kTypeRTempToVolts);
}
void AddTCTypeS(PolynomialThermocoupleConverter& converter) {
    // The second and third voltage sets overlap from 10.332 to 11.95 mV, and the second, added
    // first, handles it.
    AddType(converter, kTypeSVoltsToTemp, kTypeSTempToVolts);
}
void AddTCTypeT(PolynomialThermocoupleConverter& converter) {
    AddType(converter, kTypeTVoltsToTemp, kTypeTTempToVolts);
}
void AddTCTypeC(PolynomialThermocoupleConverter& converter) {
    // The flag applies to every set on this converter, so millivolt sets added to the same object
    // would also be fed and read in microvolts.
    converter.SetToMicroVolts();
    // Example: VoltsToTemp(0.01) looks up x = 10000 µV in the first set; TempToVolts outside -0.1
    // to 1200 °C throws.
    AddType(converter, kTypeCVoltsToTemp, kTypeCTempToVolts);
}
