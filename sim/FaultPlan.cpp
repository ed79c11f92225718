/*
 * Parses fault descriptions into Fault records and keeps a device's active faults behind one
 * mutex. Parse reads a kind word, then its required number or ADDRESS CODE pair, then modifier
 * words. Describe writes a fault back in the same word form. Decide folds every applicable fault
 * other than device errors into one FaultDecision and consumes one use of each. DeviceErrorFor
 * consumes only the first device error whose address lies in the range. Faults whose count reaches
 * zero are pruned.
 */
#include "FaultPlan.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "ConfigError.h"

namespace zrnsim {

namespace {

struct KindRow {
    Fault::Kind kind;
    const char* name;
    bool takesValue;
};

// takesValue marks kinds whose second word is a required number. device-error takes two numbers
// and is handled separately in Parse.
constexpr KindRow kKinds[] = {{Fault::Kind::kDrop, "drop", false},
                              {Fault::Kind::kSilent, "silent", false},
                              {Fault::Kind::kDelay, "delay", true},
                              {Fault::Kind::kForeignTid, "foreign-tid", false},
                              {Fault::Kind::kShort, "short", true},
                              {Fault::Kind::kLong, "long", true},
                              {Fault::Kind::kDeviceError, "device-error", true},
                              {Fault::Kind::kStale, "stale", true}};

const KindRow& Row(Fault::Kind kind) {
    for (const auto& row : kKinds)
        if (row.kind == kind) return row;
    // Every Kind has a row, so this fallback is reached only by a value outside the enum.
    return kKinds[0];
}

int ParseInt(const std::string& text, const std::string& context) {
    char* end = nullptr;
    // Base 0 accepts hex and octal forms, so "0x10" reads as 16 and "010" as 8. Empty text,
    // trailing characters, negatives and values above INT32_MAX are rejected.
    long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value < 0 || value > 0x7FFFFFFF)
        throw ConfigError("fault '" + context + "': '" + text + "' is not a count");
    return static_cast<int>(value);
}

// Trailing words common to every fault: a count and the transports.
void ParseModifier(Fault& fault, const std::string& word, const std::string& text) {
    if (word == "once") {
        fault.remaining = 1;
    } else if (word == "always") {
        fault.remaining = -1;
    } else if (word.rfind("times=", 0) == 0) {
        // times=0 adds a fault that never applies; the next Decide prunes it.
        fault.remaining = ParseInt(word.substr(6), text);
    } else if (word == "tcp" || word == "udp" || word == "usb") {
        // A transport word replaces the whole mask rather than adding to it, so in "short 2 tcp
        // udp" only udp remains.
        fault.transports = static_cast<int>(word == "tcp"   ? Transport::kTcp
                                            : word == "udp" ? Transport::kUdp
                                                            : Transport::kUsb);
    } else if (word == "extra" && fault.kind == Fault::Kind::kForeignTid) {
        fault.extra = true;
    } else if (word.rfind("exception=", 0) == 0 && fault.kind == Fault::Kind::kDeviceError) {
        fault.exception = ParseInt(word.substr(10), text);
        if (fault.exception < 1 || fault.exception > 15)
            throw ConfigError("fault '" + text + "': exception must be 1 to 15");
    } else {
        throw ConfigError("fault '" + text + "': unexpected '" + word + "'");
    }
}

}  // namespace

std::optional<Fault::Kind> FaultKindFromName(const std::string& name) {
    for (const auto& row : kKinds)
        if (name == row.name) return row.kind;
    return std::nullopt;
}

