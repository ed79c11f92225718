#include "services/LogPacketInterpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "CorvaneM.h"
#include "base/ValueWidths.h"
#include "lifecycle/ProcessLifetime.h"

namespace {

constexpr std::size_t kHeaderBytes = 8;  // MBAP header and function code
constexpr uint8_t kFeedbackFunction = 76;
constexpr const char* kSilentRegister = "STREAM_DATA_CR";
// Transactions whose response never came stay queued; past this many the stale ones are
// dropped rather than letting the map grow without bound.
constexpr std::size_t kMaxPendingTransactions = 4096;

std::mutex& LookupMutex() {
    static auto* m = zrn::KeptForProcess(new std::mutex);
    return *m;
}
std::shared_ptr<const Logger::RegisterLookup>& LookupHolder() {
    static auto* p = zrn::KeptForProcess(new std::shared_ptr<const Logger::RegisterLookup>);
    return *p;
}

std::shared_ptr<const Logger::RegisterLookup> CurrentLookup() {
    std::lock_guard<std::mutex> lock(LookupMutex());
    return LookupHolder();
}

// False when the address cannot be explained: no lookup installed, no register covers it
// (1250), or the lookup failed otherwise; a log entry never fails its caller.
bool Lookup(const Logger::RegisterLookup* lookup, int address, Logger::RegisterInfo& info) {
    if (!lookup || !*lookup) return false;
    try {
        info = (*lookup)(address);
        return true;
    } catch (...) {
        return false;
    }
}

void AppendHex(std::string& out, const uint8_t* bytes, std::size_t count) {
    char buf[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
        out += buf;
    }
}

uint64_t BigEndian(const uint8_t* p, std::size_t width) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

std::string FormatValue(int type, uint64_t raw) {
    switch (type) {
        case ZRN_INT32:
            return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(raw)));
        case ZRN_FLOAT32: {
            uint32_t bits = static_cast<uint32_t>(raw);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            std::ostringstream s;
            s << f;
            return s.str();
        }
        default:
            return std::to_string(raw);
    }
}

// Width in bytes of one value of a numeric type; 0 for the others.
std::size_t NumericWidth(int type) {
    return zrn::IsNumericType(type) ? static_cast<std::size_t>(zrn::ValueWidth(type)) : 0;
}

}  // namespace

void LogPacketInterpreter::SetRegisterLookup(Logger::RegisterLookup lookup) {
    auto holder = std::make_shared<const Logger::RegisterLookup>(std::move(lookup));
    std::lock_guard<std::mutex> lock(LookupMutex());
    LookupHolder() = std::move(holder);
}

std::string LogPacketInterpreter::InterpretByteValue(int type, const uint8_t* data,
                                                     std::size_t count) {
    std::string out;
    if (std::size_t width = NumericWidth(type)) {
        if (count % width != 0) return "uninterpretable data)\n";
        for (std::size_t i = 0; i < count; i += width) {
            if (i) out += ", ";
            out += FormatValue(type, BigEndian(data + i, width));
        }
    } else if (type == ZRN_STRING) {
        // Device strings are padded with zero bytes.
        const char* text = reinterpret_cast<const char*>(data);
        out.assign(text, strnlen(text, count));
    } else if (type == ZRN_BYTE) {
        out = "ZRN_BYTE type";
    } else {
        out = "unrecognized data type";
    }
    return out + ")\n";
}

LogPacketInterpreter::Key LogPacketInterpreter::KeyOf(const Packet& p) {
    return {p.handle, static_cast<int>(BigEndian(p.bytes, 2))};
}

