// The handle registry: numbering and skipping, close and close-all, the open-handles listing,
// info handles, open mode, registration of new connections and the forced close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "CorvaneM.h"
#include "core/ConnectionRequest.h"
#include "core/DeviceFactory.h"
#include "core/ZRNDev.h"
#include "lifecycle/SingletonDestroyerManager.h"
#include "platform/PlatformFactory.h"
#include "stream/StreamNanny.h"
#include "transports/Connection.h"

namespace {

// Every test reaches the registry through the platform's single device factory.
std::shared_ptr<DeviceFactory> Factory() {
    return PlatformFactory::GetPlatform()->GetDeviceFactory();
}

// Returns 0 if the open fails, after recording a test failure.
int OpenDemo() {
    int handle = 0;
    EXPECT_EQ(ZRN_Open(ZRN_dtANY, ZRN_ctANY, ZRN_DEMO_MODE, &handle), 0);
    return handle;
}

// Reads the open-handles listing through an info handle; the text is copied before ZRN_CleanInfo
// releases that handle.
std::string Handles() {
    int info = 0;
    const char* text = nullptr;
    EXPECT_EQ(Internal_ZRN_GetHandles(&info, &text), 0);
    std::string copy = text;
    EXPECT_EQ(ZRN_CleanInfo(info), 0);
    return copy;
}

class FakeConnection : public Connection {
  public:
    explicit FakeConnection(int handle, int closeFailure = 0)
        : Connection(ZRN_ConnectionType::ETHERNET, ZRN_Protocol::TCP, 502,
                     ZRN_DeviceState::CONNECTED, 0x0100007f, LowLevelHandle(7), handle),
          closeFailure_(closeFailure) {
        GetMutableDevAttributes().SetDeviceType(ZRN_dtK7);
        // Serial numbers differ by handle, so a replacement constructed with the same handle
        // matches the same device.
        GetMutableDevAttributes().SetSerialNumber(470000000 + handle);
    }
    void CloseAnyConnections() override {
        ++closes;
        // The close is counted before failing, so tests can see it was attempted.
        if (closeFailure_) throw closeFailure_;
    }
    void AbortAnyConnections() override { ++aborts; }
    void WriteBytes(const unsigned char*, int, int) override {}
    void ReadBytes(unsigned char*, int, int*, int) override {}
    void InitialFlushIfNeeded(ZRN_DeviceType) override {}
    // Passive reconnection succeeds or fails according to the reconnects flag, which tests switch
    // while running.
    bool PassiveReconnect() override { return reconnects; }
    bool ActiveReconnect() override { return false; }
    bool NeedsActiveReconnect() override { return false; }
    bool NeedsSearchReconnect() override { return false; }
    int GetUSBMaxPacketSize() override { throw ZRNE_UNKNOWN_ERROR; }

    // Atomic, because the reconnect thread and shutdown code update them from other threads.
    std::atomic<int> closes{0}, aborts{0};
    std::atomic<bool> reconnects{true};

  private:
    int closeFailure_;
};

class FakeNanny : public StreamNanny {
  public:
    explicit FakeNanny(int stopFailure = 0) : stopFailure_(stopFailure) {}
    void SetScansPerRead(int) override {}
    void Start() override {}
    void Stop() override {
        ++stops;
        if (stopFailure_) throw stopFailure_;
    }
    void ForceAbort() override { ++aborts; }
    bool IsUsingDefaultCalibration() override { return false; }
    int GetReasonUsingDefaultValues() override { return 0; }
    void GetData(double*, int*, int*) override {}
    void GetData(int, double*, int*, int*) override {}
    void GetDataNoWait(int, double*, int*, int*) override {}
    void SetCallback(void (*)(void*), void*) override {}
    void GetHostReceiveBuffer(unsigned*, unsigned*) override {}

    // Static counters are shared by every FakeNanny, so tests compare totals across all their
    // nannies.
    static inline std::atomic<int> stops{0}, aborts{0};