Fault Fault::Parse(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    // Words are split on any whitespace, so extra spaces are harmless.
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) throw ConfigError("empty fault");
    auto kind = FaultKindFromName(words[0]);
    if (!kind) throw ConfigError("fault '" + text + "': unknown kind '" + words[0] + "'");
    Fault fault;
    fault.kind = *kind;
    // Device errors and connection faults last until cleared; answer distortions default to once.
    bool untilCleared =
        *kind == Kind::kDeviceError || *kind == Kind::kSilent || *kind == Kind::kDelay;
    // This is only the default; a later once, always or times= word overrides it.
    fault.remaining = untilCleared ? -1 : 1;
    size_t next = 1;
    if (*kind == Kind::kDeviceError) {
        if (words.size() < 3) throw ConfigError("fault '" + text + "': needs ADDRESS CODE");
        fault.address = ParseInt(words[1], text);
        fault.value = ParseInt(words[2], text);
        // ParseInt already rejects negatives, so only the 16-bit upper bound needs checking.
        if (fault.address > 65535 || fault.value > 65535)
            throw ConfigError("fault '" + text + "': address and code are 16-bit");
        next = 3;
    } else if (Row(*kind).takesValue) {
        if (words.size() < 2) throw ConfigError("fault '" + text + "': needs a number");
        fault.value = ParseInt(words[1], text);
        next = 2;
    }
    for (; next < words.size(); ++next) ParseModifier(fault, words[next], text);
    return fault;
}

std::string Fault::Describe() const {
    std::ostringstream out;
    out << Row(kind).name;
    if (kind == Kind::kDeviceError)
        out << ' ' << address << ' ' << value << " exception=" << exception;
    else if (Row(kind).takesValue)
        out << ' ' << value;
    if (extra) out << " extra";
    if (remaining < 0)
        out << " always";
    else
        out << " times=" << remaining;
    // Only a single-transport mask prints a word. The default all-transport mask prints none,
    // which Parse reads back as all three.
    if (transports == static_cast<int>(Transport::kTcp)) out << " tcp";
    if (transports == static_cast<int>(Transport::kUdp)) out << " udp";
    if (transports == static_cast<int>(Transport::kUsb)) out << " usb";
    return out.str();
}

void FaultPlan::Add(const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
}

int FaultPlan::Clear(const std::optional<Fault::Kind>& kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t before = faults_.size();
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                                 [&](const Fault& f) { return !kind || f.kind == *kind; }),
                  faults_.end());
    return static_cast<int>(before - faults_.size());
}

std::vector<Fault> FaultPlan::List() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

FaultDecision FaultPlan::Decide(Transport via) {
    std::lock_guard<std::mutex> lock(mutex_);
    FaultDecision decision;
    for (auto& f : faults_) {
        // Applies also skips exhausted faults, and faults whose transport mask excludes this
        // request's transport.
        if (f.kind == Fault::Kind::kDeviceError || !Applies(f, via)) continue;
        switch (f.kind) {
            case Fault::Kind::kDrop:
                decision.drop = true;
                break;
            case Fault::Kind::kSilent:
                decision.silent = true;
                break;
            case Fault::Kind::kDelay:
                // Delays, short and long add up across faults: "delay 100" plus "delay 50" gives
                // 150 ms.
                decision.delayMs += f.value;
                break;
            case Fault::Kind::kForeignTid:
                // foreignTid and staleLongerBy take the setting of the last applicable fault.
                decision.foreignTid = f.extra;
                break;
            case Fault::Kind::kShort:
                decision.shortBy += f.value;
                break;
            case Fault::Kind::kLong:
                decision.longBy += f.value;
                break;
            case Fault::Kind::kStale:
                // "stale 0" still gives 1, because only a positive value makes Handle send a stale
                // answer.
                decision.staleLongerBy = std::max(1, f.value);
                break;
            case Fault::Kind::kDeviceError:
                break;
        }
        // Each applicable fault loses one use per request, even one whose setting a later fault
        // overrode.
        Consume(f);
    }
    Prune();
    return decision;
}

std::optional<Fault> FaultPlan::DeviceErrorFor(int address, int count, Transport via) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& f : faults_) {
        if (f.kind != Fault::Kind::kDeviceError || !Applies(f, via)) continue;
        // The range runs from address to address+count-1. A count of 0 is treated as 1, so the
        // start address still matches.
        if (f.address < address || f.address >= address + std::max(count, 1)) continue;
        // The copy is taken before Consume and Prune, because Prune may erase f; the returned
        // fault shows the count from before this use.
        Fault hit = f;
        Consume(f);
        Prune();
        return hit;
    }
    return std::nullopt;
}

void FaultPlan::Prune() {
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                                 [](const Fault& f) { return f.remaining == 0; }),
                  faults_.end());
}

}  // namespace zrnsim
