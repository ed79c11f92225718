/*
 * Turns the command line and JSON configuration files into a SimulatorConfig. Every per-device
 * option goes through one table of setters keyed by flag name, so a flag and the matching JSON key
 * (with underscores for dashes) parse and check a value in the same way, from text. Parse walks
 * argv in order and loads each --config file as it appears. It collects command-line devices
 * separately and appends them after every configuration-file device. Errors are ConfigError
 * exceptions, rewrapped at each level with the option, device index or file that caused them.
 */
#include "Options.h"

#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "ConfigError.h"
#include "RegisterMap.h"

namespace zrnsim {

namespace {

// Base 0 accepts decimal, 0x hexadecimal and leading-0 octal, so "0x1F" gives 31 while "08" stops
// at the 8 and is rejected; empty text and anything left after the number throw.
long ParseLong(const std::string& text, const std::string& option) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0')
        throw ConfigError(option + ": '" + text + "' is not a number");
    return value;
}

double ParseDouble(const std::string& text, const std::string& option) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        throw ConfigError(option + ": '" + text + "' is not a number");
    return value;
}

// Names match case-insensitively through DeviceTypeFromName; models the register map knows but
// this check leaves out, such as R3, are rejected like unknown names.
int ParseModel(const std::string& text) {
    auto type = DeviceTypeFromName(text);
    if (!type || (*type != 4 && *type != 7 && *type != 8))
        throw ConfigError("device type '" + text + "': expected K4, K7 or K8");
    return *type;
}

// Link names are matched exactly, so "Ethernet" is an error.
Link ParseLink(const std::string& text) {
    const std::map<std::string, Link> links = {
        {"ethernet", Link::kEthernet}, {"wifi", Link::kWifi}, {"usb", Link::kUsb}};
    auto it = links.find(text);
    if (it == links.end()) throw ConfigError("link '" + text + "': expected ethernet, wifi or usb");
    return it->second;
}

// "none" becomes -2, kept apart from -1, which the last loop of Parse treats as an unset UDP port
// and replaces with 0 when the TCP port is 0.
int ParsePortOrNone(const std::string& text, const std::string& option) {
    return text == "none" ? -2 : static_cast<int>(ParseLong(text, option));
}

// Writes the limit of whichever link the device has at that moment, so "--max-packet 512 --link
// wifi" sets the limit of the link in effect before --link and leaves the WiFi limit alone.
void SetMaxPacket(DeviceConfig& d, int bytes) {
    (d.link == Link::kUsb    ? d.packetUsb
     : d.link == Link::kWifi ? d.packetWifi
                             : d.packetEthernet) = bytes;
}

// Splits at the first '=', so the value may hold more of them: "AIN0=sine:amplitude=1" gives
// "AIN0" and "sine:amplitude=1". An empty name before '=' is not rejected here.
std::pair<std::string, std::string> SplitAssignment(const std::string& text,
                                                    const std::string& option) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) throw ConfigError(option + ": expected NAME=VALUE, got " + text);
    return {text.substr(0, eq), text.substr(eq + 1)};
}

using DeviceSetter = std::function<void(DeviceConfig&, const std::string&)>;

// Shared by the "cal" and "calibration" keys, so both spellings set the same field and the later
// one wins.
void SetCalibration(DeviceConfig& d, const std::string& v) {
    auto mode = CalibrationModeFromName(v);
    if (!mode) throw ConfigError("'" + v + "': expected perturbed, nominal, corrupt or erased");
    d.calibration = *mode;
}

