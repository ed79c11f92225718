// Devices whose link drops keep their handles: calls fail with 1239 while the library's thread
// keeps trying, the link comes back on the old handle, the reconnect callback hears of it once,
// and closing a device that is being reconnected neither hangs nor leaks. Outside a network
// namespace, so the fresh search of a device that stays away must not broadcast: every test
// switches the broadcast off (the namespace tests cover the search itself).
#include <gtest/gtest.h>

#include <dirent.h>

#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "TcpTestSupport.h"

namespace zrntest {
namespace {

constexpr int kSerialRegister = 60028;

std::atomic<int> gCallbacks{0};
std::atomic<int> gCallbackHandle{0};
std::atomic<int> gCallbackReadCode{-1};

void CountCallback(int handle) {
    gCallbackHandle.store(handle);
    gCallbacks.fetch_add(1);
}

// Uses its own device from inside the callback and keeps the thread a while.
void ReadingSlowCallback(int handle) {
    double serial = 0;
    gCallbackReadCode.store(ZRN_eReadAddress(handle, kSerialRegister, ZRN_UINT32, &serial));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    CountCallback(handle);
}

bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int CountThreads() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

// A K7 on an address of its own, with the UDP port the connectivity probe of an active
// reconnect asks; it can be stopped and started again on the same TCP port.
class SimOnItsAddress {
  public:
    // With a stream port (ephemeral), it cannot be restarted on the same ports.
    explicit SimOnItsAddress(bool stream = false)
        : address_(UniqueLoopbackAddress()), stream_(stream) {
        Start();
    }
    void Start() {
        std::vector<std::string> args = {"--address",  address_, "--port", std::to_string(port_),
                                         "--udp-port", "52362",  "--type", "K7"};
        if (!stream_) args.insert(args.end(), {"--stream-port", "none"});
        sim_ = std::make_unique<SimulatorProcess>(args);
        port_ = sim_->First().tcpPort;
    }
    void Stop() { sim_.reset(); }
    SimulatorProcess& Sim() { return *sim_; }
    uint32_t Serial() const { return sim_->First().serial; }
    std::string Identifier() const { return zrntest::Identifier(address_, port_); }
    void Command(const std::string& line) {
        ASSERT_EQ(sim_->Command(line).rfind("ok", 0), 0u) << line;
    }

  private:
    std::string address_;
    bool stream_;
    int port_ = 0;
    std::unique_ptr<SimulatorProcess> sim_;
};

class LostLink : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallShippedConstants();
        UseShortTimeouts(300, 300);
        SetConfig(ZRN_AUTO_RECONNECT_WAIT_MS, 50);
        SetConfig(ZRN_SCAN_INADDR_BROADCAST_ENABLED, 0);
        WarmUpLibrary();
        descriptors_ = CountOpenDescriptors();
        gCallbacks.store(0);
        gCallbackHandle.store(0);
        gCallbackReadCode.store(-1);
    }
    void TearDown() override {
        EXPECT_EQ(ZRN_CloseAll(), 0);
        sims_.clear();
        EXPECT_EQ(CountOpenDescriptors(), descriptors_) << "a socket was left open";
    }

    SimOnItsAddress& AddSim(bool stream = false) {
        sims_.push_back(std::make_unique<SimOnItsAddress>(stream));
        return *sims_.back();
    }
    static int Open(const SimOnItsAddress& sim) {
        int handle = 0;
        EXPECT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, sim.Identifier().c_str(), &handle), 0);
        return handle;
    }
    static int ReadSerial(int handle, double* value) {
        return ZRN_eReadAddress(handle, kSerialRegister, ZRN_UINT32, value);
    }
    // Reads until the link works again (bounded); true when it did.
    static bool ReadsAgain(int handle) {
        double value = 0;
        return WaitUntil([&] { return ReadSerial(handle, &value) == 0; });
    }

    std::vector<std::unique_ptr<SimOnItsAddress>> sims_;
    int descriptors_ = 0;
};