  private:
    int stopFailure_;
};

// Registers a fake network device under a fresh handle.
std::shared_ptr<FakeConnection> RegisterFake(int closeFailure = 0) {
    // The handle is reserved under the registry lock, and the lock is released before the
    // connection is registered.
    auto factory = Factory();
    int handle;
    {
        auto lock = factory->LockRegistry();
        handle = factory->GenerateUserHandle(lock);
    }
    auto connection = std::make_shared<FakeConnection>(handle, closeFailure);
    ConnectionRequest request(OpenAdapter(ZRN_dtK7, ZRN_ctETHERNET, "127.0.0.1"));
    // An empty list of waiting devices means the connection can only be registered as new.
    factory->RegisterOrReconnect(request, connection, {});
    return connection;
}

TEST(HandleRegistry, HandlesCountUpAndAreNotReused) {
    // Handles start at 1 in a fresh registry; closing 1 does not make it the next handle.
    EXPECT_EQ(OpenDemo(), 1);
    EXPECT_EQ(OpenDemo(), 2);
    EXPECT_EQ(ZRN_Close(1), 0);
    EXPECT_EQ(OpenDemo(), 3);
    EXPECT_EQ(Handles(), "{\"handles\":[2,3]}\n");
}

TEST(HandleRegistry, GenerationSkipsOpenHandlesAndZero) {
    struct Case {
        const char* what;
        // The counter is set to h - 1 before each open so that the open receives exactly h.
        std::vector<int> open;  // handles to occupy first (via the counter)
        int last;               // counter before the generation
        int expected;
    };
    const Case cases[] = {
        {"empty registry", {}, 0, 1},
        {"next is open", {5}, 4, 6},
        {"run of open handles", {5, 6, 7}, 4, 8},
        {"wrap to negative", {1}, INT_MAX, INT_MIN},
        {"zero skipped while a device is open", {1}, -1, 2},
        {"zero accepted when nothing is open", {}, -1, 0},
    };
    auto factory = Factory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty registry.
        ASSERT_EQ(ZRN_CloseAll(), 0);
        for (int h : c.open) {
            factory->SetLastHandleForTesting(h - 1);
            ASSERT_EQ(OpenDemo(), h);
        }
        factory->SetLastHandleForTesting(c.last);
        // GenerateUserHandle requires the registry lock and takes it as an argument.
        auto lock = factory->LockRegistry();
        EXPECT_EQ(factory->GenerateUserHandle(lock), c.expected);
    }
}

TEST(HandleRegistry, CloseAndLookUpUnknownHandles) {
    int h = OpenDemo();
    struct {
        const char* what;
        int code;
    } cases[] = {
        {"never issued", ZRN_Close(99)},
        {"first close", ZRN_Close(h)},
        {"second close", ZRN_Close(h)},
        {"mode on closed handle", Internal_ZRN_SetOpenMode(h, 1)},
        {"info on closed handle",
         ZRN_GetHandleInfo(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)},
    };
    const int expected[] = {1224, 0, 1224, 1224, 1224};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].code, expected[i]) << cases[i].what;
}

TEST(HandleRegistry, ListingIsSortedWithLineFeed) {
    EXPECT_EQ(Handles(), "{\"handles\":[]}\n");
    // Handle 5 is opened before handle 2, yet the listing is in ascending order.
    Factory()->SetLastHandleForTesting(4);
    int five = OpenDemo();
    Factory()->SetLastHandleForTesting(1);
    int two = OpenDemo();
    ASSERT_EQ(five, 5);
    ASSERT_EQ(two, 2);
    EXPECT_EQ(Handles(), "{\"handles\":[2,5]}\n");
}

