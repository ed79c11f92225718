// Running a prepared intent against its device: the per-device request lock, connectivity,
// the old-firmware check, the curated connection with its time-out, and one recovery attempt.
#include <memory>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "constants/ModbusInterpreter.h"
#include "pipeline/IntentTarget.h"
#include "pipeline/ModbusOperation.h"
#include "pipeline/StandardBuffer.h"
#include "pipeline/TypeConverter.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/Connection.h"
#include "transports/PaddedPacketConnection.h"
#include "transports/UndecoratedPacketConnection.h"

namespace {

// A nonzero per-intent override wins, so 0 means no override; otherwise the configured time-out
// for this connection's type is used.
int ChooseTimeout(const UserIntent& intent, const Connection& connection) {
    int overrideMs = intent.GetSendReceiveTimeoutOverride();
    if (overrideMs != 0) return overrideMs;
    return static_cast<int>(LibraryConfigurations::GetInstanceReference().GetSendReceiveTimeout(
        static_cast<int>(connection.GetConnectionType())));
}

// The request lock of the device (when the intent has one), held from the start of a request
// to its end; on the way out it also records that the caller saw a communication error when
// the request failed on a lost link.
class RequestScope {
  public:
    // BeginRequest here and EndRequest in the destructor keep the device's request lock on every
    // exit path, including throws from preparation, the firmware check or recovery.
    RequestScope(UserIntent* intent, IntentTarget* device) : intent_(intent), device_(device) {
        if (device_) device_->BeginRequest();
    }
    // The flag is still set only when an exception escaped between the two SetAttemptInProgress
    // calls in ExecuteIntent. The mark is made before EndRequest, so it happens while the lock is
    // still held.
    ~RequestScope() {
        if (attemptInProgress_) MarkUserLevelCommError();
        if (device_) device_->EndRequest();
    }
    void SetAttemptInProgress(bool inProgress) { attemptInProgress_ = inProgress; }

  private:
    // Any throw, such as GetConnection failing with neither device nor connection, is swallowed so
    // the destructor never throws during unwinding.
    void MarkUserLevelCommError() noexcept {
        try {
            std::shared_ptr<Connection> connection = intent_->GetConnection();
            if (connection->IsDisconnected()) connection->SetUserLevelCommError(true);
        } catch (...) {
        }
    }

    UserIntent* intent_;
    IntentTarget* device_;
    bool attemptInProgress_ = false;
};

// Asks the register constants whether the intent's registers need newer firmware: 1307
// fails the request; any other trouble with the check is logged and ignored.
void CheckForOldFirmware(UserIntent* intent) {
    // Needs a target. ExecuteIntent calls this after preparation, so the addresses are those of
    // the condensed frames, in frame order.
    const DeviceFacts facts = intent->GetTarget()->GetDeviceFacts();
    std::vector<int> addresses;
    for (int f = 0; f < intent->GetNumIntentFrames(); ++f)
        addresses.push_back(intent->GetAddress(f));
    try {
        // Integer codes other than ZRNE_OLD_FIRMWARE are logged with the device handle and the
        // request goes on; exceptions of other types are not caught here.
        ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE)
            ->ThrowIfOldFirmware(facts.userHandle, facts.deviceType, facts.firmware, addresses);
    } catch (int code) {
        if (code == ZRNE_OLD_FIRMWARE) throw;
        ZrnLog(ZRN_WARNING, "Error checking for old firmware: " + std::to_string(code),
               facts.userHandle);
    }
}

}  // namespace

void ZRPipeline::InternalExecute(UserIntent* intent, Buffer& data, int* errorAddress) {
    std::shared_ptr<Connection> connection = intent->GetConnection();
    int timeoutMs = ChooseTimeout(*intent, *connection);
    DeviceFacts facts = connection->GetDeviceFacts();
    ModbusOperation* operation = intent->GetOperation();
    bool retry = intent->RetryOnTransactionIDMismatch();
    // CheckIn runs on both the normal and the throwing path, so a failed exchange never leaves the
    // connection checked out. The exception is rethrown unchanged for ExecuteIntent's recovery.
    auto run = [&](CuratedConnection& curated) {
        connection->CheckOut();
        try {
            operation->Execute(&curated, timeoutMs, retry, &data, errorAddress);
        } catch (...) {
            connection->CheckIn();
            throw;
        }
        connection->CheckIn();
    };
    // The curated wrapper is chosen per connection and lives only for this attempt.
    if (connection->NeedsPaddedZeros()) {
        PaddedPacketConnection curated(connection, facts);
        run(curated);
    } else {
        UndecoratedPacketConnection curated(connection, facts);
        run(curated);
    }
}

