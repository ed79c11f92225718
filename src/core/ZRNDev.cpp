/*
 * Implements one open device. The connection pointer has its own mutex and is swapped by
 * Reconnect, which takes reconnectMutex_ first and connectionMutex_ second. CheckOut/CheckIn form
 * the request lock and record the owning thread in requestOwner_. A reconnect callback that
 * becomes due on that thread is parked in deferredCallback_ and run by EndRequest once the lock is
 * released. Stream members take a StreamLock argument, so callers must already hold streamMutex_.
 */
#include "core/ZRNDev.h"

#include <thread>
#include <utility>

#include "CorvaneM.h"
#include "conversion/CalibrationStrategy.h"
#include "core/DeviceFactory.h"
#include "pipeline/DemoModbusOperation.h"
#include "platform/PlatformFactory.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "stream/StreamNanny.h"
#include "stream/StreamOut.h"
#include "transports/Connection.h"

namespace {
// Read once at construction; SetStreamPort replaces it later. The configuration reports failure by
// throwing an int.
int ConfiguredStreamPort() {
    try {
        return static_cast<int>(LibraryConfigurations::GetInstance()->GetInt(ZRN_STREAM_PORT));
    } catch (int) {
        return 0;  // the configuration is gone only during teardown
    }
}
}  // namespace

ZRNDev::ZRNDev(std::shared_ptr<Connection> connection, int userHandle, const OpenAdapter& adapter)
    : connection_(std::move(connection)),
      userHandle_(userHandle),
      openAdapter_(adapter),
      streamPort_(ConfiguredStreamPort()) {}

// Holding the stream lock keeps any holder of the stream lock from using the nanny, calibrator or
// stream-outs while they are released here.
ZRNDev::~ZRNDev() {
    std::lock_guard<std::timed_mutex> lock(streamMutex_);
    calibrator_.reset();
    streamNanny_.reset();
    for (auto& streamOut : streamOuts_)
        if (streamOut) streamOut->Stop();
}

void ZRNDev::RegisterReconnectCallback(ReconnectCallback callback) {
    std::lock_guard<std::mutex> lock(reconnectMutex_);
    reconnectCallback_ = callback;
}

ZRNDev::ReconnectCallback ZRNDev::GetReconnectCallback() {
    std::lock_guard<std::mutex> lock(reconnectMutex_);
    return reconnectCallback_;
}

// The lock argument only proves reconnectMutex_ is held, which also guards the reconnectCallback_
// read at the end. The WiFi delay is an absolute time point, four seconds after this call.
ZRNDev::ReconnectCallback ZRNDev::InternalReconnect(const ReconnectLock&) {
    std::shared_ptr<Connection> connection = GetConnection();
    connection->SetState(ZRN_DeviceState::CONNECTED);
    connection->SetUserLevelCommError(false);
    // A WiFi device needs time after it comes back before it takes the next write.
    if (connection->GetConnectionType() == ZRN_ConnectionType::WIFI)
        connection->SetPreWriteDelays({std::chrono::steady_clock::now() + std::chrono::seconds(4)});
    return reconnectCallback_;
}

// There is a single deferred slot. A second callback stored before EndRequest replaces the first,
// and EndRequest's exchange to null runs it at most once.
void ZRNDev::RunReconnectCallback(ReconnectCallback callback) {
    if (!callback) return;
    if (requestOwner_.load() == std::this_thread::get_id()) {
        deferredCallback_.store(callback);
        return;
    }
    // A device closed between InternalReconnect and here gets no callback.
    if (!IsClosed()) callback(userHandle_);
}

std::shared_ptr<Connection> ZRNDev::GetConnection() const {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    return connection_;
}

DeviceFacts ZRNDev::GetDeviceFacts() const {
    // Read under the lock rather than through a copied reference: a request asks several
    // times, and each copy would cost two atomic reference-count updates.
    std::lock_guard<std::mutex> lock(connectionMutex_);
    return connection_->GetDeviceFacts();
}

bool ZRNDev::SupportsFeedback() const {
    return GetConnection()->SupportsFeedback();
}

void ZRNDev::EnsureHasConnectivity() {
    // A connected device (the common case) needs nothing from the factory.
    if (!GetConnection()->IsDisconnected()) return;
    PlatformFactory::GetPlatform()->GetDeviceFactory()->EnsureHasConnectivity(shared_from_this());
}

std::unique_ptr<ModbusOperation> ZRNDev::CreateSoftwareOperation(const UserIntent& intent) {
    if (GetConnection()->GetDevAttributes().GetDeviceType() != ZRN_DEMO_DEV_TYPE) return nullptr;
    return std::make_unique<DemoModbusOperation>(intent);
}

// True only for an auto-yield device whose connection state is CLOSED; an auto-yield device that
// is still connected gives false.
bool ZRNDev::HasAutoYielded() const {
    return GetAutoYield() && GetConnection()->GetState() == ZRN_DeviceState::CLOSED;
}

void ZRNDev::SetYieldedTo(YieldedTo process) {
    std::lock_guard<std::mutex> lock(yieldedToMutex_);
    yieldedTo_ = std::move(process);
}

ZRNDev::YieldedTo ZRNDev::GetYieldedTo() const {
    std::lock_guard<std::mutex> lock(yieldedToMutex_);
    return yieldedTo_;
}

