/*
 * Builds one SimDevice per configured device on a shared register map, wires each to its network
 * front ends and an optional USB bus, and answers text control commands. Start creates a TCP
 * server for every device, plus a UDP responder and a stream port unless the config reports -2 for
 * them, and only then starts servers, responders, ports, stream engines and the control server in
 * that order. Stop shuts these down roughly in reverse and detaches each stream engine's sink
 * before the ports stop. Execute parses an optional @selector, answers process-wide verbs itself
 * and hands the rest to ExecuteOn per selected device. The front-end vectors are indexed like
 * devices_, with null entries keeping the alignment.
 */
#include "Simulator.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "ConfigError.h"
#include "StreamEngine.h"
#include "StreamRegisters.h"

namespace zrnsim {

namespace {

// Returned unchanged for "help"; it starts with "ok" like every other successful answer.
const char* const kHelp =
    "ok commands: devices | [@SEL] get TARGET | [@SEL] set TARGET VALUE | "
    "[@SEL] signal INPUT SHAPE | [@SEL] fault FAULT | [@SEL] faults | [@SEL] clear [KIND] | "
    "[@SEL] close | [@SEL] cal MODE | [@SEL] stats | "
    "[@SEL] stream [status | fault FAULT | faults | clear | out N] | "
    "[@SEL] usb [status | unplug | plug | refuse-claims | accept-claims] | shutdown  "
    "(SEL: index, serial or *)";

// Returns the first space-delimited word and the remainder, with leading spaces dropped from both.
// For example, "  set A 1" gives {"set", "A 1"}, a single word gives {word, ""}, and a blank line
// gives {"", ""}. Only the space character separates words; tabs stay inside them.
std::pair<std::string, std::string> SplitWord(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {"", ""};
    size_t end = text.find(' ', begin);
    std::string word = text.substr(begin, end == std::string::npos ? end : end - begin);
    size_t rest = end == std::string::npos ? std::string::npos : text.find_first_not_of(' ', end);
    return {word, rest == std::string::npos ? "" : text.substr(rest)};
}

}  // namespace

// The path "none" skips loading and leaves map_ default-constructed. The devices keep a reference
// to map_, which is declared before devices_ and so outlives them. An empty device list gets one
// default device, so index 0 always exists.
Simulator::Simulator(SimulatorConfig config) : config_(std::move(config)) {
    if (config_.constantsPath != "none") map_ = RegisterMap::LoadFile(config_.constantsPath);
    if (config_.devices.empty()) config_.devices.emplace_back();
    for (size_t i = 0; i < config_.devices.size(); ++i) {
        config_.devices[i].Complete(static_cast<int>(i));
        devices_.push_back(std::make_unique<SimDevice>(config_.devices[i], map_));
    }
}

void Simulator::Start() {
    for (auto& device : devices_) {
        const DeviceConfig& c = device->Config();
        // Every device gets a TCP server, so tcp_ has exactly one entry per device.
        tcp_.push_back(std::make_unique<TcpServer>(*device, c.address, c.port));
        int udpPort = c.UdpPortFor();
        // A port of -2 means no UDP responder. A null entry is still pushed so udp_[i] matches
        // devices_[i], and UdpPort and Describe treat null as none.
        udp_.push_back(udpPort == -2 ? nullptr
                                     : std::make_unique<UdpResponder>(*device, c.address, udpPort,
                                                                      c.udpBroadcast));
        int streamPort = c.StreamPortFor();
        streams_.push_back(streamPort == -2
                               ? nullptr
                               : std::make_unique<zrnsim::StreamPort>(c.address, streamPort));
        // The sink is null when the device has no stream port.
        device->Stream().SetNetworkSink(streams_.back().get());
    }
    if (config_.usb) {
        usb_ = std::make_unique<UsbBus>();
        for (auto& device : devices_) usb_->Add(*device);
    }
    if (config_.controlPort >= 0)
        control_ = std::make_unique<ControlServer>(
            config_.controlAddress, config_.controlPort,
            [this](const std::string& line) { return Execute(line); },
            [this] {
                // The exchange clears the flag, so one "shutdown" command runs the handler at most
                // once even if this callback fires again.
                if (shutdownRequested_.exchange(false) && onShutdown_) onShutdown_();
            });
    // Nothing is started until every device's front ends exist. Stream engines start after the
    // ports that their sinks point to.
    for (auto& server : tcp_) server->Start();
    for (auto& responder : udp_)
        if (responder) responder->Start();
    for (auto& port : streams_)
        if (port) port->Start();
    for (auto& device : devices_) device->Stream().Start();
    if (control_) control_->Start();
}

void Simulator::Stop() {
    if (control_) control_->Stop();
    for (auto& server : tcp_) server->Stop();
    for (auto& responder : udp_)
        if (responder) responder->Stop();
    for (auto& device : devices_) {
        device->Stream().Stop();
        // Clearing the sink before the ports stop keeps the engine from holding a pointer into a
        // port that is shutting down.
        device->Stream().SetNetworkSink(nullptr);
    }
    for (auto& port : streams_)
        if (port) port->Stop();
    usb_.reset();
}

std::string Simulator::Describe(size_t i) const {
    const DeviceConfig& c = devices_[i]->Config();
    std::ostringstream line;
    line << "device " << i << ' ' << ModelName(c.type) << " serial " << c.serial << " link "
         << LinkName(c.link) << " tcp " << c.address << ':' << TcpPort(i) << " udp ";
    // Reads "none" when no UDP responder was created for this device.
    if (i < udp_.size() && udp_[i])
        line << c.address << ':' << udp_[i]->Port();
    else
        line << "none";
    line << " stream ";
    if (StreamPort(i) >= 0)
        line << c.address << ':' << StreamPort(i);
    else
        line << "none";
    // The USB part appears only when a bus exists and holds this index.
    if (usb_ && i < usb_->Count()) line << " usb " << usb_->Describe(i);
    return line.str();
}

std::vector<std::string> Simulator::ReadyLines() const {
    std::vector<std::string> lines;
    for (size_t i = 0; i < devices_.size(); ++i) lines.push_back("zrn-sim: " + Describe(i));
    if (control_)
        lines.push_back("zrn-sim: control " + control_->Address() + ":" +
                        std::to_string(control_->Port()));
    if (usb_) lines.push_back("zrn-sim: usb " + usb_->EnvironmentText());
    lines.push_back("zrn-sim: ready");
    return lines;
}

// "*" selects every device. Anything else must be a whole decimal number, which is first tried as
// an index and then as a serial. With three devices, "@2" selects index 2 even if another device
// has serial 2, so a serial below the device count can never be reached this way.
std::vector<size_t> Simulator::Select(const std::string& selector) const {
    std::vector<size_t> chosen;
    if (selector == "*") {
        for (size_t i = 0; i < devices_.size(); ++i) chosen.push_back(i);
        return chosen;
    }
    char* end = nullptr;
    unsigned long n = std::strtoul(selector.c_str(), &end, 10);
    if (selector.empty() || *end != '\0') throw ConfigError("bad device selector @" + selector);
    if (n < devices_.size()) return {static_cast<size_t>(n)};
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i]->Config().serial == n) return {i};
    throw ConfigError("no device @" + selector);
}

