#pragma once
// What an intent runs on: an open device of the registry, or a bare connection that is being
// initialised before it is registered. The pipeline knows the device only through this
// narrow interface; the registry's open-device object and a bare-connection adapter
// implement it (the device slot and the connection slot of UserIntent).
#include <memory>

#include "pipeline/ModbusOperation.h"
#include "transports/DeviceFacts.h"

class Connection;
class UserIntent;

class IntentTarget {
  public:
    virtual ~IntentTarget() = default;

    // The facts in force now (attributes can change when the device reconnects).
    virtual DeviceFacts GetDeviceFacts() const = 0;
    // Whether the device takes Feedback packets; 1267 for an unrecognised device type.
    virtual bool SupportsFeedback() const = 0;
    // The current connection; 1273 when there is none.
    virtual std::shared_ptr<Connection> GetConnection() const = 0;
    // Restores a lost connection or throws (1239, 1240); a bare connection does nothing.
    virtual void EnsureHasConnectivity() = 0;
    // The device's request lock, held by the pipeline for a whole request: BeginRequest takes
    // it, EndRequest clears the pending flag and releases it. A bare connection has none.
    virtual void BeginRequest() {}
    virtual void EndRequest() {}
    // Marks an operation pending, for whoever waits until the device is idle (the hand-over
    // to another process); cleared by EndRequest.
    virtual void IndicateOperationPending() {}
    // A device that answers in software (the demo device, type -4) builds the operation that
    // serves the whole intent; others return null.
    virtual std::unique_ptr<ModbusOperation> CreateSoftwareOperation(const UserIntent&) {
        return nullptr;
    }
};