// The deadline is checked after each failed try, so a deadline already past still gets one
// attempt. The lock is retried 100 us apart otherwise.
bool ZRNDev::TryCheckOut(std::chrono::system_clock::time_point deadline) {
    for (;;) {
        if (checkOutMutex_.try_lock()) {
            requestOwner_.store(std::this_thread::get_id());
            return true;
        }
        if (std::chrono::system_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void ZRNDev::IndicateOperationPending() {
    std::lock_guard<std::mutex> lock(operationPendingMutex_);
    operationPending_ = true;
}

// The flag is cleared under the mutex and the waiters are woken after it is released.
// WaitForPendingOperation rechecks the flag, so a notify that comes before anyone waits is not
// lost.
void ZRNDev::NotifyOperationComplete() {
    {
        std::lock_guard<std::mutex> lock(operationPendingMutex_);
        operationPending_ = false;
    }
    operationPendingDone_.notify_all();
}

bool ZRNDev::GetOperationPending() {
    std::lock_guard<std::mutex> lock(operationPendingMutex_);
    return operationPending_;
}

// At the deadline wait_until returns the predicate's value: false while an operation is still
// pending.
bool ZRNDev::WaitForPendingOperation(std::chrono::system_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(operationPendingMutex_);
    return operationPendingDone_.wait_until(lock, deadline, [this] { return !operationPending_; });
}

StreamNanny* ZRNDev::GetStreamNanny(const StreamLock&) {
    return streamNanny_.get();
}

void ZRNDev::SetStreamNanny(std::unique_ptr<StreamNanny> nanny, const StreamLock&) {
    streamNanny_ = std::move(nanny);
}

// Throws when there is no nanny, so a second free fails instead of passing silently.
void ZRNDev::FreeStreamNanny(const StreamLock&) {
    if (!streamNanny_) throw ZRNE_NO_STREAM_MANAGER;
    streamNanny_.reset();
}

CalibrationStrategy* ZRNDev::GetCalibrator(const StreamLock&) {
    return calibrator_.get();
}

// Refuses to replace a calibrator. In this file only the destructor clears it.
void ZRNDev::SetCalibrator(std::unique_ptr<CalibrationStrategy> calibrator, const StreamLock&) {
    if (calibrator_) throw ZRNE_UNKNOWN_ERROR;
    calibrator_ = std::move(calibrator);
}

// Out of range gives null here, while SetStreamOut throws for the same index.
std::shared_ptr<StreamOut> ZRNDev::GetStreamOut(int index) {
    if (index < 0 || index >= kMaxNumStreamOuts) return nullptr;
    std::lock_guard<std::mutex> lock(streamOutsMutex_);
    return streamOuts_[index];
}

// The slot swap happens under streamOutsMutex_. Stop runs after that lock is released, so
// GetStreamOut callers are not held up by it.
void ZRNDev::SetStreamOut(std::shared_ptr<StreamOut> streamOut, int index, const StreamLock&) {
    if (index < 0 || index >= kMaxNumStreamOuts) throw ZRNE_INVALID_STREAM_OUT_INDEX;
    std::shared_ptr<StreamOut> old;
    {
        std::lock_guard<std::mutex> lock(streamOutsMutex_);
        old = std::move(streamOuts_[index]);
        streamOuts_[index] = std::move(streamOut);
    }
    // The old one's thread holds it too: end the thread, the last reference then frees it.
    if (old) old->Stop();
    if (streamOuts_[index]) ZrnLog(ZRN_TRACE, "SetStreamOut: stream initialized", userHandle_);
}

// Storing null in each slot stops every existing stream-out through SetStreamOut.
void ZRNDev::ClearStreamOuts(const StreamLock& held) {
    for (int i = 0; i < kMaxNumStreamOuts; ++i) SetStreamOut(nullptr, i, held);
}

// The lock order is reconnectMutex_ then connectionMutex_. The callback runs only after both locks
// are released.
void ZRNDev::Reconnect(std::shared_ptr<Connection> connection) {
    ReconnectCallback tell = nullptr;
    std::shared_ptr<Connection> old;
    {
        ReconnectLock lock(reconnectMutex_);
        {
            std::lock_guard<std::mutex> connectionLock(connectionMutex_);
            old = std::exchange(connection_, std::move(connection));
        }
        // The caller saw a communication error on the old link: tell it the device is back.
        if (old && old->GetUserLevelCommError()) tell = InternalReconnect(lock);
    }
    RunReconnectCallback(tell);
}

// The closed check, the recovery and the comm-error check all happen under the reconnect lock, so
// Reconnect cannot swap the link midway. Active recovery is tried only when passive recovery
// failed and the connection asks for it.
bool ZRNDev::AttemptSingleDeviceReconnect() {
    ReconnectCallback tell = nullptr;
    bool works = false;
    {
        ReconnectLock lock(reconnectMutex_);
        if (IsClosed()) return false;
        std::shared_ptr<Connection> connection = GetConnection();
        works = connection->PassiveReconnect();
        if (!works && connection->NeedsActiveReconnect()) works = connection->ActiveReconnect();
        // The callback is due only if the link works again and the caller had seen a communication
        // error on it.
        if (works && connection->GetUserLevelCommError()) tell = InternalReconnect(lock);
    }
    RunReconnectCallback(tell);
    return works;
}