TEST(HandleRegistry, InfoHandles) {
    int first = 0, second = 0;
    const char* text = nullptr;
    // Info handles are numbered on their own, starting at 1, independent of device handles.
    ASSERT_EQ(Internal_ZRN_GetHandles(&first, &text), 0);
    ASSERT_EQ(Internal_ZRN_GetHandles(&second, &text), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // Cleaning 0 succeeds; cleaning the same handle twice, or a handle never issued, returns 1313.
    EXPECT_EQ(ZRN_CleanInfo(0), 0);
    EXPECT_EQ(ZRN_CleanInfo(first), 0);
    EXPECT_EQ(ZRN_CleanInfo(first), 1313);
    EXPECT_EQ(ZRN_CleanInfo(77), 1313);
    // Text is the second handle's, which has not been cleaned, so it can still be read.
    EXPECT_STREQ(text, "{\"handles\":[]}\n");  // the second text is still held
    // A null output for the info handle is refused.
    EXPECT_EQ(Internal_ZRN_GetHandles(nullptr, &text), 1272);
}

TEST(HandleRegistry, OpenMode) {
    int h = OpenDemo();
    // Modes 2 and 0 are refused and 3 and 1 accepted.
    const struct { int mode, code; } cases[] = {{2, 1255}, {0, 1255}, {3, 0}, {1, 0}};
    for (auto c : cases) EXPECT_EQ(Internal_ZRN_SetOpenMode(h, c.mode), c.code) << c.mode;
    ASSERT_EQ(Internal_ZRN_SetOpenMode(h, 3), 0);
    // Mode 3 turns on auto-yield for the device.
    EXPECT_TRUE(Factory()->GetDevice(h)->GetAutoYield());
    EXPECT_EQ(Internal_ZRN_SetOpenMode(42, 1), 1224);
}

TEST(HandleRegistry, CloseAllClosesEverythingEvenWhenTransportsFail) {
    EXPECT_EQ(ZRN_CloseAll(), 0);  // nothing open
    auto good = RegisterFake();
    auto failing = RegisterFake(ZRNE_SOCKET_ERROR);
    int demo = OpenDemo();
    {
        auto device = Factory()->GetDevice(failing->GetUserHandle());
        // A stream nanny can only be installed while the device's stream mutex is held.
        ZRNDev::StreamLock lock(device->GetStreamMutex());
        // The failing device's close meets two failures: its nanny's Stop and its transport's
        // close.
        device->SetStreamNanny(std::make_unique<FakeNanny>(ZRNE_STREAM_STOPPING), lock);
    }
    // Failures while closing are not reported: CloseAll still returns 0 and empties the registry.
    EXPECT_EQ(ZRN_CloseAll(), 0);
    EXPECT_EQ(Handles(), "{\"handles\":[]}\n");
    EXPECT_EQ(good->closes, 1);
    EXPECT_EQ(failing->closes, 1);
    // Each transport close and each stop is attempted exactly once.
    EXPECT_EQ(FakeNanny::stops, 1);
    EXPECT_EQ(ZRN_Close(demo), 1224);
}

TEST(HandleRegistry, RegistrationOfNewConnections) {
    auto factory = Factory();
    auto connection = RegisterFake();
    int h = connection->GetUserHandle();
    auto device = factory->GetDevice(h);
    EXPECT_EQ(device->GetConnection(), connection);

    // The same handle again is left alone; a search that registers nothing adds nothing.
    auto duplicate = std::make_shared<FakeConnection>(h);
    ConnectionRequest request(OpenAdapter(ZRN_dtK7, ZRN_ctETHERNET, "127.0.0.1"));
    // A registration whose handle is already in use is ignored, and the first connection stays.
    factory->RegisterOrReconnect(request, duplicate, {});
    EXPECT_EQ(factory->GetDevice(h)->GetConnection(), connection);
    // With registerNew false, a connection that matches no waiting device is not registered.
    request.registerNew = false;
    factory->RegisterOrReconnect(request, std::make_shared<FakeConnection>(40), {});
    EXPECT_EQ(ZRN_Close(40), 1224);

    // A device waiting for its link takes over a connection to the same serial number.
    connection->SetState(ZRN_DeviceState::DISCONNECTED);
    connection->SetUserLevelCommError(true);
    auto replacement = std::make_shared<FakeConnection>(h);
    // The replacement arrives with another handle, but its serial number still matches the device,
    // since it was built with h.
    replacement->SetUserHandle(41);
    factory->RegisterOrReconnect(request, replacement, {device});
    EXPECT_EQ(device->GetConnection(), replacement);
    // The device keeps its handle; the replacement adopts h, and no second entry appears.
    EXPECT_EQ(replacement->GetUserHandle(), h);
    EXPECT_EQ(Handles(), "{\"handles\":[" + std::to_string(h) + "]}\n");
}

TEST(HandleRegistry, ShutdownForceClosesEvenABusyDevice) {
    auto idle = RegisterFake();
    auto busy = RegisterFake();
    auto busyDevice = Factory()->GetDevice(busy->GetUserHandle());
    {
        auto idleDevice = Factory()->GetDevice(idle->GetUserHandle());
        ZRNDev::StreamLock lock(idleDevice->GetStreamMutex());
        idleDevice->SetStreamNanny(std::make_unique<FakeNanny>(), lock);
    }
    std::atomic<bool> held{false}, release{false};
    // This thread holds the busy device's stream mutex through the whole Shutdown.
    std::thread holder([&] {
        std::lock_guard<std::timed_mutex> lock(busyDevice->GetStreamMutex());
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Shutdown must finish even though the busy device's stream mutex cannot be taken.
    Factory()->Shutdown();
    release = true;
    holder.join();
    // Forced aborts replace orderly stops: the nanny and both connections are each aborted once.
    EXPECT_EQ(FakeNanny::aborts, 1);
    EXPECT_EQ(idle->aborts, 1);
    EXPECT_EQ(busy->aborts, 1);
    EXPECT_EQ(Handles(), "{\"handles\":[]}\n");
}

TEST(HandleRegistry, LostLinkIsRestoredOrReported) {
    auto connection = RegisterFake();
    int h = connection->GetUserHandle();
    connection->SetState(ZRN_DeviceState::DISCONNECTED);
    // A dropped link that passive reconnection restores is returned without error.
    EXPECT_NO_THROW(Factory()->GetValidDevice(h));  // passive reconnect works
    connection->reconnects = false;
    connection->SetState(ZRN_DeviceState::DISCONNECTED);
    try {
        Factory()->GetValidDevice(h);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_RECONNECT_FAILED);
    }
    // Open mode 3 enables auto-yield, under which a closed link is reported as yielded rather than
    // as a failed reconnect.
    ASSERT_EQ(Internal_ZRN_SetOpenMode(h, 3), 0);
    connection->SetState(ZRN_DeviceState::CLOSED);
    try {
        Factory()->GetValidDevice(h);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_DEVICE_YIELDED);
    }
    EXPECT_EQ(ZRN_Close(h), 0);
}

TEST(HandleRegistry, CloseKeepingTheHandle) {
    auto connection = RegisterFake();
    int h = connection->GetUserHandle();
    auto device = Factory()->GetDevice(h);
    // The transport is closed but the handle stays registered.
    Factory()->Close(device, CLOSE_KEEP_REGISTERED);
    EXPECT_EQ(connection->GetState(), ZRN_DeviceState::CLOSED);
    EXPECT_EQ(connection->closes, 1);
    EXPECT_EQ(Handles(), "{\"handles\":[" + std::to_string(h) + "]}\n");
    // Only USB links have USB identifiers: a network device's address is none, whatever its
    // number (the hand-over looks devices up by USB identifier).
    EXPECT_EQ(Factory()->GetDeviceByUsbIdentifier(connection->GetIdentifier(), ZRN_dtK7), nullptr);
    // Closing it for good skips the transport, which is already closed.
    EXPECT_EQ(ZRN_Close(h), 0);
    // The close count is still 1: the final close did not close the transport again.
    EXPECT_EQ(connection->closes, 1);
    // The handle is gone after that final close.
    EXPECT_EQ(ZRN_Close(h), 1224);
}

// ---- Reconnection: a pass talks to devices and runs callbacks with no factory lock held ----

// A link that stays down; while held, a reconnect attempt blocks (holding the
// connection's own lock, as a transport's attempt does) until released or aborted.
class StuckConnection : public FakeConnection {
  public:
    // Starts with reconnects false, so the link stays down.
    explicit StuckConnection(int handle) : FakeConnection(handle) { reconnects = false; }
    bool PassiveReconnect() override {
        // CheckOut is taken before mutex_ and released only after it, so a held attempt keeps the
        // connection checked out while it waits.
        CheckOut();
        std::unique_lock<std::mutex> lock(mutex_);
        if (hold_) {
            entered_ = true;
            changed_.notify_all();
            // The wait ends when Release clears hold_ or when an abort sets aborted_, so closing
            // can free a blocked pass.
            changed_.wait(lock, [this] { return !hold_ || aborted_; });
        }
        lock.unlock();
        CheckIn();
        return false;
    }
    void AbortAnyConnections() override {
        FakeConnection::AbortAnyConnections();
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        changed_.notify_all();
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    // Bounded at 30 seconds, so a pass that never begins makes the caller's assertion fail instead
    // of hanging.
    bool WaitUntilEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
    }

  private:
    std::mutex mutex_;
    bool hold_ = false;
    bool entered_ = false;
    std::condition_variable changed_;
    bool aborted_ = false;
};

// Runs work on a thread of its own and waits a generous bound. A deadlock cannot be joined,
// so a test that meets one ends the process at once (and fails) instead of hanging.
void ExpectFinishes(const char* what, std::function<void()> work) {
    // The promise is shared with the detached thread, so it stays alive however long the work
    // runs.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    // On time-out the thread cannot be joined or stopped, so _Exit ends the process without
    // running destructors.
    if (finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return;
    std::fprintf(stderr, "%s did not finish: deadlock\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

// Puts a registered device with a dropped link into the waiting set (the caller saw 1239).
void MakeWaiting(FakeConnection& connection) {
    // Disconnected with a user-level error: the state in which GetValidDevice tries to reconnect.
    connection.SetState(ZRN_DeviceState::DISCONNECTED);
    connection.SetUserLevelCommError(true);
    try {
        // The failed reconnect is what places the device in the waiting set.
        Factory()->GetValidDevice(connection.GetUserHandle());
        ADD_FAILURE() << "the link came back";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_RECONNECT_FAILED);
    }
    EXPECT_TRUE(Factory()->Reconnection().IsWaiting(connection.GetUserHandle()));
}

// -1 marks that the callback has not yet run; ZRN_Close returns 0 or an error code.
std::atomic<int> callbackCloseResult{-1};
void CloseOwnDevice(int handle) {
    callbackCloseResult = ZRN_Close(handle);
}

TEST(Reconnection, ACallbackThatClosesItsOwnDeviceFinishes) {
    // A 10 ms wait makes reconnect passes follow each other quickly.
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_AUTO_RECONNECT_WAIT_MS, 10), 0);
    auto connection = RegisterFake();
    const int h = connection->GetUserHandle();
    Factory()->GetDevice(h)->RegisterReconnectCallback(&CloseOwnDevice);
    connection->reconnects = false;
    MakeWaiting(*connection);
    // The reconnect thread's next pass restores the link and runs the callback, which closes its
    // own device.
    connection->reconnects = true;  // the reconnect thread's next pass restores it
    // The callback runs on the reconnect thread, so its ZRN_Close must not deadlock against the
    // pass that called it.
    ExpectFinishes("the callback's close", [] {
        while (callbackCloseResult == -1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_EQ(callbackCloseResult, 0);
    EXPECT_EQ(Handles(), "{\"handles\":[]}\n");
    EXPECT_FALSE(Factory()->Reconnection().IsWaiting(h));
}

TEST(Reconnection, ClosingDuringAPassFinishesAndSkipsTheCallback) {
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_AUTO_RECONNECT_WAIT_MS, 10), 0);
    const struct {
        const char* what;
        std::function<int(int)> close;
    } cases[] = {
        {"ZRN_Close", [](int h) { return ZRN_Close(h); }},
        {"ZRN_CloseAll", [](int) { return ZRN_CloseAll(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto factory = Factory();
        int h;
        {
            auto lock = factory->LockRegistry();
            h = factory->GenerateUserHandle(lock);
        }
        auto connection = std::make_shared<StuckConnection>(h);
        ConnectionRequest request(OpenAdapter(ZRN_dtK7, ZRN_ctETHERNET, "127.0.0.1"));
        factory->RegisterOrReconnect(request, connection, {});
        callbackCloseResult = -1;
        factory->GetDevice(h)->RegisterReconnectCallback(&CloseOwnDevice);
        MakeWaiting(*connection);
        // From now on the next reconnect attempt blocks inside PassiveReconnect until released or
        // aborted.
        connection->Hold();
        ASSERT_TRUE(connection->WaitUntilEntered());  // a pass is talking to the device
        int result = -1;
        // The close must finish while the pass is still blocked inside the device's reconnect
        // attempt.
        ExpectFinishes(c.what, [&] { result = c.close(h); });
        EXPECT_EQ(result, 0);
        // Released only after the close has finished, so the close could not have relied on it.
        connection->Release();
        EXPECT_EQ(Handles(), "{\"handles\":[]}\n");
        // The close makes the pass drop the device instead of reporting the reconnection.
        EXPECT_EQ(callbackCloseResult, -1);  // a closed device is never reported back
    }
}

TEST(HandleRegistry, TeardownClosesDevicesAndRefusesLaterCalls) {
    auto connection = RegisterFake();
    int h = connection->GetUserHandle();
    // Teardown aborts open connections, and from then on the API answers every call with
    // ZRNE_UNKNOWN_ERROR.
    SingletonDestroyerManager::Teardown();
    EXPECT_EQ(connection->aborts, 1);
    int other = 0;
    double value = 0;
    EXPECT_EQ(ZRN_Close(h), ZRNE_UNKNOWN_ERROR);
    EXPECT_EQ(ZRN_Open(ZRN_dtANY, ZRN_ctANY, ZRN_DEMO_MODE, &other), ZRNE_UNKNOWN_ERROR);
    EXPECT_EQ(ZRN_eReadAddress(h, 0, ZRN_UINT16, &value), ZRNE_UNKNOWN_ERROR);
}

TEST(ZRNDev, PendingOperationAndCheckOut) {
    auto device = Factory()->GetDevice(OpenDemo());
    auto soon = [] { return std::chrono::system_clock::now() + std::chrono::milliseconds(20); };
    // With nothing pending the wait succeeds at once.
    EXPECT_TRUE(device->WaitForPendingOperation(soon()));
    device->IndicateOperationPending();
    EXPECT_TRUE(device->GetOperationPending());
    // While an operation is pending the wait gives up at its deadline and returns false.
    EXPECT_FALSE(device->WaitForPendingOperation(soon()));
    std::thread completer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        device->NotifyOperationComplete();
    });
    // The completer notifies after about 10 ms, well before this 30-second deadline.
    EXPECT_TRUE(device->WaitForPendingOperation(std::chrono::system_clock::now() +
                                                std::chrono::seconds(30)));
    completer.join();

    device->CheckOut();
    bool got = true;
    // TryCheckOut runs on another thread while this thread holds the device, so it must time out.
    std::thread other([&] { got = device->TryCheckOut(soon()); });
    other.join();
    EXPECT_FALSE(got);
    device->CheckIn();
    // After CheckIn the device can be checked out again.
    EXPECT_TRUE(device->TryCheckOut(soon()));
    device->CheckIn();

    ZRNDev::StreamLock lock(device->GetStreamMutex());
    try {
        // The demo device has no stream nanny, so freeing one throws ZRNE_NO_STREAM_MANAGER.
        device->FreeStreamNanny(lock);
        ADD_FAILURE();
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_NO_STREAM_MANAGER);
    }
}

}  // namespace