TEST_F(LostLink, DeviceBackOnTheSameAddressKeepsItsHandleAndCallsBackOnce) {
    SimOnItsAddress& sim = AddSim();
    const int handle = Open(sim);
    ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, &CountCallback), 0);
    double value = 0;
    ASSERT_EQ(ReadSerial(handle, &value), 0);

    sim.Stop();  // the device is power-cycled
    EXPECT_EQ(ReadSerial(handle, &value), ZRNE_RECONNECT_FAILED);
    EXPECT_EQ(ReadSerial(handle, &value), ZRNE_RECONNECT_FAILED);  // waiting: fails at once
    EXPECT_EQ(gCallbacks.load(), 0);

    sim.Start();
    ASSERT_TRUE(WaitUntil([] { return gCallbacks.load() > 0; })) << "no callback";
    EXPECT_EQ(gCallbackHandle.load(), handle);
    for (int i = 0; i < 3; ++i) {
        value = 0;
        EXPECT_EQ(ReadSerial(handle, &value), 0);
        EXPECT_EQ(static_cast<uint32_t>(value), sim.Serial());
    }
    EXPECT_EQ(gCallbacks.load(), 1);
}

TEST_F(LostLink, CallbackRegistration) {
    SimOnItsAddress& sim = AddSim();
    const int handle = Open(sim);
    EXPECT_EQ(ZRN_RegisterDeviceReconnectCallback(handle + 1000, &CountCallback),
              ZRNE_INVALID_HANDLE);
    // A callback replaced by null is not called.
    ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, &CountCallback), 0);
    ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, nullptr), 0);
    sim.Command("fault drop always tcp");
    sim.Command("fault silent always udp");
    double value = 0;
    EXPECT_EQ(ReadSerial(handle, &value), ZRNE_RECONNECT_FAILED);
    sim.Command("clear");
    EXPECT_TRUE(ReadsAgain(handle));
    EXPECT_EQ(gCallbacks.load(), 0);
    ASSERT_EQ(ZRN_Close(handle), 0);
    EXPECT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, &CountCallback), ZRNE_INVALID_HANDLE);
}

TEST_F(LostLink, DeviceThatNeverReturnsKeepsFailingAndOthersWork) {
    SimOnItsAddress& lost = AddSim();
    SimOnItsAddress& healthy = AddSim();
    const int lostHandle = Open(lost);
    const int healthyHandle = Open(healthy);
    lost.Stop();
    double value = 0;
    // Long enough for passive, active and search attempts on the lost device.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(ReadSerial(lostHandle, &value), ZRNE_RECONNECT_FAILED);
        EXPECT_EQ(ReadSerial(healthyHandle, &value), 0);
        EXPECT_EQ(static_cast<uint32_t>(value), healthy.Serial());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(ZRN_Close(lostHandle), 0);
    EXPECT_EQ(ReadSerial(lostHandle, &value), ZRNE_INVALID_HANDLE);
    EXPECT_EQ(ReadSerial(healthyHandle, &value), 0);
}

// The reconnect thread is kept inside a slow attempt (an unanswered probe of 2 s) when the
// device is closed: the close returns, the device is not reconnected or called back later.
TEST_F(LostLink, CloseAndCloseAllWhileReconnecting) {
    SetConfig(ZRN_ETHERNET_OPEN_TIMEOUT_MS, 2000);
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "CloseAll" : "Close");
        SimOnItsAddress& sim = AddSim();
        SimOnItsAddress& other = AddSim();
        const int handle = Open(sim);
        const int otherHandle = Open(other);
        ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, &CountCallback), 0);
        sim.Command("fault silent always");
        double value = 0;
        EXPECT_EQ(ReadSerial(handle, &value), ZRNE_RECONNECT_FAILED);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(all ? ZRN_CloseAll() : ZRN_Close(handle), 0);
        sim.Command("clear");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ReadSerial(handle, &value), ZRNE_INVALID_HANDLE);
        EXPECT_EQ(ReadSerial(otherHandle, &value), all ? ZRNE_INVALID_HANDLE : 0);
        EXPECT_EQ(gCallbacks.load(), 0);
        ZRN_CloseAll();
        sims_.clear();
    }
}

