/*
 * Turns one Modbus TCP request into the packets a simulated device sends back. Handle first asks
 * the fault plan what this request suffers. Answer then validates the length field, counts the
 * request, takes the device lock and dispatches on the function code to the feedback (76),
 * read-holding (3) or write-multiple (16) handler. The handlers check every access through
 * CheckRead or CheckWrite before touching registers. Failures go through Error, which records an
 * error slot and builds an exception packet.
 */
#include "ModbusResponder.h"

#include <mutex>

#include "Bytes.h"
#include "DeviceErrors.h"

namespace zrnsim {

namespace {

constexpr uint8_t kFeedback = 76;
constexpr uint8_t kReadHolding = 3;
constexpr uint8_t kWriteMultiple = 16;
constexpr size_t kHeaderBytes = 8;  // MBAP header and function code

}  // namespace

Reply ModbusResponder::Handle(const uint8_t* request, size_t size, Transport via) {
    Reply reply;
    FaultDecision fault = device_.Faults().Decide(via);
    if (fault.silent) reply.action = Reply::Action::kSilent;
    // Drop is applied after silent, so drop wins when both are set.
    if (fault.drop) reply.action = Reply::Action::kDrop;
    if (reply.action != Reply::Action::kAnswer) return reply;
    reply.delayMs = fault.delayMs;
    std::vector<uint8_t> answer = Answer(request, size, via);
    // Only a packet that is not Modbus TCP yields an empty answer, and it is treated like silence.
    if (answer.empty()) {
        reply.action = Reply::Action::kSilent;
        return reply;
    }
    if (fault.staleLongerBy > 0) {
        // The late answer to an earlier request: another transaction ID and another length.
        std::vector<uint8_t> stale = answer;
        stale.resize(stale.size() + static_cast<size_t>(fault.staleLongerBy), 0);
        // For example, ID 0x0005 becomes 0x4005. An 11-byte answer made 6 bytes longer is 17
        // bytes, with a length field of 11.
        PutU16(stale.data(), static_cast<uint16_t>(GetU16(answer.data()) ^ 0x4000));
        PutU16(stale.data() + 4, static_cast<uint16_t>(stale.size() - 6));
        reply.packets.push_back(stale);
    }
    if (fault.foreignTid) {
        std::vector<uint8_t> foreign = answer;
        PutU16(foreign.data(), static_cast<uint16_t>(GetU16(answer.data()) ^ 0x8000));
        reply.packets.push_back(foreign);
        // A false foreignTid means the foreign-ID copy replaces the real answer. True sends both,
        // foreign first.
        if (!*fault.foreignTid) answer.clear();  // the stale answer stands alone
    }
    if (!answer.empty()) reply.packets.push_back(answer);
    // The list is never empty here: either the foreign copy or the answer was pushed.
    std::vector<uint8_t>& last = reply.packets.back();
    // Short and long affect only the last packet. An 11-byte answer cut by 2 leaves 9 bytes;
    // cutting by 11 or more empties it.
    last.resize(last.size() > static_cast<size_t>(fault.shortBy) ? last.size() - fault.shortBy : 0);
    last.insert(last.end(), static_cast<size_t>(fault.longBy), 0xEE);
    return reply;
}

std::vector<uint8_t> ModbusResponder::Answer(const uint8_t* request, size_t size, Transport via) {
    // Not a Modbus TCP packet at all (a stray datagram): a device ignores it.
    if (size < kHeaderBytes || GetU16(request + 4) + 6u != size) return {};
    // Counted before the lock and the limit check, so oversized and failing requests count too.
    device_.Requests()++;
    std::lock_guard<std::mutex> lock(device_.Mutex());
    if (size > static_cast<size_t>(device_.PacketLimitVia(via)))
        return Error(request, {kExcIllegalValue, kErrPacketTooLarge, 0});
    switch (request[7]) {
        case kFeedback:
            return Feedback(request, size, via);
        case kReadHolding:
            return ReadHolding(request, size, via);
        case kWriteMultiple:
            return WriteMultiple(request, size, via);
        default:
            return Error(request, {kExcIllegalFunction, kErrIllegalFunction, 0});
    }
}

std::vector<uint8_t> ModbusResponder::Header(const uint8_t* request, size_t dataBytes) {
    std::vector<uint8_t> out(request, request + kHeaderBytes);
    // The +2 covers the unit ID and function code, which sit inside the 8 copied header bytes.
    PutU16(out.data() + 4, static_cast<uint16_t>(dataBytes + 2));  // unit, function, data
    out.reserve(kHeaderBytes + dataBytes);
    return out;
}

std::vector<uint8_t> ModbusResponder::Error(const uint8_t* request, const FrameError& error) {
    int slot = device_.RecordError(error, GetU16(request));
    std::vector<uint8_t> out = Header(request, 1);
    // Setting the function code's high bit marks an exception response.
    out[7] = static_cast<uint8_t>(request[7] | 0x80);
    // The high nibble holds the error slot and the low nibble the exception code: slot 2 with
    // exception 3 gives 0x23.
    out.push_back(static_cast<uint8_t>((slot << 4) | (error.exception & 0x0F)));
    return out;
}

std::vector<uint8_t> ModbusResponder::Feedback(const uint8_t* request, size_t size, Transport via) {
    std::vector<Frame> frames;
    size_t responseBytes = kHeaderBytes;
    for (size_t at = kHeaderBytes; at < size;) {
        // Each frame is a type byte (0 read, 1 write), a 16-bit address and an 8-bit count; writes
        // are followed by 2×count data bytes.
        if (at + 4 > size || request[at] > 1)
            return Error(request, {kExcIllegalValue, kErrMalformed, static_cast<int>(at)});
        Frame f{request[at] == 1, GetU16(request + at + 1), request[at + 3], request + at + 4};
        at += 4 + (f.write ? 2 * f.count : 0);
        if (at > size) return Error(request, {kExcIllegalValue, kErrMalformed, f.address});
        // The response size is summed before anything runs: two 10-register reads need 8 + 40 = 48
        // bytes.
        if (!f.write) responseBytes += 2 * f.count;
        frames.push_back(f);
    }
    if (responseBytes > static_cast<size_t>(device_.PacketLimitVia(via)))
        return Error(request, {kExcIllegalValue, kErrPacketTooLarge, 0});
    // Every frame is checked before any is executed: a failed packet changes nothing.
    for (const Frame& f : frames) {
        auto error = f.write ? device_.CheckWrite(f.address, f.count, via, f.data)
                             : device_.CheckRead(f.address, f.count, via);
        if (error) return Error(request, *error);
    }
    // The response has no byte-count byte. Read data follows in frame order, and writes add
    // nothing.
    std::vector<uint8_t> out = Header(request, responseBytes - kHeaderBytes);
    for (const Frame& f : frames) {
        if (f.write) {
            device_.Write(f.address, f.count, f.data);
            continue;
        }
        size_t at = out.size();
        out.resize(at + 2 * f.count);
        device_.Read(f.address, f.count, out.data() + at);
    }
    return out;
}

std::vector<uint8_t> ModbusResponder::ReadHolding(const uint8_t* request, size_t size,
                                                  Transport via) {
    // A read request is exactly the 8-byte header plus the 16-bit address and count.
    if (size != 12) return Error(request, {kExcIllegalValue, kErrMalformed, 0});
    int address = GetU16(request + 8), count = GetU16(request + 10);
    if (count == 0) return Error(request, {kExcIllegalValue, kErrMalformed, address});
    // The 9 covers the header and byte-count byte. 250 registers need 509 bytes, which exceeds the
    // 500-byte WiFi default.
    if (9u + 2u * count > static_cast<size_t>(device_.PacketLimitVia(via)))
        return Error(request, {kExcIllegalValue, kErrPacketTooLarge, address});
    if (auto error = device_.CheckRead(address, count, via)) return Error(request, *error);
    std::vector<uint8_t> out = Header(request, 1 + 2 * count);
    out.push_back(static_cast<uint8_t>(2 * count));  // byte count, modulo 256 for long reads
    out.resize(out.size() + 2 * count);
    device_.Read(address, count, out.data() + 9);
    return out;
}

std::vector<uint8_t> ModbusResponder::WriteMultiple(const uint8_t* request, size_t size,
                                                    Transport via) {
    // The smallest write request is the header, address, count, byte-count byte and one register's
    // first byte.
    if (size < 13) return Error(request, {kExcIllegalValue, kErrMalformed, 0});
    int address = GetU16(request + 8), count = GetU16(request + 10);
    // The byte-count field is not checked: senders write (count mod 128) × 2 there, so the
    // packet length is what tells how much data follows.
    if (count == 0 || size != 13u + 2u * count)
        return Error(request, {kExcIllegalValue, kErrMalformed, address});
    // Register data starts at offset 13, right after the byte-count byte.
    if (auto error = device_.CheckWrite(address, count, via, request + 13))
        return Error(request, *error);
    device_.Write(address, count, request + 13);
    std::vector<uint8_t> out = Header(request, 4);
    out.insert(out.end(), request + 8, request + 12);  // echo address and count
    return out;
}

}  // namespace zrnsim
