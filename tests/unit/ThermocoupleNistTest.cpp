// Every letter-designated thermocouple type against the NIST ITS-90 data in
// tests/data/its90.json (provenance: tests/data/its90.README.md).
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "CorvaneM.h"
#include "conversion/ThermocoupleConverterManager.h"

namespace {

constexpr double kZeroCelsius = 273.15;
// Relative change of a coefficient rounded to nine significant figures, at most.
constexpr double kNineFigures = 5e-9;
constexpr double kTableRoundingMv = 0.0005;  // table emf values are printed to 0.001 mV

const std::vector<std::pair<std::string, int>> kTypes = {
    {"B", ZRN_ttB}, {"E", ZRN_ttE}, {"J", ZRN_ttJ}, {"K", ZRN_ttK},
    {"N", ZRN_ttN}, {"R", ZRN_ttR}, {"S", ZRN_ttS}, {"T", ZRN_ttT}};

const Json::Value& Its90() {
    static const Json::Value root = [] {
        std::ifstream in(ZRN_SOURCE_DIR "/tests/data/its90.json");
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        if (!Json::parseFromStream(builder, in, &value, &errors)) ADD_FAILURE() << errors;
        return value;
    }();
    return root;
}

bool Within(const Json::Value& range, const char* low, const char* high, double x) {
    return range[low].asDouble() <= x && x <= range[high].asDouble();
}

// The NIST reference function at t: emf (mV), slope (mV/°C) and the sum of the magnitudes of
// its terms (the scale of any coefficient rounding).
struct Reference {
    double emf = 0;
    double slope = 0;
    double magnitude = 0;
};

Reference EvaluateReference(const Json::Value& type, double t) {
    Reference r;
    for (const Json::Value& sub : type["reference_function"]["subranges"]) {
        if (!Within(sub, "t_min_c", "t_max_c", t)) continue;
        const Json::Value& c = sub["c"];
        double power = 1;
        for (Json::ArrayIndex i = 0; i < c.size(); ++i) {
            r.emf += c[i].asDouble() * power;
            r.magnitude += std::fabs(c[i].asDouble() * power);
            if (i + 1 < c.size()) r.slope += (i + 1) * c[i + 1].asDouble() * power;
            power *= t;
        }
        if (sub.isMember("exponential")) {
            const Json::Value& e = sub["exponential"];
            const double a0 = e["a0"].asDouble(), a1 = e["a1"].asDouble(), a2 = e["a2"].asDouble();
            const double term = a0 * std::exp(a1 * (t - a2) * (t - a2));
            r.emf += term;
            r.magnitude += std::fabs(term);
            r.slope += term * 2 * a1 * (t - a2);
        }
        return r;
    }
    ADD_FAILURE() << "no reference sub-range holds " << t;
    return r;
}

// The library's lower end of type N's inverse, below NIST's printed -3.990 mV, so that
// E(-200 °C) = -3.99038 mV converts.
constexpr double kTypeNInverseMinimumMv = -3.9906;

// The inverse sub-range the converter must use for an emf: the first one holding it.
const Json::Value* InverseFor(const std::string& name, const Json::Value& type, double emfMv) {
    const Json::Value& subs = type["inverse_function"]["subranges"];
    for (const Json::Value& sub : subs) {
        if (Within(sub, "emf_min_mv", "emf_max_mv", emfMv)) return &sub;
    }
    const double nistMinimum = subs[0]["emf_min_mv"].asDouble();
    if (name == "N" && kTypeNInverseMinimumMv <= emfMv && emfMv < nistMinimum) return &subs[0];
    return nullptr;
}

// Half a unit of the last decimal NIST prints for an error limit (0.04 → 0.005).
double HalfUnit(double limit) {
    for (int decimals = 0; decimals <= 8; ++decimals) {
        const double scaled = limit * std::pow(10.0, decimals);
        if (std::fabs(scaled - std::round(scaled)) < 1e-6) return 0.5 * std::pow(10.0, -decimals);
    }
    return 0;
}

// Converts emf (mV) with a 0 °C cold junction; checks the result against the published
// error range of the inverse sub-range, widened by `widen` °C, or expects 1311 where no
// inverse sub-range holds the emf. Returns true when a temperature was checked.
bool CheckInverse(const std::string& name, int code, double t, double emfMv, double widen) {
    const Json::Value& type = Its90()["types"][name];
    double kelvin = -1;
    const int rc = ZRN_TCVoltsToTemp(code, emfMv / 1000.0, kZeroCelsius, &kelvin);
    const Json::Value* sub = InverseFor(name, type, emfMv);
    if (!sub) {
        EXPECT_EQ(rc, ZRNE_VOLTAGE_OUT_OF_RANGE) << "t " << t << " emf " << emfMv;
        return false;
    }
    EXPECT_EQ(rc, 0) << "t " << t << " emf " << emfMv;
    const double low = (*sub)["error_min_c"].asDouble();
    const double high = (*sub)["error_max_c"].asDouble();
    const double error = (kelvin - kZeroCelsius) - t;
    EXPECT_GE(error, low - widen - HalfUnit(low)) << "t " << t << " emf " << emfMv;
    EXPECT_LE(error, high + widen + HalfUnit(high)) << "t " << t << " emf " << emfMv;
    return true;
}

}  // namespace

