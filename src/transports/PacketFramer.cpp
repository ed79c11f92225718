/*
 * Each read first drains the bytes held from earlier reads through TakeHeld, then asks the source
 * only for what the current request still lacks; the held bytes always sit at the start of the
 * inbox.
 */
#include "transports/PacketFramer.h"

#include <algorithm>
#include <cstring>

int PacketFramer::TakeHeld(unsigned char* out, int count, int copyLimit) {
    const int taken = std::min(held_, count);
    // Bytes taken beyond copyLimit are dropped: with 10 held, count 8 and copyLimit 5, five are
    // copied, three are lost and two are moved to the front.
    const int copied = std::max(0, std::min(taken, copyLimit));
    if (copied > 0) std::memcpy(out, inbox_, static_cast<size_t>(copied));
    held_ -= taken;
    if (held_ > 0) std::memmove(inbox_, inbox_ + taken, static_cast<size_t>(held_));
    return taken;
}

PacketFramer::Packet PacketFramer::ReadPacket(ByteSource& source, unsigned char* out, int capacity,
                                              int longest, Deadline deadline) {
    int last = 1;
    while (held_ < kHeaderBytes) {
        last = source.ReadSome(inbox_ + held_, kInboxBytes - held_, deadline);
        if (last <= 0) {
            const int arrived = TakeHeld(out, held_, capacity);
            return Packet{arrived, -1, last, true};
        }
        held_ += last;
    }
    // The length field counts what follows the header, so field bytes 0 and 6 give a 12-byte
    // packet.
    const int length = kHeaderBytes + ((inbox_[4] << 8) | inbox_[5]);
    if (length < kHeaderBytes + 2 || length > longest) {
        const int arrived = TakeHeld(out, held_, capacity);
        return Packet{arrived, arrived, last, false};
    }
    int arrived = TakeHeld(out, length, capacity);
    // The rest comes straight from the source, never beyond this packet: into the caller's
    // buffer while it has room, then into the (now empty) inbox to be dropped.
    while (arrived < length) {
        unsigned char* into;
        int room;
        if (arrived < capacity) {
            into = out + arrived;
            room = std::min(length, capacity) - arrived;
        } else {
            // This is reached only after every held byte was taken, so the inbox is free scratch
            // space for the discarded tail.
            into = inbox_;
            room = std::min(length - arrived, kInboxBytes);
        }
        last = source.ReadSome(into, room, deadline);
        if (last <= 0) break;
        arrived += last;
    }
    return Packet{arrived, length, last, true};
}

int PacketFramer::ReadRaw(ByteSource& source, unsigned char* out, int count, Deadline deadline,
                          int* stopped) {
    // Held bytes are never dropped here, because copyLimit equals count.
    int got = TakeHeld(out, count, count);
    int last = 1;
    while (got < count) {
        last = source.ReadSome(out + got, count - got, deadline);
        if (last <= 0) break;
        got += last;
    }
    *stopped = last;
    return got;
}
