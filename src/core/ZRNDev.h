#pragma once
// One open device: its current connection (replaced when it reconnects), its user handle, the
// locks that serialise requests and stream control, and what a running stream needs.
// Shared-owned: the registry holds one reference and every call in progress another.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/OpenAdapter.h"
#include "pipeline/IntentTarget.h"

class CalibrationStrategy;
class Connection;
class StreamNanny;
class StreamOut;

// Cache-line aligned: every request writes its locks and counts, and two devices used from two
// threads must not share a line.
class alignas(64) ZRNDev : public IntentTarget, public std::enable_shared_from_this<ZRNDev> {
  public:
    using ReconnectCallback = void (*)(int userHandle);
    using StreamLock = std::unique_lock<std::timed_mutex>;
    using ReconnectLock = std::unique_lock<std::mutex>;
    static constexpr int kMaxNumStreamOuts = 4;

    ZRNDev(std::shared_ptr<Connection> connection, int userHandle, const OpenAdapter& adapter);
    ZRNDev(const ZRNDev&) = delete;
    ZRNDev& operator=(const ZRNDev&) = delete;
    virtual ~ZRNDev();

    virtual void RegisterReconnectCallback(ReconnectCallback callback);
    virtual ReconnectCallback GetReconnectCallback();
    // Marks the link usable again (reconnect lock held) and returns the caller's callback,
    // which is run only once every lock is released (RunReconnectCallback): a callback may
    // then close the device or register another callback without waiting on itself.
    virtual ReconnectCallback InternalReconnect(const ReconnectLock& heldReconnectLock);
    // Runs the callback InternalReconnect returned, unless the device was closed meanwhile.
    // On the thread that holds the request lock (a call restoring its own link) it is run by
    // EndRequest instead, so that the callback may use the device.
    void RunReconnectCallback(ReconnectCallback callback);

    // Set once when the caller closes the device: no reconnection runs on it afterwards.
    void MarkClosed() { closed_.store(true); }
    bool IsClosed() const { return closed_.load(); }
    // Stops waiting for the stream lock: a stream read that waits for scans gives up (1303) so
    // that the stop does not wait out the read's time-out.
    void BeginStreamStopRequest() { ++streamStopRequests_; }
    void EndStreamStopRequest() { --streamStopRequests_; }
    bool IsStreamStopRequested() const { return streamStopRequests_.load() > 0; }

    // What the pipeline sees of the device.
    DeviceFacts GetDeviceFacts() const override;
    bool SupportsFeedback() const override;
    std::shared_ptr<Connection> GetConnection() const override;
    void EnsureHasConnectivity() override;
    // The demo device answers every request in memory.
    std::unique_ptr<ModbusOperation> CreateSoftwareOperation(const UserIntent& intent) override;
    void BeginRequest() override { CheckOut(); }
    // Releases the request lock, then runs a reconnect callback that became due during the
    // request (it may call the library on this very device).
    void EndRequest() override {
        NotifyOperationComplete();
        ReconnectCallback due = deferredCallback_.exchange(nullptr);
        CheckIn();
        RunReconnectCallback(due);
    }

    int GetUserHandle() const { return userHandle_; }
    const OpenAdapter& GetOpenAdapter() const { return openAdapter_; }
    std::timed_mutex& GetStreamMutex() { return streamMutex_; }

    int GetMode() const { return mode_.load(); }
    void SetMode(int mode) { mode_.store(mode); }
    bool GetAutoYield() const { return GetMode() == ZRN_DEVICE_MODE_AUTO_YIELD; }
    bool HasAutoYielded() const;
    // The process an auto-yield device was released to (empty until it yields).
    struct YieldedTo {
        uint32_t processId = 0;
        std::string processName;
        uint32_t mumblePort = 0;
    };
    void SetYieldedTo(YieldedTo process);
    YieldedTo GetYieldedTo() const;
    int GetStreamPort() const { return streamPort_.load(); }
    void SetStreamPort(int port) { streamPort_.store(port); }

    // The per-device request lock, held by the pipeline for a whole request.
    void CheckOut() {
        checkOutMutex_.lock();
        requestOwner_.store(std::this_thread::get_id());
    }
    void CheckIn() {
        requestOwner_.store(std::thread::id());
        checkOutMutex_.unlock();
    }
    // Tries until the deadline, 100 us apart; true when the lock was taken.
    bool TryCheckOut(std::chrono::system_clock::time_point deadline);

    void IndicateOperationPending() override;
    void NotifyOperationComplete();
    bool GetOperationPending();
    // True when no operation is pending by the deadline.
    bool WaitForPendingOperation(std::chrono::system_clock::time_point deadline);

    // Stream state; every accessor takes the held stream lock.
    StreamNanny* GetStreamNanny(const StreamLock& held);
    void SetStreamNanny(std::unique_ptr<StreamNanny> nanny, const StreamLock& held);
    void FreeStreamNanny(const StreamLock& held);  // 1225 when there is none
    CalibrationStrategy* GetCalibrator(const StreamLock& held);
    void SetCalibrator(std::unique_ptr<CalibrationStrategy> calibrator,
                       const StreamLock& held);  // 1221 when one is set
    std::shared_ptr<StreamOut> GetStreamOut(int index);
    // Replacing or clearing a slot ends the old stream-out's thread.
    void SetStreamOut(std::shared_ptr<StreamOut> streamOut, int index, const StreamLock& held);
    void ClearStreamOuts(const StreamLock& held);
    static int GetMaxNumStreamOuts() { return kMaxNumStreamOuts; }

    // Moves the device onto a new connection (same handle); when the caller had seen a
    // communication error on the old one, runs InternalReconnect and then the callback.
    void Reconnect(std::shared_ptr<Connection> connection);
    // Passive, then if needed active recovery of the current link; true when it works.
    // Nothing is tried on a closed device (false).
    bool AttemptSingleDeviceReconnect();

  private:
    // Guards only the connection pointer: a per-device lock keeps readers of different
    // devices from sharing a cache line (the atomic shared_ptr functions use a global pool).
    mutable std::mutex connectionMutex_;
    std::shared_ptr<Connection> connection_;
    const int userHandle_;
    std::timed_mutex streamMutex_;
    std::timed_mutex checkOutMutex_;
    const OpenAdapter openAdapter_;
    std::unique_ptr<StreamNanny> streamNanny_;
    std::unique_ptr<CalibrationStrategy> calibrator_;
    std::mutex streamOutsMutex_;
    std::array<std::shared_ptr<StreamOut>, kMaxNumStreamOuts> streamOuts_;
    std::mutex reconnectMutex_;
    ReconnectCallback reconnectCallback_ = nullptr;
    std::atomic<ReconnectCallback> deferredCallback_{nullptr};
    std::atomic<std::thread::id> requestOwner_{};  // the thread holding checkOutMutex_
    std::atomic<int> mode_{ZRN_DEVICE_MODE_NORMAL};
    mutable std::mutex yieldedToMutex_;
    YieldedTo yieldedTo_;
    std::atomic<bool> closed_{false};
    std::atomic<int> streamStopRequests_{0};
    std::atomic<int> streamPort_;
    bool operationPending_ = false;
    std::mutex operationPendingMutex_;
    std::condition_variable operationPendingDone_;
};