// The library's thread restores the link and runs the callback, which reads from the same
// device and takes its time; other devices are used meanwhile.
TEST_F(LostLink, CallbackThatUsesTheLibraryAndTakesLong) {
    SimOnItsAddress& sim = AddSim();
    SimOnItsAddress& other = AddSim();
    const int handle = Open(sim);
    const int otherHandle = Open(other);
    ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, &ReadingSlowCallback), 0);
    sim.Command("fault drop always tcp");
    sim.Command("fault silent always udp");
    double value = 0;
    EXPECT_EQ(ReadSerial(handle, &value), ZRNE_RECONNECT_FAILED);
    sim.Command("clear");
    while (gCallbacks.load() == 0 && gCallbackReadCode.load() == -1)
        ASSERT_EQ(ReadSerial(otherHandle, &value), 0);
    ASSERT_TRUE(WaitUntil([] { return gCallbacks.load() > 0; }));
    EXPECT_EQ(gCallbackReadCode.load(), 0);
    EXPECT_EQ(ReadSerial(handle, &value), 0);
    EXPECT_EQ(static_cast<uint32_t>(value), sim.Serial());
}

// A device that may be handed to another process does not wait in the library's thread: the
// caller's own call restores its link, inside the request, and the callback it triggers reads
// from that same device (run once the request is over, so it does not wait on itself).
TEST_F(LostLink, CallbackDueOnTheCallersThreadMayUseTheDevice) {
    SimOnItsAddress& sim = AddSim();
    const int handle = Open(sim);
    ASSERT_EQ(Internal_ZRN_SetOpenMode(handle, 3), 0);  // may be handed over
    ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, &ReadingSlowCallback), 0);
    sim.Command("fault drop always tcp");
    sim.Command("fault silent always udp");
    double value = 0;
    EXPECT_EQ(ReadSerial(handle, &value), ZRNE_RECONNECT_FAILED);
    sim.Command("clear");
    EXPECT_TRUE(ReadsAgain(handle));
    EXPECT_EQ(gCallbacks.load(), 1);
    EXPECT_EQ(gCallbackHandle.load(), handle);
    EXPECT_EQ(gCallbackReadCode.load(), 0);
}

// Many drops and returns: one callback per return, and what each cycle opened is released.
TEST_F(LostLink, ManyDropsLeaveNoDescriptorOrThread) {
    SimOnItsAddress& sim = AddSim();
    const int handle = Open(sim);
    ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, &CountCallback), 0);
    double value = 0;
    int descriptors = 0;
    int threads = 0;
    constexpr int kCycles = 25;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        sim.Command("fault drop always tcp");
        sim.Command("fault silent always udp");
        ASSERT_EQ(ReadSerial(handle, &value), ZRNE_RECONNECT_FAILED) << "cycle " << cycle;
        sim.Command("clear");
        ASSERT_TRUE(WaitUntil([&] { return gCallbacks.load() == cycle + 1; })) << "cycle " << cycle;
        ASSERT_TRUE(ReadsAgain(handle));
        if (cycle == 0) {  // the reconnect thread and the first cycle's lasting state exist now
            descriptors = CountOpenDescriptors();
            threads = CountThreads();
        }
    }
    EXPECT_EQ(gCallbacks.load(), kCycles);
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
    // Threads of a search end when it returns; allow a moment for them to be reaped.
    EXPECT_TRUE(WaitUntil([&] { return CountThreads() <= threads; }, std::chrono::seconds(5)))
        << CountThreads() << " threads, " << threads << " after the first cycle";
}