std::string LogPacketInterpreter::Describe(const Packet& p) {
    std::string out;
    if (p.prefix && *p.prefix) {
        out += p.prefix;
        out += " - ";
    }
    char count[16];
    std::snprintf(count, sizeof count, "% 3d", static_cast<int>(p.length));
    out += count;
    out += " byte ";
    out += p.direction == 1 ? "send" : "recv";
    if (!p.interpret) {
        out += " 0x";
        AppendHex(out, p.bytes, p.length);
        return out;
    }
    out += "\t0x";
    AppendHex(out, p.bytes, std::min(p.length, kHeaderBytes));
    if (p.length < kHeaderBytes || BigEndian(p.bytes + 4, 2) <= 2) return out;
    out += "\n";
    std::string indent = p.level == ZRN_STREAM_PACKET ? Logger::STREAM_PACKET_WHITESPACE : "";
    indent += Logger::NEW_FRAME_WHITESPACE;
    if (p.direction == 1 && p.bytes[7] == kFeedbackFunction) {
        DescribeCommandFrames(p, indent, out);
    } else {
        DescribeResponse(p, indent, out);
    }
    return out;
}

void LogPacketInterpreter::DescribeCommandFrames(const Packet& p, const std::string& indent,
                                                 std::string& out) {
    const bool explain = p.level > ZRN_INFO;
    auto lookup = explain ? CurrentLookup() : nullptr;
    Queue reads;
    bool stopped = false;
    std::size_t pos = kHeaderBytes;
    while (p.length - pos > 3) {
        const uint8_t* f = p.bytes + pos;
        const bool write = f[0] == 1;
        const std::size_t frameLength = write ? 4 + 2 * std::size_t{f[3]} : 4;
        const std::size_t shown = std::min(frameLength, p.length - pos);
        out += indent;
        AppendHex(out, f, shown);
        // A frame cut short by the end of the packet cannot be explained; neither can any
        // frame after an unknown address (the bytes are still shown).
        if (explain && !stopped) stopped = shown < frameLength;
        if (explain && !stopped) {
            Logger::RegisterInfo info;
            const int byteCount = 2 * f[3];
            if (!Lookup(lookup.get(), static_cast<int>(BigEndian(f + 1, 2)), info)) {
                stopped = true;
                if (!reads.empty()) reads.push_back({std::string(), 0, -1});
            } else if (write) {
                out += "\n" + indent + " (" + info.name +
                       " - wrote: " + InterpretByteValue(info.type, f + 4, byteCount);
            } else {
                reads.push_back({info.name, info.type, byteCount});
                out += "\n" + indent + " (" + info.name + " - Reading " +
                       std::to_string(byteCount) + " bytes)\n";
            }
        }
        pos += shown;
        if (p.length - pos > 3) out += "\n";
    }
    if (!explain) return;
    // A new command replaces whatever an unanswered earlier one with the same ID left.
    std::lock_guard<std::mutex> lock(mutex_);
    if (reads.empty()) {
        pending_.erase(KeyOf(p));
        return;
    }
    if (pending_.size() >= kMaxPendingTransactions) pending_.clear();
    pending_[KeyOf(p)] = std::move(reads);
}

void LogPacketInterpreter::DescribeResponse(const Packet& p, const std::string& indent,
                                            std::string& out) {
    out += indent;
    AppendHex(out, p.bytes + kHeaderBytes, p.length - kHeaderBytes);
    if (p.level <= ZRN_INFO || p.direction != 0) return;
    Queue frames;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(KeyOf(p));
        if (it == pending_.end()) return;
        frames = std::move(it->second);
        pending_.erase(it);
    }
    // Only a Feedback answer carries the read data; an error answer ends the transaction.
    if (p.bytes[7] != kFeedbackFunction) return;
    std::size_t pos = kHeaderBytes;
    for (const FrameData& frame : frames) {
        if (frame.byteCount < 0) break;
        const std::size_t count = static_cast<std::size_t>(frame.byteCount);
        if (count > p.length - pos) break;  // a short response: nothing left to explain
        if (frame.name != kSilentRegister) {
            out += "\n" + indent + " (" + frame.name +
                   " - returned: " + InterpretByteValue(frame.type, p.bytes + pos, count);
        }
        // The silent register's data still occupies its place in the response.
        pos += count;
    }
}

std::size_t LogPacketInterpreter::PendingCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}
