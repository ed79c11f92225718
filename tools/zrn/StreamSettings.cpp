/*
 * Parses the arguments of zrn stream into StreamSettings. ParseStreamSettings walks the arguments
 * once: anything not starting with "--" is kept as a positional, and each option is looked up in
 * the kOptions table, whose apply function checks and stores its value. After the walk the first
 * positional becomes the device and the rest the channels, and then the required combinations are
 * checked. kStreamUsage is the matching help text.
 */
#include "StreamSettings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zrntool {

const char* const kStreamUsage =
    "stream IDENT --rate HZ (--scans N | --seconds S) [options] CHANNEL...\n"
    "                                stream channels (names or addresses) to CSV: the\n"
    "                                time, then one column each; a summary follows\n"
    "      --csv FILE                write the CSV to FILE instead of standard output\n"
    "      --plot FILE.svg           draw the channels against time as an SVG chart\n"
    "      --stream-port PORT        the device's stream data port (default 702)\n"
    "      --scans-per-read N        scans per library read (default: 1/20 s worth)\n"
    "      --out TARGET=WAVEFORM     drive an output during the stream (up to 4 times):\n"
    "                                sine:amplitude=A,frequency=HZ[,offset=O],\n"
    "                                constant:V or csv:FILE (values played one per scan,\n"
    "                                repeated); needs a whole --rate";

namespace {

// The test !(v > 0) refuses zero and negatives, so a --rate that parses always leaves rate
// non-zero, which the final required-option check depends on.
bool ParsePositive(const std::string& text, double* value) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || !(v > 0)) return false;
    *value = v;
    return true;
}

// Bounds are inclusive; a text too large for long long sets errno and is refused before the bounds
// are compared.
bool ParseWhole(const std::string& text, long long low, long long high, long long* value) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *value = v;
    return true;
}

// One option that takes a value: how to store it, and what the value must be when it cannot.
struct ValueOption {
    const char* name;
    const char* expected;
    bool (*apply)(const std::string& value, StreamSettings* s);
};

const ValueOption kOptions[] = {
    {"--rate", "a positive number of scans per second",
     [](const std::string& v, StreamSettings* s) { return ParsePositive(v, &s->rate); }},
    {"--seconds", "a positive number of seconds",
     [](const std::string& v, StreamSettings* s) { return ParsePositive(v, &s->seconds); }},
    {"--scans", "a whole number of scans from 1",
     [](const std::string& v, StreamSettings* s) {
         return ParseWhole(v, 1, 1LL << 50, &s->scans);
     }},
    {"--scans-per-read", "a whole number from 1 to 1000000",
     [](const std::string& v, StreamSettings* s) {
         long long n = 0;
         if (!ParseWhole(v, 1, 1000000, &n)) return false;
         s->scansPerRead = static_cast<int>(n);
         return true;
     }},
    {"--stream-port", "a port number from 1 to 65535",
     [](const std::string& v, StreamSettings* s) {
         long long n = 0;
         if (!ParseWhole(v, 1, 65535, &n)) return false;
         s->streamPort = static_cast<int>(n);
         return true;
     }},
    {"--csv", "a file name",
     [](const std::string& v, StreamSettings* s) {
         s->csvPath = v;
         return !v.empty();
     }},
    {"--out", "TARGET=WAVEFORM (at most 4)",
     [](const std::string& v, StreamSettings* s) {
         // The value is stored before the checks, so a fifth --out fails the size test; only the
         // presence of '=' is checked here, not the waveform.
         s->outputs.push_back(v);
         return s->outputs.size() <= 4 && v.find('=') != std::string::npos;
     }},
    {"--plot", "a file name",
     [](const std::string& v, StreamSettings* s) {
         s->plotPath = v;
         return !v.empty();
     }},
};

// Linear search by exact name; an unknown option gives null.
const ValueOption* FindOption(const std::string& name) {
    for (const auto& option : kOptions)
        if (name == option.name) return &option;
    return nullptr;
}

}  // namespace

bool ParseStreamSettings(const std::vector<std::string>& args, StreamSettings* s,
                         std::string* error) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Single-dash arguments such as "-x" or "-" count as positionals; "--" alone becomes an
        // option named "--" and is refused as unknown.
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
            positional.push_back(a);
            continue;
        }
        // "--name=value" and "--name value" both work.
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const ValueOption* option = FindOption(name);
        if (!option) {
            *error = "unknown option " + name;
            return false;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it starts with "--", so "--csv
            // --plot" stores "--plot" as the CSV path.
            value = args[++i];
        } else {
            *error = name + " needs " + option->expected;
            return false;
        }
        if (!option->apply(value, s)) {
            *error = name + " needs " + option->expected + ", not '" + value + "'";
            return false;
        }
    }
    if (positional.empty()) {
        *error = "no device named";
        return false;
    }
    s->ident = positional[0];
    // Options and positionals may be mixed; only the positionals' own order counts, so "dev --rate
    // 100 AIN0 --scans 10 AIN1" gives ident "dev" and channels AIN0 and AIN1.
    s->channels.assign(positional.begin() + 1, positional.end());
    // rate is still 0 only when --rate was never given; the next test requires exactly one of
    // scans and seconds to be set.
    if (s->rate == 0) {
        *error = "--rate is required";
    } else if ((s->scans > 0) == (s->seconds > 0)) {
        *error = "give one of --scans and --seconds";
    } else if (s->channels.empty()) {
        *error = "no channels named";
    } else {
        return true;
    }
    return false;
}

}  // namespace zrntool
