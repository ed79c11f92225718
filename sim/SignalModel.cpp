/*
 * Parses the text form of a signal into a SignalShape, prints it back, and evaluates it over time.
 * Parse reads the kind before the first colon, applies comma-separated key=value settings over the
 * defaults, and validates ramp and counter settings at the end. Describe writes the same syntax
 * back. SignalModel keeps its own shape and a std::mt19937 seeded from it, so only noise signals
 * carry state between samples.
 */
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
    SignalShape::Kind kind;
};

// Kind names are matched exactly, case included.
constexpr KindRow kKinds[] = {
    {"constant", SignalShape::Kind::kConstant}, {"sine", SignalShape::Kind::kSine},
    {"ramp", SignalShape::Kind::kRamp},         {"noise", SignalShape::Kind::kNoise},
    {"loopback", SignalShape::Kind::kLoopback}, {"counter", SignalShape::Kind::kCounter}};

// Rejects empty text, characters after the number, and infinities or NaN, so every stored
// parameter is finite.
double ParseNumber(const std::string& text, const std::string& context) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        throw ConfigError("signal " + context + ": '" + text + "' is not a number");
    return value;
}

void SetParameter(SignalShape& shape, const std::string& key, const std::string& value,
                  const std::string& text) {
    // value and offset both set the same field, so whichever comes later wins.
    const std::map<std::string, double*> numbers = {
        {"value", &shape.offset},        {"offset", &shape.offset}, {"amplitude", &shape.amplitude},
        {"frequency", &shape.frequency}, {"min", &shape.min},       {"max", &shape.max},
        {"period", &shape.period},       {"start", &shape.start},   {"step", &shape.step}};
    if (key == "seed") {
        // The parsed double is truncated into the 32-bit seed.
        shape.seed = static_cast<uint32_t>(ParseNumber(value, text));
        return;
    }
    auto it = numbers.find(key);
    if (it == numbers.end()) throw ConfigError("signal " + text + ": unknown parameter " + key);
    *it->second = ParseNumber(value, text);
}

}  // namespace

SignalShape SignalShape::Parse(const std::string& text) {
    SignalShape shape;
    // Without a colon the whole text is the kind and there are no parameters, so "sine" keeps
    // every default.
    size_t colon = text.find(':');
    std::string kindName = text.substr(0, colon);
    std::string params = colon == std::string::npos ? "" : text.substr(colon + 1);
    bool known = false;
    for (const auto& row : kKinds)
        if (kindName == row.name) shape.kind = row.kind, known = true;
    if (!known) throw ConfigError("signal " + text + ": unknown kind '" + kindName + "'");
    if (shape.kind == Kind::kLoopback) {
        if (params.empty()) throw ConfigError("signal " + text + ": loopback needs a register");
        // Everything after the colon, commas included, becomes the register name; the device
        // resolves it later.
        shape.source = params;
        return shape;
    }
    std::stringstream list(params);
    std::string item;
    // Settings apply in order, so a repeated key keeps its last value; an empty item, as in
    // "a=1,,b=2", fails either as a bare number or for lacking '='.
    while (std::getline(list, item, ',')) {
        size_t eq = item.find('=');
        if (eq == std::string::npos && shape.kind == Kind::kConstant)
            shape.offset = ParseNumber(item, text);  // "constant:1.5"
        else if (eq == std::string::npos)
            throw ConfigError("signal " + text + ": expected key=value, got '" + item + "'");
        else
            SetParameter(shape, item.substr(0, eq), item.substr(eq + 1), text);
    }
    // Checked after all settings so the order of keys does not matter; a zero period would divide
    // by zero in Sample.
    if (shape.kind == Kind::kRamp && !(shape.period > 0))
        throw ConfigError("signal " + text + ": ramp period must be positive");
    // Start must be a non-negative whole number; step may be negative but must be whole, matching
    // the integer arithmetic of stream codes.
    if (shape.kind == Kind::kCounter &&
        (shape.start < 0 || shape.start != std::floor(shape.start) ||
         shape.step != std::floor(shape.step)))
        throw ConfigError("signal " + text + ": counter start and step must be whole codes");
    return shape;
}

std::string SignalShape::Describe() const {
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
        case Kind::kCounter:
            out << "counter:start=" << start << ",step=" << step;
            break;
    }
    return out.str();
}

SignalModel::SignalModel(const SignalShape& shape) : shape_(shape), noise_(shape.seed) {}

// Each kind is computed from the given time alone except noise, which advances its generator on
// each call.
double SignalModel::Sample(double seconds, double loopbackVolts) {
    constexpr double kTwoPi = 6.283185307179586;
    switch (shape_.kind) {
        case SignalShape::Kind::kConstant:
            return shape_.offset;
        case SignalShape::Kind::kSine:
            return shape_.offset + shape_.amplitude * std::sin(kTwoPi * shape_.frequency * seconds);
        case SignalShape::Kind::kRamp: {
            // For non-negative time, phase lies in [0, 1). Example: min 0, max 5, period 2 at 3 s
            // gives fmod 1, phase 0.5, and 2.5 V; the value drops back to min at each period.
            double phase = std::fmod(seconds, shape_.period) / shape_.period;
            return shape_.min + (shape_.max - shape_.min) * phase;
        }
        case SignalShape::Kind::kNoise: {
            // Draws uniformly from [-amplitude, amplitude) around offset.
            std::uniform_real_distribution<double> spread(-shape_.amplitude, shape_.amplitude);
            return shape_.offset + spread(noise_);
        }
        case SignalShape::Kind::kLoopback:
            return loopbackVolts;
        case SignalShape::Kind::kCounter:
            // Counters fall through to 0.0; their codes are produced elsewhere.
            break;
    }
    return 0.0;
}

}  // namespace zrnsim