// Device options: the command-line flag (without "--") is also the JSON key, with '-' as '_'.
const std::map<std::string, DeviceSetter>& DeviceSetters() {
    // Built once, on first use. Each setter takes the raw text of one value and stores it in the
    // device, throwing ConfigError on bad input; "set", "fault" and "stream-fault" append, so they
    // can repeat, while every other setter overwrites.
    static const std::map<std::string, DeviceSetter> setters = {
        {"type", [](DeviceConfig& d, const std::string& v) { d.type = ParseModel(v); }},
        {"address", [](DeviceConfig& d, const std::string& v) { d.address = v; }},
        {"port", [](DeviceConfig& d, const std::string& v) { d.port = ParseLong(v, "port"); }},
        {"udp-port",
         [](DeviceConfig& d, const std::string& v) { d.udpPort = ParsePortOrNone(v, "udp-port"); }},
        {"udp-broadcast", [](DeviceConfig& d, const std::string& v) { d.udpBroadcast = v; }},
        {"serial",
         [](DeviceConfig& d, const std::string& v) {
             // Serials from 1 through 0x7FFFFFFF are accepted, so the value fits a uint32_t and is
             // also positive as a signed 32-bit number.
             long serial = ParseLong(v, "serial");
             if (serial <= 0 || serial > 0x7FFFFFFF) throw ConfigError("serial out of range");
             d.serial = static_cast<uint32_t>(serial);
         }},
        {"firmware",
         [](DeviceConfig& d, const std::string& v) { d.firmware = ParseDouble(v, "firmware"); }},
        {"name", [](DeviceConfig& d, const std::string& v) { d.name = v; }},
        {"link", [](DeviceConfig& d, const std::string& v) { d.link = ParseLink(v); }},
        {"packet-usb",
         [](DeviceConfig& d, const std::string& v) { d.packetUsb = ParseLong(v, "packet-usb"); }},
        {"packet-ethernet",
         [](DeviceConfig& d, const std::string& v) {
             d.packetEthernet = ParseLong(v, "packet-ethernet");
         }},
        {"packet-wifi",
         [](DeviceConfig& d, const std::string& v) { d.packetWifi = ParseLong(v, "packet-wifi"); }},
        {"max-packet", [](DeviceConfig& d,
                          const std::string& v) { SetMaxPacket(d, ParseLong(v, "max-packet")); }},
        {"high-resolution",
         [](DeviceConfig& d, const std::string& v) {
             // Only "false" and "0" turn the converter off; any other text, "no" included, turns
             // it on.
             d.highResolution = v != "false" && v != "0";
         }},
        {"cal", SetCalibration},
        {"calibration", SetCalibration},
        {"signal",
         [](DeviceConfig& d, const std::string& v) {
             // The input name is upper-cased, so "ain0" and "AIN0" are the same signal and a later
             // shape replaces an earlier one.
             auto [input, shape] = SplitAssignment(v, "signal");
             d.signals[ToUpper(input)] = SignalShape::Parse(shape);
         }},
        {"set", [](DeviceConfig& d,
                   const std::string& v) { d.registers.push_back(SplitAssignment(v, "set")); }},
        {"fault",
         [](DeviceConfig& d, const std::string& v) { d.faults.push_back(Fault::Parse(v)); }},
        {"stream-port",
         [](DeviceConfig& d, const std::string& v) {
             d.streamPort = ParsePortOrNone(v, "stream-port");
         }},
        {"stream-buffer",
         [](DeviceConfig& d, const std::string& v) {
             // Negative sizes are rejected before the cast, which would wrap them to huge size_t
             // values; zero passes.
             long bytes = ParseLong(v, "stream-buffer");
             if (bytes < 0) throw ConfigError("stream-buffer must be positive");
             d.streamBufferBytes = static_cast<size_t>(bytes);
         }},
        {"stream-fault",
         [](DeviceConfig& d, const std::string& v) {
             d.streamFaults.push_back(StreamFault::Parse(v));
         }},
    };
    return setters;
}

// Flags that take no value, as the setter value they stand for.
const std::map<std::string, std::pair<std::string, std::string>> kSwitches = {
    {"no-high-resolution", {"high-resolution", "false"}},
    {"corrupt-cal", {"cal", "corrupt"}},
};

// Renders a JSON scalar as the text a setter parses. Null becomes "none", so a null port means
// none, and booleans become "true" or "false". Integers print exactly; other numbers print with 17
// significant digits, enough to read back the same double. Arrays and objects throw.
std::string JsonText(const Json::Value& v) {
    if (v.isString()) return v.asString();
    if (v.isNull()) return "none";
    if (v.isBool()) return v.asBool() ? "true" : "false";
    if (v.isIntegral()) return std::to_string(v.asInt64());
    if (v.isNumeric()) {
        std::ostringstream out;
        out.precision(17);
        out << v.asDouble();
        return out.str();
    }
    throw ConfigError("expected a string or a number");
}