void ZRPipeline::ExecuteIntent(UserIntent* intent, int* errorAddress) {
    if (intent == nullptr) throw ZRNE_NULL_POINTER;
    if (intent->IsIgnoredIntent()) return;
    // Only a bound device, not a bare connection, gets the request lock and the pending
    // indication.
    IntentTarget* device = intent->HasDevice() ? intent->GetTarget() : nullptr;
    RequestScope scope(intent, device);

    if (!intent->HasDeviceOrConnection()) {
        ZrnLog(ZRN_ERROR, "ZRPipeline::ExecuteIntent - UserIntent did not have device");
        throw ZRNE_UNKNOWN_ERROR;
    }
    if (!intent->HasOperationLoaded()) {
        // An unprepared intent is prepared here for the target's maximum user bytes, whether the
        // target is a device or a bare connection.
        if (!intent->IsPreparable()) throw ZRNE_INTENT_NOT_READY;
        PrepareIntent(intent, intent->GetTarget()->GetDeviceFacts().userMaxNumBytes);
    }
    if (!intent->IsExecutable()) {
        ZrnLog(ZRN_ERROR, "ZRPipeline::ExecuteIntent - UserIntent should be executable but is not");
        throw ZRNE_UNKNOWN_ERROR;
    }
    if (intent->ShouldCheckForOldFirmware()) CheckForOldFirmware(intent);

    // The buffer is sized by the operation's expected response: 200 bytes use the stack array,
    // while 300 bytes go to the heap, which is freed on any exit.
    const int numBytes = intent->GetOperation()->GetNumExpectedResponseDataBytes();
    // Small responses (the common case) need no heap buffer.
    unsigned char local[256];
    std::unique_ptr<unsigned char[]> heap;
    unsigned char* bytes = local;
    if (numBytes > static_cast<int>(sizeof local)) {
        heap.reset(new unsigned char[numBytes]);
        bytes = heap.get();
    }
    StandardBuffer data(bytes, numBytes);
    // From here on, an escaping exception counts as a failed attempt in RequestScope.
    scope.SetAttemptInProgress(true);

    intent->ConditionalEnsureHasConnectivity();
    if (device && intent->ShouldIndicateOperationPending()) device->IndicateOperationPending();

    try {
        InternalExecute(intent, data, errorAddress);
    } catch (int code) {
        // Only integer codes reach Recover; exceptions of other types propagate unchanged.
        Recover(intent, data, errorAddress, code);
    }
    scope.SetAttemptInProgress(false);
    // Stores the number of bytes the exchange actually wrote (the buffer's offset), not the
    // expected count.
    intent->SetResponseDataBytes(bytes, data.GetInternalOffset());
}

// On a communication error, the connection is marked DISCONNECTED so
// ConditionalEnsureHasConnectivity reconnects. The buffer is then rewound and the request retried
// once: success marks the connection CONNECTED, and failure rethrows the second code. A
// transaction-ID mismatch with retry enabled gets one more attempt without reconnecting. Any other
// code is rethrown.
void ZRPipeline::Recover(UserIntent* intent, Buffer& data, int* errorAddress, int code) {
    const int handle = intent->GetHandleForLog();
    ZrnLogf(ZRN_ERROR, handle, "First operation attempt received exception: %d", code);
    if (TypeConverter::IsCommunicationError(code)) {
        intent->GetConnection()->SetState(ZRN_DeviceState::DISCONNECTED);
        intent->ConditionalEnsureHasConnectivity();
        data.Seek(0);
        try {
            InternalExecute(intent, data, errorAddress);
        } catch (int second) {
            ZrnLogf(ZRN_ERROR, handle,
                    "Operation recovery attempt received exception: %d, re-throwing", second);
            throw;
        }
        intent->GetConnection()->SetState(ZRN_DeviceState::CONNECTED);
        return;
    }
    if (code == ZRNE_TRANSACTION_ID_ERR && intent->RetryOnTransactionIDMismatch()) {
        data.Seek(0);
        InternalExecute(intent, data, errorAddress);
        return;
    }
    throw code;
}

int ZRN_ExecuteUserIntent(UserIntent* intent, int* errorAddress) {
    // Every integer code from preparation or execution becomes the return value instead of a
    // throw, and 0 means success.
    if (intent == nullptr || !intent->HasDeviceOrConnection()) return ZRNE_INTENT_NOT_READY;
    try {
        ZRPipeline::PrepareIntent(intent, intent->GetTarget()->GetDeviceFacts().userMaxNumBytes);
        ZRPipeline::ExecuteIntent(intent, errorAddress);
    } catch (int code) {
        return code;
    }
    return 0;
}
