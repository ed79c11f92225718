#pragma once
// Search step: process coordination. Started by the first search when "ZRN_RPC_ENABLE" is
// set, and asked when a USB device turns out to be held by another process (the RPC agent
// provides it; until then nothing starts and nobody is asked).
#include <functional>

#include "base/DeviceCodes.h"

class RequestResults;

class CoordinationAgentStarter {
  public:
    enum class BusyUsbOutcome {
        kNotObtainable,  // nobody named the holder (coordination off, no answer): 1230
        kClaimed,        // a holder keeps it; the claim naming it is in the results
        kOpenedAgain,    // its holder released it and it was opened again (see `openAgain`)
    };

    virtual ~CoordinationAgentStarter() = default;
    virtual void StartIfEnabled() {}

    // The USB device at this identifier (1-based position among those of its type) is held
    // by another process: asks the other instances for it. When its holder releases it,
    // `openAgain` opens it once more and returns true if it was busy still; the outcome of
    // that open is then the caller's to check (kOpenedAgain), unless it was busy again
    // (kClaimed, recorded).
    virtual BusyUsbOutcome AskForBusyUsbDevice(int identifier, ZRN_DeviceType type,
                                               RequestResults& results,
                                               const std::function<bool()>& openAgain) {
        (void)identifier, (void)type, (void)results, (void)openAgain;
        return BusyUsbOutcome::kNotObtainable;
    }
};