// Each key, with '_' turned into '-', names a setter. The plural keys "signals" and "registers"
// take an object whose members become NAME=VALUE assignments; "faults" and "stream-faults" take an
// array of fault strings. The four singular keys are refused, and so are the valueless switches,
// which are not in the setter table. Keys run in the order getMemberNames returns them.
DeviceConfig DeviceFromJson(const Json::Value& object, size_t index) {
    if (!object.isObject())
        throw ConfigError("device " + std::to_string(index) + " is not an object");
    DeviceConfig device;
    const auto& setters = DeviceSetters();
    auto apply = [&](const std::string& key, const std::string& value) {
        setters.at(key)(device, value);
    };
    for (const auto& key : object.getMemberNames()) {
        std::string flag = key;
        for (char& c : flag) c = c == '_' ? '-' : c;
        const Json::Value& value = object[key];
        try {
            // For example {"signals": {"AIN0": 1.5}} is applied as signal "AIN0=1.5", the number
            // going through JsonText first.
            if (flag == "signals" || flag == "registers") {
                if (!value.isObject()) throw ConfigError("expected an object");
                for (const auto& name : value.getMemberNames())
                    apply(flag == "signals" ? "signal" : "set", name + "=" + JsonText(value[name]));
            } else if (flag == "faults" || flag == "stream-faults") {
                if (!value.isArray()) throw ConfigError("expected an array");
                for (const auto& fault : value)
                    apply(flag == "faults" ? "fault" : "stream-fault", JsonText(fault));
            } else if (setters.count(flag) && flag != "signal" && flag != "set" &&
                       flag != "fault" && flag != "stream-fault") {
                apply(flag, JsonText(value));
            } else {
                throw ConfigError("unknown key");
            }
        } catch (const ConfigError& e) {
            // The message names the device's position in the array and the key as written in the
            // file, such as device 1 "udp_port".
            throw ConfigError("device " + std::to_string(index) + " \"" + key + "\": " + e.what());
        }
    }
    return device;
}

}  // namespace

const char* Options::Usage() {
    return R"(usage: zrn-sim [GLOBAL OPTIONS] [DEVICE OPTIONS] [--device DEVICE OPTIONS]...

Simulates K4, K7 and K8 devices on Modbus TCP and UDP. Prints one line per device with the
addresses it bound, then "zrn-sim: ready"; stops on SIGTERM, SIGINT or the control command
"shutdown".

Global options:
  --constants PATH      register map (constants file); "none" for built-in registers only
  --config FILE         JSON configuration (devices, control port, constants)
  --control PORT|none   control channel port on the control address (default 0: ephemeral)
  --control-address IP  control channel address (default 127.0.0.1)
  --usb                 also serve every device as an emulated USB device (vendor 0x0CD5,
                        product = device type) and print the environment a client needs
  --device              start the options of another device
  --help                this text

Device options (before the first --device they configure the first device):
  --type K4|K7|K8            model (default K7)
  --address IP               TCP and UDP bind address (default 127.0.0.1)
  --port N                   TCP command port (default 502; 0: ephemeral)
  --udp-port N|none          UDP port (default 52362 on Ethernet, 502 on WiFi; ephemeral when
                             --port is 0)
  --udp-broadcast auto|none|IP[,IP]  also listen on these broadcast addresses
  --serial N  --firmware X  --name TEXT
  --link ethernet|wifi|usb   connection type the device reports (default ethernet)
  --packet-usb N  --packet-ethernet N  --packet-wifi N   maximum packet bytes per link
  --max-packet N             maximum packet bytes of the device's own link
  --no-high-resolution       K7 without the high-resolution converter
  --cal perturbed|nominal|corrupt|erased   calibration constants in flash (default perturbed)
  --corrupt-cal              same as --cal corrupt
  --signal AINn=SHAPE         constant:V | sine:amplitude=A,frequency=F,offset=O |
                             ramp:min=A,max=B,period=S | noise:amplitude=A,offset=O,seed=N |
                             loopback:DAC0
                             counter:start=CODE,step=CODES (raw codes per scan in a stream)
  --set NAME|ADDRESS[:TYPE]=VALUE   initial register value
  --fault "FAULT"             drop | silent | delay MS | foreign-tid [extra] | short N | long N |
                             stale N (a stale answer N bytes longer ahead of the real one) |
                             device-error ADDRESS CODE [exception=E], each optionally followed by
                             once | always | times=N and tcp | udp
  --stream-port N|none       TCP port of stream data (default: --port + 200, so 702 beside
                             502; ephemeral when --port is 0)
  --stream-buffer BYTES      the device's stream buffer (default 32768)
  --stream-fault "FAULT"     stall [MS] | drop | overflow N | corrupt tid|protocol|length|
                             function|type | repeat | status CODE | garbage N, the last four
                             optionally followed by once | always | times=N
)";
}

