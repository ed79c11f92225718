#include "SignalModel.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "ConfigError.h"

namespace zrnsim {

namespace {

struct KindRow {
    const char* name;
    SignalSpec::Kind kind;
};

constexpr KindRow kKinds[] = {{"constant", SignalSpec::Kind::kConstant},
                              {"sine", SignalSpec::Kind::kSine},
                              {"ramp", SignalSpec::Kind::kRamp},
                              {"noise", SignalSpec::Kind::kNoise},
                              {"loopback", SignalSpec::Kind::kLoopback}};

double ParseNumber(const std::string& text, const std::string& context) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        throw ConfigError("signal " + context + ": '" + text + "' is not a number");
    return value;
}

void SetParameter(SignalSpec& spec, const std::string& key, const std::string& value,
                  const std::string& text) {
    const std::map<std::string, double*> numbers = {
        {"value", &spec.offset},        {"offset", &spec.offset}, {"amplitude", &spec.amplitude},
        {"frequency", &spec.frequency}, {"min", &spec.min},       {"max", &spec.max},
        {"period", &spec.period}};
    if (key == "seed") {
        spec.seed = static_cast<uint32_t>(ParseNumber(value, text));
        return;
    }
    auto it = numbers.find(key);
    if (it == numbers.end()) throw ConfigError("signal " + text + ": unknown parameter " + key);
    *it->second = ParseNumber(value, text);
}

}  // namespace

SignalSpec SignalSpec::Parse(const std::string& text) {
    SignalSpec spec;
    size_t colon = text.find(':');
    std::string kindName = text.substr(0, colon);
    std::string params = colon == std::string::npos ? "" : text.substr(colon + 1);
    bool known = false;
    for (const auto& row : kKinds)
        if (kindName == row.name) spec.kind = row.kind, known = true;
    if (!known) throw ConfigError("signal " + text + ": unknown kind '" + kindName + "'");
    if (spec.kind == Kind::kLoopback) {
        if (params.empty()) throw ConfigError("signal " + text + ": loopback needs a register");
        spec.source = params;
        return spec;
    }
    std::stringstream list(params);
    std::string item;
    while (std::getline(list, item, ',')) {
        size_t eq = item.find('=');
        if (eq == std::string::npos && spec.kind == Kind::kConstant)
            spec.offset = ParseNumber(item, text);  // "constant:1.5"
        else if (eq == std::string::npos)
            throw ConfigError("signal " + text + ": expected key=value, got '" + item + "'");
        else
            SetParameter(spec, item.substr(0, eq), item.substr(eq + 1), text);
    }
    if (spec.kind == Kind::kRamp && !(spec.period > 0))
        throw ConfigError("signal " + text + ": ramp period must be positive");
    return spec;
}

std::string SignalSpec::Describe() const {
    std::ostringstream out;
    switch (kind) {
        case Kind::kConstant:
            out << "constant:" << offset;
            break;
        case Kind::kSine:
            out << "sine:amplitude=" << amplitude << ",frequency=" << frequency
                << ",offset=" << offset;
            break;
        case Kind::kRamp:
            out << "ramp:min=" << min << ",max=" << max << ",period=" << period;
            break;
        case Kind::kNoise:
            out << "noise:amplitude=" << amplitude << ",offset=" << offset << ",seed=" << seed;
            break;
        case Kind::kLoopback:
            out << "loopback:" << source;
            break;
    }
    return out.str();
}

SignalModel::SignalModel(const SignalSpec& spec) : spec_(spec), noise_(spec.seed) {}

double SignalModel::Sample(double seconds, double loopbackVolts) {
    constexpr double kTwoPi = 6.283185307179586;
    switch (spec_.kind) {
        case SignalSpec::Kind::kConstant:
            return spec_.offset;
        case SignalSpec::Kind::kSine:
            return spec_.offset + spec_.amplitude * std::sin(kTwoPi * spec_.frequency * seconds);
        case SignalSpec::Kind::kRamp: {
            double phase = std::fmod(seconds, spec_.period) / spec_.period;
            return spec_.min + (spec_.max - spec_.min) * phase;
        }
        case SignalSpec::Kind::kNoise: {
            std::uniform_real_distribution<double> spread(-spec_.amplitude, spec_.amplitude);
            return spec_.offset + spread(noise_);
        }
        case SignalSpec::Kind::kLoopback:
            return loopbackVolts;
    }
    return 0.0;
}

}  // namespace zrnsim
