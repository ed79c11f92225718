// Cost of ZRN_TCVoltsToTemp through the shared library, against the bare arithmetic it
// carries (two polynomials of about ten terms) as the anchor.
#include <benchmark/benchmark.h>

#include "CorvaneM.h"

namespace {

// A type K thermocouple at about 125 °C with its cold junction at 25 °C.
constexpr double kVolts = 0.004118;
constexpr double kColdKelvin = 298.15;

void BM_TCVoltsToTemp(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    // Type B and C need voltages inside their own ranges.
    const double volts = type == ZRN_ttB ? 0.002 : type == ZRN_ttC ? 0.002 : kVolts;
    double kelvin = 0;
    if (ZRN_TCVoltsToTemp(type, volts, kColdKelvin, &kelvin) != 0) {
        state.SkipWithError("conversion failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZRN_TCVoltsToTemp(type, volts, kColdKelvin, &kelvin));
        benchmark::DoNotOptimize(kelvin);
    }
}
BENCHMARK(BM_TCVoltsToTemp)->Arg(ZRN_ttK)->Arg(ZRN_ttB)->Arg(ZRN_ttC);
// Several threads on one type share its converter's lock.
BENCHMARK(BM_TCVoltsToTemp)->Arg(ZRN_ttK)->Threads(2)->UseRealTime();

// The anchor: the same amount of polynomial work inline, with no library around it.
double Horner(const double* c, int n, double x) {
    double sum = c[n - 1];
    for (int i = n - 2; i >= 0; --i) sum = sum * x + c[i];
    return sum;
}

void BM_TwoPolynomialsInline(benchmark::State& state) {
    static const double forward[10] = {
        -0.0176004137,   0.038921205,    1.855877e-05,  -9.94575929e-08, 3.18409457e-10,
        -5.60728449e-13, 5.60750591e-16, -3.202072e-19, 9.71511472e-23,  -1.21047213e-26};
    static const double inverse[10] = {0.0,          25.08355,     0.07860106,   -0.2503131,
                                       0.0831527,    -0.01228034,  0.0009804036, -4.41303e-05,
                                       1.057734e-06, -1.052755e-08};
    double t = 25.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t);
        const double mv = Horner(forward, 10, t) + kVolts * 1000.0;
        benchmark::DoNotOptimize(Horner(inverse, 10, mv));
    }
}
BENCHMARK(BM_TwoPolynomialsInline);

}  // namespace

BENCHMARK_MAIN();