// Adds to the configuration rather than replacing it. Devices are appended, while constants,
// control port and control address overwrite whatever an earlier file or flag set.
void Options::LoadConfigFile(const std::string& path, SimulatorConfig& config) {
    std::ifstream in(path);
    if (!in) throw ConfigError("cannot open configuration file " + path);
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        throw ConfigError("configuration file " + path + " is not valid JSON: " + errors);
    if (!root.isObject()) throw ConfigError("configuration file " + path + " is not an object");
    try {
        for (const auto& key : root.getMemberNames()) {
            const Json::Value& v = root[key];
            if (key == "constants") {
                config.constantsPath = JsonText(v);
            } else if (key == "control_port") {
                // Null or "none" disables the control channel as -1; any other value goes through
                // JsonText and std::stoi, whose invalid_argument on non-numeric text is caught
                // below.
                config.controlPort = v.isNull() || v == "none" ? -1 : std::stoi(JsonText(v));
            } else if (key == "control_address") {
                config.controlAddress = JsonText(v);
            } else if (key == "devices") {
                if (!v.isArray()) throw ConfigError("\"devices\" is not an array");
                for (Json::ArrayIndex i = 0; i < v.size(); ++i)
                    config.devices.push_back(DeviceFromJson(v[i], i));
            } else {
                throw ConfigError("unknown key \"" + key + "\"");
            }
        }
    } catch (const std::invalid_argument&) {
        throw ConfigError("configuration file " + path + ": control_port is not a number");
    } catch (const ConfigError& e) {
        // Prefixes the file path to every ConfigError, including device errors that already name
        // the index and key.
        throw ConfigError("configuration file " + path + ": " + e.what());
    }
}

// Global options take effect at once, so a --constants before --config can be overridden by the
// file, and one after it overrides the file. Device options go to the last command-line device,
// and options before any --device create the first one. So "--port 0 --device --port 0" describes
// two devices, while "--device --port 1" describes one.
Options Options::Parse(int argc, const char* const* argv, const std::string& defaultConstants) {
    Options options;
    options.config.constantsPath = defaultConstants;
    std::vector<DeviceConfig> cli;
    bool started = false;  // a device of the command line is being described
    auto current = [&]() -> DeviceConfig& {
        if (!started) cli.emplace_back(), started = true;
        return cli.back();
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) throw ConfigError("unexpected argument '" + arg + "'");
        // Accepts "--flag value" and "--flag=value"; the split is at the first '=', so
        // "--signal=AIN0=constant:1" keeps "AIN0=constant:1" as the value.
        std::string flag = arg.substr(2), value;
        size_t eq = flag.find('=');
        bool inlineValue = eq != std::string::npos;
        if (inlineValue) value = flag.substr(eq + 1), flag = flag.substr(0, eq);
        // Takes the next argument even when it begins with "--", so "--name --port" names the
        // device "--port". Flags without a value never call it, and they ignore an inline value.
        auto next = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= argc) throw ConfigError("--" + flag + " needs a value");
            return argv[++i];
        };
        // Only sets the flag; later arguments are still parsed and can still throw.
        if (flag == "help") {
            options.help = true;
        } else if (flag == "device") {
            cli.emplace_back();
            started = true;
        } else if (flag == "constants") {
            options.config.constantsPath = next();
        } else if (flag == "config") {
            LoadConfigFile(next(), options.config);
        } else if (flag == "control") {
            // Maps "none" from -2 to -1, the value the JSON file uses for a disabled control
            // channel.
            options.config.controlPort = ParsePortOrNone(next(), "--control");
            if (options.config.controlPort == -2) options.config.controlPort = -1;
        } else if (flag == "usb") {
            options.config.usb = true;
        } else if (flag == "control-address") {
            options.config.controlAddress = next();
        } else if (kSwitches.count(flag)) {
            const auto& [target, setting] = kSwitches.at(flag);
            // A switch runs its target's setter with a fixed value, so --corrupt-cal acts as --cal
            // corrupt.
            DeviceSetters().at(target)(current(), setting);
        } else if (DeviceSetters().count(flag)) {
            try {
                DeviceSetters().at(flag)(current(), next());
            } catch (const ConfigError& e) {
                throw ConfigError("--" + flag + ": " + e.what());
            }
        } else {
            throw ConfigError("unknown option '" + arg + "' (see --help)");
        }
    }
    // Command-line devices follow every configuration-file device, wherever --config stood among
    // the arguments.
    options.config.devices.insert(options.config.devices.end(), cli.begin(), cli.end());
    // Devices on ephemeral TCP ports get ephemeral UDP ports too, so that parallel test runs
    // never compete for the fixed discovery ports.
    for (auto& d : options.config.devices)
        if (d.port == 0 && d.udpPort == -1) d.udpPort = 0;
    return options;
}

}  // namespace zrnsim