std::string Simulator::Execute(const std::string& line) {
    try {
        auto [verb, rest] = SplitWord(line);
        // Without a selector, commands go to device 0.
        std::vector<size_t> targets = {0};
        if (!verb.empty() && verb[0] == '@') {
            targets = Select(verb.substr(1));
            std::tie(verb, rest) = SplitWord(rest);
        }
        if (verb == "help") return kHelp;
        if (verb == "shutdown") {
            // Only the flag is set here; the control server's completion callback runs the
            // handler.
            shutdownRequested_ = true;  // acted on once the answer is out
            return "ok";
        }
        if (verb == "devices") {
            std::string all = "ok";
            for (size_t i = 0; i < devices_.size(); ++i) all += (i ? "; " : " ") + Describe(i);
            return all;
        }
        std::string answer;
        // Targets run in order and only the last answer is returned. An exception on one device
        // stops the loop, and changes already made to earlier devices remain.
        for (size_t i : targets) answer = ExecuteOn(i, verb, rest);
        return answer;
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
}

std::string Simulator::ExecuteOn(size_t i, const std::string& verb, const std::string& rest) {
    SimDevice& device = *devices_[i];
    // get, set, signal, clear and cal use this split into first word and tail; fault parses the
    // whole rest.
    auto [first, tail] = SplitWord(rest);
    if (verb == "get") return "ok " + device.GetValue(first);
    if (verb == "set") {
        device.SetValue(first, tail);
        return "ok";
    }
    if (verb == "signal") {
        device.SetSignal(first, SignalShape::Parse(tail));
        return "ok";
    }
    if (verb == "fault") {
        device.Faults().Add(Fault::Parse(rest));
        return "ok";
    }
    if (verb == "faults") {
        std::string list = "ok";
        for (const auto& f : device.Faults().List())
            list += (list == "ok" ? " " : "; ") + f.Describe();
        return list;
    }
    if (verb == "clear") {
        std::optional<Fault::Kind> kind;
        // With no kind named, an empty optional is passed to Clear; the answer carries the count
        // that Clear returns.
        if (!first.empty() && !(kind = FaultKindFromName(first)))
            throw ConfigError("unknown fault kind " + first);
        return "ok " + std::to_string(device.Faults().Clear(kind));
    }
    // Drops this device's open TCP connections and reports how many went.
    if (verb == "close") return "ok " + std::to_string(i < tcp_.size() ? tcp_[i]->DropAll() : 0);
    if (verb == "cal") {
        auto mode = CalibrationModeFromName(first);
        if (!mode) throw ConfigError("unknown calibration mode " + first);
        device.SetCalibration(*mode);
        return "ok";
    }
    if (verb == "stream") return ExecuteStream(i, rest);
    if (verb == "usb") return ExecuteUsb(i, rest);
    if (verb == "stats")
        return "ok requests " + std::to_string(device.Requests().load()) + " connections " +
               std::to_string(i < tcp_.size() ? tcp_[i]->Connections() : 0);
    throw ConfigError("unknown command '" + verb + "' (try help)");
}

std::string Simulator::ExecuteStream(size_t i, const std::string& rest) {
    StreamEngine& engine = devices_[i]->Stream();
    auto [sub, tail] = SplitWord(rest);
    if (sub.empty() || sub == "status") return "ok " + engine.Status();
    if (sub == "fault") {
        engine.AddFault(StreamFault::Parse(tail));
        return "ok";
    }
    if (sub == "faults") {
        std::string list = "ok";
        for (const auto& f : engine.Faults()) list += (list == "ok" ? " " : "; ") + f.Describe();
        return list;
    }
    if (sub == "clear") return "ok " + std::to_string(engine.ClearFaults());
    if (sub == "out") {
        // Accepts exactly one digit below kStreamOuts, which becomes the slot index.
        if (tail.size() != 1 || tail[0] < '0' || tail[0] >= '0' + stream::kStreamOuts)
            throw ConfigError("stream out takes a slot 0-3");
        return "ok " + engine.Outs().Describe(tail[0] - '0');
    }
    throw ConfigError("unknown stream command '" + sub + "' (status, fault, faults, clear, out)");
}

std::string Simulator::ExecuteUsb(size_t i, const std::string& rest) {
    // An empty subcommand or "status" changes nothing and only reports the bus's description of
    // the device.
    if (!usb_) throw ConfigError("not served over USB (start with --usb)");
    auto [sub, tail] = SplitWord(rest);
    if (sub == "unplug")
        usb_->Unplug(i);
    else if (sub == "plug")
        usb_->Replug(i);
    else if (sub == "refuse-claims" || sub == "accept-claims")
        usb_->RefuseClaims(i, sub == "refuse-claims");
    else if (!sub.empty() && sub != "status")
        throw ConfigError("unknown usb command '" + sub +
                          "' (status, unplug, plug, refuse-claims, accept-claims)");
    return "ok " + usb_->Describe(i);
}

}  // namespace zrnsim