// The table emf values are rounded to 0.001 mV; seen through the slope at the point, that
// rounding widens each published error range (plus half a unit of its last printed decimal).
TEST(ThermocoupleNist, TablePointsConvertWithinPublishedInverseError) {
    for (const auto& [name, code] : kTypes) {
        SCOPED_TRACE("type " + name);
        const Json::Value& type = Its90()["types"][name];
        int checked = 0;
        for (const Json::Value& point : type["reference_points"]) {
            const double t = point["t_c"].asDouble();
            const double widen = kTableRoundingMv / std::fabs(EvaluateReference(type, t).slope);
            checked += CheckInverse(name, code, t, point["emf_mv"].asDouble(), widen);
        }
        EXPECT_GE(checked, 9);
    }
}

// At the exact reference emf, every 1 °C across each inverse sub-range, the error stays in
// the published range (which NIST prints rounded: half a unit of slack).
TEST(ThermocoupleNist, ExactReferenceEmfConvertsWithinPublishedInverseError) {
    for (const auto& [name, code] : kTypes) {
        SCOPED_TRACE("type " + name);
        const Json::Value& type = Its90()["types"][name];
        for (const Json::Value& sub : type["inverse_function"]["subranges"]) {
            const double first = sub["t_min_c"].asDouble(), last = sub["t_max_c"].asDouble();
            int checked = 0;
            for (double t = first; t <= last; t += 1.0) {
                checked += CheckInverse(name, code, t, EvaluateReference(type, t).emf, 0.0);
            }
            checked += CheckInverse(name, code, last, EvaluateReference(type, last).emf, 0.0);
            EXPECT_GE(checked, static_cast<int>(last - first) - 1);
        }
    }
}

// The cold-junction side: the library's temperature-to-voltage sets equal the reference
// functions up to their nine-figure rounding (type B unrounded), and meet the table points.
TEST(ThermocoupleNist, ColdJunctionVoltageMatchesReferenceFunction) {
    for (const auto& [name, code] : kTypes) {
        SCOPED_TRACE("type " + name);
        const Json::Value& type = Its90()["types"][name];
        ThermocoupleConverter& converter =
            ThermocoupleConverterManager::GetInstance().GetThermocoupleConverter(code);
        const double rounding = name == "B" ? 1e-13 : kNineFigures;
        const double first = type["reference_function"]["t_min_c"].asDouble();
        const double last = type["reference_function"]["t_max_c"].asDouble();
        for (double t = first; t <= last; t += 0.5) {
            const Reference r = EvaluateReference(type, t);
            EXPECT_NEAR(converter.TempToVolts(t) * 1000.0, r.emf, rounding * r.magnitude + 1e-12)
                << "t " << t;
        }
        for (const Json::Value& point : type["reference_points"]) {
            const double t = point["t_c"].asDouble();
            const Reference r = EvaluateReference(type, t);
            EXPECT_NEAR(converter.TempToVolts(t) * 1000.0, point["emf_mv"].asDouble(),
                        kTableRoundingMv + rounding * r.magnitude + 1e-9)
                << "t " << t;
        }
    }
}
