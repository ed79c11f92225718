// Misbehaviour of a device's stream, on demand: `KIND [ARG] [once|always|times=N]`.
//   stall [MS]       stop sending packets for MS milliseconds (no MS: until cleared); the scan
//                    clock runs on, so the device buffer fills and may overflow
//   drop             close the stream connection now
//   overflow N       lose the next N scans as a buffer overflow does (auto-recovery follows)
//   corrupt FIELD    spoil a header field of the next packet: tid (+1), protocol (1),
//                    length (+2), function (77) or type (16 and 17 swapped)
//   repeat           send the previous packet again before the next one (a stale packet)
//   status CODE      the next packet (or polled frame) carries this status; a code other than
//                    0, 2940 and 2941 ends the stream after it, as a device error does
//   garbage N        send N bytes that are no packet before the next packet
//   split MS         send the first half of the next packet, pause MS milliseconds, then the
//                    rest (a packet that arrives in pieces, the pause longer than a time-out)
// corrupt, repeat, status, garbage and split apply once unless a count is given.
#pragma once

#include <string>

namespace zrnsim {

struct StreamFault {
    enum class Kind { kStall, kDrop, kOverflow, kCorrupt, kRepeat, kStatus, kGarbage, kSplit };
    enum class Field { kNone, kTid, kProtocol, kLength, kFunction, kType };
    Kind kind = Kind::kStall;
    Field field = Field::kNone;
    int value = 0;  // stall or split milliseconds (stall 0: until cleared), scans, status or bytes
    int remaining = 1;    // packets still affected; -1: every packet
    bool active = false;  // a stall in force

    static StreamFault Parse(const std::string& text);  // throws ConfigError
    std::string Describe() const;
};

}  // namespace zrnsim
