// Misbehaviour a device is told to show: each fault applies to a number of requests (or to all)
// arriving over the chosen transports, and is consumed request by request.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zrnsim {

enum class Transport { kTcp = 1, kUdp = 2, kUsb = 4 };

struct Fault {
    enum class Kind {
        kDrop,         // close the TCP connection instead of answering (UDP: no answer)
        kSilent,       // read the request, never answer
        kDelay,        // answer after `value` milliseconds
        kForeignTid,   // answer with another transaction ID; `extra`: then answer properly too
        kShort,        // cut `value` bytes off the end of the answer
        kLong,         // append `value` bytes (0xEE) to the answer
        kDeviceError,  // a frame touching `address` fails with device error `value`
        kStale,        // first a stale answer (another transaction ID) `value` bytes longer
    };
    Kind kind = Kind::kDelay;
    int remaining = -1;  // requests still affected; -1 = every request
    int value = 0;
    int address = -1;
    int exception = 3;  // Modbus exception code of kDeviceError
    bool extra = false;
    int transports = static_cast<int>(Transport::kTcp) | static_cast<int>(Transport::kUdp) |
                     static_cast<int>(Transport::kUsb);

    // "delay 200 always", "drop once", "foreign-tid 3 extra", "stale 6", "device-error 1000 2381
    // exception=3", "short 2 udp", "silent once usb". Throws ConfigError.
    static Fault Parse(const std::string& text);
    std::string Describe() const;
};

// What the faults make of one request, decided when it arrives.
struct FaultDecision {
    bool drop = false;
    bool silent = false;
    int delayMs = 0;
    std::optional<bool> foreignTid;  // set: answer with a foreign ID; true: also the real one
    int shortBy = 0;
    int longBy = 0;
    int staleLongerBy = 0;  // > 0: a stale answer this much longer goes ahead of the real one
};

class FaultPlan {
  public:
    void Add(const Fault& fault);
    // Removes faults of a kind (all when kind is empty); returns how many were removed.
    int Clear(const std::optional<Fault::Kind>& kind);
    std::vector<Fault> List() const;

    // Consumes the request-level faults (everything but device errors) for one request.
    FaultDecision Decide(Transport via);
    // The device error injected for a register range, consuming one use, if any.
    std::optional<Fault> DeviceErrorFor(int address, int count, Transport via);

  private:
    static bool Applies(const Fault& f, Transport via) {
        return f.remaining != 0 && (f.transports & static_cast<int>(via)) != 0;
    }
    void Consume(Fault& f) {
        if (f.remaining > 0) --f.remaining;
    }
    void Prune();

    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
};

std::optional<Fault::Kind> FaultKindFromName(const std::string& name);

}  // namespace zrnsim