// A link that flaps every few milliseconds: every call ends with 0 or a code, never hangs,
// and the device works once it settles.
TEST_F(LostLink, FlappingLinkSettles) {
    SimOnItsAddress& sim = AddSim();
    const int handle = Open(sim);
    ASSERT_EQ(ZRN_RegisterDeviceReconnectCallback(handle, &CountCallback), 0);
    std::atomic<bool> stop{false};
    std::thread flapper([&] {
        while (!stop.load()) {
            sim.Command("fault drop once tcp");
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            sim.Command("close");
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    double value = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        const int code = ReadSerial(handle, &value);
        EXPECT_TRUE(code == 0 || code == ZRNE_RECONNECT_FAILED ||
                    code == ZRNE_NO_RESPONSE_BYTES_RECEIVED ||
                    code == ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED)
            << code;
    }
    stop.store(true);
    flapper.join();
    sim.Command("clear");
    ASSERT_TRUE(ReadsAgain(handle));
    EXPECT_EQ(ReadSerial(handle, &value), 0);
    EXPECT_EQ(static_cast<uint32_t>(value), sim.Serial());
}

// A stream running when the link drops ends with an error that its next read returns; the
// device comes back on its handle and, once its own stream is stopped, a new one runs.
TEST_F(LostLink, StreamRunningWhenTheLinkDrops) {
    SimOnItsAddress& sim = AddSim(true);
    SetConfig(ZRN_STREAM_PORT, sim.Sim().First().streamPort);
    const int handle = Open(sim);
    const int list[] = {0};  // AIN0
    double rate = 1000;
    std::vector<double> data(100);
    int deviceBacklog = 0, libraryBacklog = 0;
    ASSERT_EQ(ZRN_eStreamStart(handle, 100, 1, list, &rate), 0);
    ASSERT_EQ(ZRN_eStreamRead(handle, data.data(), &deviceBacklog, &libraryBacklog), 0);

    sim.Command("fault drop always tcp");
    sim.Command("fault silent always udp");
    sim.Command("stream fault drop");
    int code = 0;
    for (int reads = 0; code == 0 && reads < 100; ++reads)
        code = ZRN_eStreamRead(handle, data.data(), &deviceBacklog, &libraryBacklog);
    EXPECT_NE(code, 0) << "the stream went on after its link dropped";
    double value = 0;
    EXPECT_EQ(ReadSerial(handle, &value), ZRNE_RECONNECT_FAILED);
    const int stopped = ZRN_eStreamStop(handle);
    EXPECT_NE(stopped, ZRNE_INVALID_HANDLE) << stopped;

    sim.Command("clear");
    ASSERT_TRUE(ReadsAgain(handle));
    // The device never heard the stop while it was away and streams on: a new start is
    // refused (2395) until the caller stops the device's stream by its register.
    EXPECT_EQ(ZRN_eStreamStart(handle, 100, 1, list, &rate), 2395);
    ASSERT_EQ(ZRN_eWriteAddress(handle, 4990, ZRN_UINT32, 0), 0);
    ASSERT_EQ(ZRN_eStreamStart(handle, 100, 1, list, &rate), 0);
    EXPECT_EQ(ZRN_eStreamRead(handle, data.data(), &deviceBacklog, &libraryBacklog), 0);
    EXPECT_EQ(ZRN_eStreamStop(handle), 0);
}

// zrn watch reads on through a power cycle of the device and says when the link went and
// when it came back. The tool is a process of its own: its start-up file keeps its fresh
// search from broadcasting.
TEST(ZrnWatch, KeepsReadingThroughADropAndReturn) {
    InstallShippedConstants();
    WriteLibraryFile("zrn_startup_configs.json", R"({"ZRN_CONFIG_VALUES": [
        {"ZRN_SCAN_INADDR_BROADCAST_ENABLED": 0}, {"ZRN_AUTO_RECONNECT_WAIT_MS": 50},
        {"ZRN_SEND_RECEIVE_TIMEOUT_MS": 300}, {"ZRN_ETHERNET_OPEN_TIMEOUT_MS": 300}]})");
    SimOnItsAddress sim;
    std::string out;
    int status = -1;
    std::thread tool([&] {
        const std::string command = std::string(ZRN_TOOL_EXECUTABLE) + " -c TCP watch " +
                                    sim.Identifier() +
                                    " UNIT_SERIAL_NUMBER --interval 100 --count 50 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return;
        std::array<char, 256> buffer;
        while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
        const int raw = pclose(pipe);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    sim.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    sim.Start();
    tool.join();
    EXPECT_EQ(status, 0) << out;
    const std::string reading = " UNIT_SERIAL_NUMBER=" + std::to_string(sim.Serial()) + "\n";
    const size_t firstRead = out.find(reading);
    const size_t lost = out.find(" link lost: error 1239 (ZRNE_RECONNECT_FAILED");
    const size_t restored = out.find(" link restored\n");
    ASSERT_NE(firstRead, std::string::npos) << out;
    ASSERT_NE(lost, std::string::npos) << out;
    ASSERT_NE(restored, std::string::npos) << out;
    EXPECT_LT(firstRead, lost) << out;
    EXPECT_LT(lost, restored) << out;
    EXPECT_NE(out.find(reading, restored), std::string::npos) << out;
}

}  // namespace
}  // namespace zrntest
