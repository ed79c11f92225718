/*
 * Turns one --out argument into a target name and one period of output values spaced one per scan.
 * ParseStreamOutput splits the text into target, waveform kind and the rest, then passes the rest
 * to Sine, ParseNumber or CsvFile, each of which either fills the values or writes a message; any
 * message is then prefixed with the whole argument.
 */
#include "StreamOutputs.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace zrntool {

namespace {

// A period longer than this is surely a mistake (a frequency far below the rate); the device
// holds far fewer values anyway and would refuse it.
constexpr double kMostValues = 1e6;

// Accepts only a whole-string finite number: an empty string, trailing characters, an out-of-range
// value (errno set) and "inf" or "nan" all give false, and *value is left untouched then.
bool ParseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// "amplitude=1,frequency=10" into its keys; false for a part without '=' or a bad number.
bool ParseParameters(const std::string& text, std::map<std::string, double>* out) {
    std::istringstream parts(text);
    // An empty text yields no parts and returns true; a repeated key keeps its last value.
    for (std::string part; std::getline(parts, part, ',');) {
        const size_t eq = part.find('=');
        double value = 0;
        if (eq == std::string::npos || !ParseNumber(part.substr(eq + 1), &value)) return false;
        (*out)[part.substr(0, eq)] = value;
    }
    return true;
}

bool Sine(const std::string& parameters, double rate, std::vector<double>* values,
          std::string* error) {
    // The defaults are preloaded, so three keys can only be amplitude, offset and frequency; any
    // other key, even the empty one from "=5", pushes the size past three and is refused.
    std::map<std::string, double> p{{"amplitude", 1.0}, {"offset", 0.0}};
    if (!ParseParameters(parameters, &p) || p.size() > 3 || !p.count("frequency")) {
        *error = "a sine takes amplitude=A,frequency=HZ[,offset=O]";
        return false;
    }
    const double frequency = p["frequency"];
    // The period is rounded to whole scans, so the frequency played is rate/n: at rate 1000 and
    // frequency 300, n is round(3.33) = 3, about 333 Hz. A frequency of zero or less gives n = 0
    // and is refused below.
    const double n = frequency > 0 ? std::round(rate / frequency) : 0;
    if (n < 2 || n > kMostValues) {
        *error = "a sine needs a frequency from rate/1000000 to rate/2";
        return false;
    }
    for (int i = 0; i < static_cast<int>(n); ++i)
        values->push_back(p["offset"] + p["amplitude"] * std::sin(2 * M_PI * i / n));
    return true;
}

bool CsvFile(const std::string& path, std::vector<double>* values, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    // Blanks and line ends split tokens first, then commas split cells, so "1, 2\n3" gives three
    // values; empty cells from ",," or a trailing comma are skipped.
    for (std::string token; in >> token;) {
        std::istringstream cells(token);
        for (std::string cell; std::getline(cells, cell, ',');) {
            if (cell.empty()) continue;
            double v = 0;
            if (!ParseNumber(cell, &v)) {
                *error = path + ": '" + cell + "' is not a number";
                return false;
            }
            values->push_back(v);
        }
    }
    // A file of only blanks and commas is refused like an empty one.
    if (values->empty()) *error = path + " holds no values";
    return !values->empty();
}

}  // namespace

bool ParseStreamOutput(const std::string& text, double rate, StreamOutput* output,
                       std::string* error) {
    const size_t eq = text.find('=');
    // The colon is searched from the '=' on: "DAC0=sine:amplitude=1,frequency=10" gives kind
    // "sine" and rest "amplitude=1,frequency=10".
    const size_t colon = text.find(':', eq == std::string::npos ? 0 : eq);
    std::string message;
    bool ok = false;
    if (eq == 0 || eq == std::string::npos || colon == std::string::npos) {
        message = "needs TARGET=sine:..., TARGET=constant:V or TARGET=csv:FILE";
    } else if (std::floor(rate) != rate) {
        message = "needs a whole number of scans per second (--rate)";
    } else {
        output->target = text.substr(0, eq);
        const std::string kind = text.substr(eq + 1, colon - eq - 1);
        const std::string rest = text.substr(colon + 1);
        double v = 0;
        if (kind == "sine") {
            ok = Sine(rest, rate, &output->values, &message);
        } else if (kind == "constant") {
            ok = ParseNumber(rest, &v);
            if (ok)
                output->values.assign(1, v);
            else
                message = "a constant takes one number";
        } else if (kind == "csv") {
            ok = CsvFile(rest, &output->values, &message);
        } else {
            message = "unknown waveform '" + kind + "' (sine, constant, csv)";
        }
    }
    // On failure output may already hold the target and some values; only the return value says
    // whether it is complete.
    if (!ok) *error = "--out " + text + ": " + message;
    return ok;
}

}  // namespace zrntool
