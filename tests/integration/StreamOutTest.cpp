// Streams out over TCP against a simulated K7: waveforms sent to DAC0 come back sample for
// sample on an analog input that reads DAC0, aperiodic values refilled while the stream runs,
// the checks at configuration and start, slot replacement, close and errors in the thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "TcpTestSupport.h"

namespace zrntest {
namespace {

constexpr int kAin0 = 0;
constexpr int kDac0 = 1000;
constexpr int kDac1 = 1002;
constexpr int kPort0State = 2500;  // UINT16
constexpr int kCounter0 = 3000;    // UINT32
constexpr int kPlay0 = 4800;       // scan-list entry that plays stream-out 0
constexpr int kOut0BufferF32 = 4420;
constexpr double kCode = 0.001;  // a converter code on +-10 V is 0.3 mV; the sine is exact

// The number after `key` in a control answer ("... underflows 3 ...").
long Field(const std::string& answer, const std::string& key) {
    const size_t at = answer.find(" " + key + " ");
    if (at == std::string::npos) return -1;
    return std::stol(answer.substr(at + key.size() + 2));
}

class StreamOut : public ::testing::Test {
  protected:
    void Open(std::vector<std::string> more = {}) {
        InstallShippedConstants();
        std::vector<std::string> args = {"--type", "K7", "--signal", "AIN0=loopback:DAC0"};
        args.insert(args.end(), more.begin(), more.end());
        sim_ = std::make_unique<SimulatorProcess>(args);
        SetConfig(ZRN_STREAM_PORT, sim_->First().streamPort);
        ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctTCP, Identifier(sim_->First()).c_str(), &handle_), 0);
    }
    void TearDown() override { ZRN_CloseAll(); }

    std::string Slot(int n = 0) { return sim_->Command("stream out " + std::to_string(n)); }
    // Shows the slot's whole state when it failed (when the device ran dry tells why).
    void ExpectNoUnderflow() {
        const std::string slot = Slot();
        EXPECT_EQ(Field(slot, "underflows"), 0) << slot;
    }

    // Reads scans of one channel (AIN0) into `out` until it holds `scans` values.
    void ReadAin0(int scans, int scansPerRead, std::vector<double>& out) {
        std::vector<double> data(static_cast<size_t>(scansPerRead));
        while (static_cast<int>(out.size()) < scans) {
            int deviceBacklog = 0, libraryBacklog = 0;
            ASSERT_EQ(ZRN_eStreamRead(handle_, data.data(), &deviceBacklog, &libraryBacklog), 0);
            out.insert(out.end(), data.begin(), data.end());
        }
    }

    // Polls until the slot has played at least `played` values (bounded).
    bool WaitPlayed(long played, int n = 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Field(Slot(n), "played") >= played) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<SimulatorProcess> sim_;
    int handle_ = 0;
};

// A sine of 50 values per period at 1000 scans/s (20 Hz), three periods read back: scan k
// plays value k mod 50 before AIN0 samples it in the same scan.
TEST_F(StreamOut, PeriodicSineOnDac0ComesBackSampleForSample) {
    Open();
    constexpr int kPeriod = 50;
    std::vector<double> sine(kPeriod);
    for (int i = 0; i < kPeriod; ++i) sine[i] = 2.0 + std::sin(2 * M_PI * i / kPeriod);
    ASSERT_EQ(ZRN_PeriodicStreamOut(handle_, 0, kDac0, 1000, kPeriod, sine.data()), 0);
    const int list[] = {kPlay0, kAin0};
    double rate = 1000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, kPeriod, 2, list, &rate), 0);
    std::vector<double> got;
    ReadAin0(3 * kPeriod, kPeriod, got);
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
    for (size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], sine[k % kPeriod], kCode) << k;
    ExpectNoUnderflow();
}

// The application keeps the queue filled while the stream runs: 4 s at 5000 scans/s of a
// ramp that never repeats within the run, every value back in order, no underflow.
TEST_F(StreamOut, AperiodicRefilledForSecondsPlaysEveryValueInOrder) {
    Open();
    constexpr double kRate = 5000;
    constexpr int kBlock = 500;
    constexpr int kScans = 20000;
    auto value = [](long k) { return (k % 4000) / 400.0; };  // 0 to 9.9975 V
    ASSERT_EQ(ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, kRate), 0);
    long written = 0;
    auto write = [&](int count) {
        std::vector<double> block(static_cast<size_t>(count));
        for (auto& v : block) v = value(written++);
        int room = -1;
        ASSERT_EQ(ZRN_WriteAperiodicStreamOut(handle_, 0, count, block.data(), &room), 0);
        EXPECT_GE(room, 0);
    };
    write(static_cast<int>(kRate));  // a second ahead
    const int list[] = {kPlay0, kAin0};
    double rate = kRate;
    ASSERT_EQ(ZRN_eStreamStart(handle_, kBlock, 2, list, &rate), 0);
    std::vector<double> got;
    while (static_cast<int>(got.size()) < kScans) {
        ReadAin0(static_cast<int>(got.size()) + kBlock, kBlock, got);
        write(kBlock);  // stays a second ahead, also past the last scan read
    }
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_NEAR(got[k], value(static_cast<long>(k)), kCode) << k;
    ExpectNoUnderflow();
}

// Values queued just before the start play from the first scan: the start waits until the
// device holds what it can take of them (started at once, the device played an empty buffer
// while the slot's thread was still sending; most visibly with a scan list of stream-outs
// only, whose start is quick). With AIN0 in the scan list the values are read back too.
TEST_F(StreamOut, AperiodicValuesQueuedBeforeTheStartPlayFromTheFirstScan) {
    Open();
    constexpr double kRate = 100000;
    auto value = [](long k) { return (k % 4000) / 400.0; };
    for (bool readBack : {false, true, false, true}) {
        SCOPED_TRACE(readBack ? "with AIN0" : "stream-out only");
        ASSERT_EQ(ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, kRate), 0);
        std::vector<double> values(20000);  // 0.2 s: more than the device buffer holds
        for (size_t k = 0; k < values.size(); ++k) values[k] = value(static_cast<long>(k));
        int room = 0;
        ASSERT_EQ(ZRN_WriteAperiodicStreamOut(handle_, 0, static_cast<int>(values.size()),
                                              values.data(), &room),
                  0);
        const int list[] = {kPlay0, kAin0};
        double rate = kRate;
        ASSERT_EQ(ZRN_eStreamStart(handle_, 1000, readBack ? 2 : 1, list, &rate), 0);
        std::vector<double> got;
        if (readBack)
            ReadAin0(3000, 1000, got);
        else
            ASSERT_TRUE(WaitPlayed(3000));
        ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_NEAR(got[k], value(static_cast<long>(k)), kCode) << "scan " << k;
        ExpectNoUnderflow();
    }
}

// An aperiodic slot configured again while its thread still holds values the device had no
// room for (no stream runs): none of the old values reaches the new slot. The old thread used
// to end only after the device's slot was set up again, and could fill it with its own values
// in between.
TEST_F(StreamOut, ReplacingAnAperiodicSlotLeavesNoneOfItsValues) {
    Open();
    constexpr double kRate = 100000;
    const int list[] = {kPlay0, kAin0};
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int room = 0;
        ASSERT_EQ(ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, kRate), 0);
        const std::vector<double> old(20000, 9.0);  // the device takes 4096 of them
        ASSERT_EQ(ZRN_WriteAperiodicStreamOut(handle_, 0, 20000, old.data(), &room), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread waits for room
        ASSERT_EQ(ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, kRate), 0);
        const std::vector<double> fresh(20000, 1.0);
        ASSERT_EQ(ZRN_WriteAperiodicStreamOut(handle_, 0, 20000, fresh.data(), &room), 0);
        double rate = kRate;
        ASSERT_EQ(ZRN_eStreamStart(handle_, 1000, 2, list, &rate), 0);
        std::vector<double> got;
        ReadAin0(2000, 1000, got);
        ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
        for (size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], 1.0, kCode) << "scan " << k;
    }
}

TEST_F(StreamOut, ConfigurationAndStartChecks) {
    Open();
    // The host queue holds ZRN_STREAM_OUT_BUFFER_MAX_NUM_SECONDS x rate values.
    SetConfig(ZRN_STREAM_OUT_BUFFER_MAX_NUM_SECONDS, 1);
    std::vector<double> values(2000, 1.0);
    int room = 0;
    const int name = 60500;  // DEVICE_NAME_DEFAULT, a string
    struct {
        const char* what;
        int code;
        int expected;
    } cases[] = {
        {"periodic index -1", ZRN_PeriodicStreamOut(handle_, -1, kDac0, 1000, 4, values.data()),
         ZRNE_INVALID_STREAM_OUT_INDEX},
        {"periodic index 4", ZRN_PeriodicStreamOut(handle_, 4, kDac0, 1000, 4, values.data()),
         ZRNE_INVALID_STREAM_OUT_INDEX},
        {"aperiodic index 4", ZRN_InitializeAperiodicStreamOut(handle_, 4, kDac0, 1000),
         ZRNE_INVALID_STREAM_OUT_INDEX},
        {"write index 4", ZRN_WriteAperiodicStreamOut(handle_, 4, 1, values.data(), &room),
         ZRNE_INVALID_STREAM_OUT_INDEX},
        {"periodic null", ZRN_PeriodicStreamOut(handle_, 0, kDac0, 1000, 4, nullptr),
         ZRNE_NULL_POINTER},
        {"periodic empty", ZRN_PeriodicStreamOut(handle_, 0, kDac0, 1000, 0, values.data()),
         ZRNE_INVALID_PARAMETER},
        {"rate above 100000", ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, 100000.5),
         ZRNE_INVALID_PARAMETER},
        {"rate 0", ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, 0), ZRNE_INVALID_PARAMETER},
        {"string target", ZRN_InitializeAperiodicStreamOut(handle_, 0, name, 1000),
         ZRNE_FUNCTION_DOES_NOT_SUPPORT_THIS_TYPE},
        {"no register", ZRN_InitializeAperiodicStreamOut(handle_, 0, 7777, 1000),
         ZRNE_INVALID_ADDRESS},
        // An analog input is read-only: the device refuses it as a target.
        {"read-only target", ZRN_InitializeAperiodicStreamOut(handle_, 0, kAin0, 1000), 2397},
        {"write to an empty slot", ZRN_WriteAperiodicStreamOut(handle_, 1, 1, values.data(), &room),
         ZRNE_STREAM_OUT_SLOT_NOT_APERIODIC},
        {"periodic beyond the queue",
         ZRN_PeriodicStreamOut(handle_, 2, kDac0, 1000, 1001, values.data()),
         ZRNE_STREAM_OUT_QUEUE_OVERFLOW},
        // The queue takes it, the device buffer (16384 bytes: 4096 floats) does not.
        {"periodic beyond the device buffer",
         ZRN_PeriodicStreamOut(handle_, 3, kDac0, 5000, 4097, std::vector<double>(4097).data()),
         2398},
        {"rate exactly 100000", ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, 100000), 0},
        {"write beyond the queue",
         ZRN_WriteAperiodicStreamOut(handle_, 0, 100001, std::vector<double>(100001).data(), &room),
         ZRNE_STREAM_OUT_QUEUE_OVERFLOW},
        {"write null values", ZRN_WriteAperiodicStreamOut(handle_, 0, 1, nullptr, &room),
         ZRNE_NULL_POINTER},
        {"write null status", ZRN_WriteAperiodicStreamOut(handle_, 0, 1, values.data(), nullptr),
         ZRNE_NULL_POINTER},
        {"write negative count", ZRN_WriteAperiodicStreamOut(handle_, 0, -1, values.data(), &room),
         ZRNE_INVALID_PARAMETER},
        {"write nothing", ZRN_WriteAperiodicStreamOut(handle_, 0, 0, nullptr, &room), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
    EXPECT_EQ(room, 100000);  // the room reported by the write of nothing

    ASSERT_EQ(ZRN_PeriodicStreamOut(handle_, 1, kDac1, 1000, 4, values.data()), 0);
    EXPECT_EQ(ZRN_WriteAperiodicStreamOut(handle_, 1, 1, values.data(), &room),
              ZRNE_STREAM_OUT_SLOT_NOT_APERIODIC);
    // Slot 0 plays at 100000, slot 1 at 1000: no stream rate suits both.
    const int list[] = {kPlay0, kAin0};
    double rate = 1000;
    EXPECT_EQ(ZRN_eStreamStart(handle_, 100, 2, list, &rate), ZRNE_STREAM_OUT_RATE_MISMATCH);
    EXPECT_NE(sim_->Command("stream").find("running 0"), std::string::npos);
}

// A fractional rate: the stream starts when it asks for the rate the slot was configured with
// (or its whole number) and is refused at any other.
TEST_F(StreamOut, FractionalRateMatchesTheRateTheSlotWasConfiguredWith) {
    Open();
    const double wave[] = {1.0, 2.0};
    ASSERT_EQ(ZRN_PeriodicStreamOut(handle_, 0, kDac0, 1000.5, 2, wave), 0);
    const int list[] = {kPlay0, kAin0};
    for (double asked : {1000.5, 1000.0}) {
        double rate = asked;
        EXPECT_EQ(ZRN_eStreamStart(handle_, 100, 2, list, &rate), 0) << asked;
        EXPECT_EQ(ZRN_eStreamStop(handle_), 0);
    }
    double rate = 1000.25;
    EXPECT_EQ(ZRN_eStreamStart(handle_, 100, 2, list, &rate), ZRNE_STREAM_OUT_RATE_MISMATCH);
}

// A scan list of stream-out entries only: the stream runs at the top rate and plays the
// slot, reads have nothing to take, and a second stop finds it stopped.
TEST_F(StreamOut, StreamOutOnlyScanListAtTheTopRate) {
    Open();
    const double wave[] = {1.0, 2.0, 3.0};
    ASSERT_EQ(ZRN_PeriodicStreamOut(handle_, 0, kDac0, 100000, 3, wave), 0);
    const int list[] = {kPlay0};
    double rate = 100000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 1, 1, list, &rate), 0);
    EXPECT_EQ(rate, 100000);
    EXPECT_TRUE(WaitPlayed(100000));
    double data[4];
    int a = 0, b = 0;
    EXPECT_EQ(ZRN_eStreamRead(handle_, data, &a, &b), ZRNE_CANNOT_READ_OUT_ONLY_STREAM);
    EXPECT_EQ(ZRN_eStreamStop(handle_), 0);
    EXPECT_EQ(ZRN_eStreamStop(handle_), 0);
    ExpectNoUnderflow();
}

// Every target type a slot can drive, with a constant waveform: the register ends up holding
// the value, as the device wrote it.
TEST_F(StreamOut, EachTargetTypeReceivesItsValues) {
    Open();
    const struct {
        int slot, target, type;
        double value;
    } cases[] = {{0, kDac1, ZRN_FLOAT32, 1.25},
                 {1, kPort0State, ZRN_UINT16, 0xA5},
                 {2, kCounter0, ZRN_UINT32, 70000}};
    for (const auto& c : cases) {
        const double wave[] = {c.value, c.value};
        ASSERT_EQ(ZRN_PeriodicStreamOut(handle_, c.slot, c.target, 1000, 2, wave), 0) << c.target;
    }
    const int list[] = {kPlay0, kPlay0 + 1, kPlay0 + 2};
    double rate = 1000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 1, 3, list, &rate), 0);
    for (const auto& c : cases) ASSERT_TRUE(WaitPlayed(10, c.slot)) << c.slot;
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
    for (const auto& c : cases) {
        double value = -1;
        ASSERT_EQ(ZRN_eReadAddress(handle_, c.target, c.type, &value), 0);
        EXPECT_EQ(value, c.value) << c.target;
    }
}

// A slot configured again drops the old waveform: only the new one plays.
TEST_F(StreamOut, ReplacingASlotPlaysTheNewWaveform) {
    Open();
    const double first[] = {1.0, 1.0, 1.0, 1.0};
    const double second[] = {3.0, 4.0};
    ASSERT_EQ(ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, 1000), 0);
    int room = 0;
    ASSERT_EQ(ZRN_WriteAperiodicStreamOut(handle_, 0, 4, first, &room), 0);
    ASSERT_EQ(ZRN_PeriodicStreamOut(handle_, 0, kDac0, 1000, 4, first), 0);
    ASSERT_EQ(ZRN_PeriodicStreamOut(handle_, 0, kDac0, 1000, 2, second), 0);
    const int list[] = {kPlay0, kAin0};
    double rate = 1000;
    ASSERT_EQ(ZRN_eStreamStart(handle_, 10, 2, list, &rate), 0);
    std::vector<double> got;
    ReadAin0(20, 10, got);
    ASSERT_EQ(ZRN_eStreamStop(handle_), 0);
    for (size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], second[k % 2], kCode) << k;
}

// A device that stops draining (no stream runs): once its buffer and the host queue are full,
// a write waits a second and fails, and closing the device ends the thread that is waiting
// for room. Writes after the close find no device.
TEST_F(StreamOut, UndrainedDeviceFillsTheQueueAndCloseEndsTheThread) {
    Open();
    SetConfig(ZRN_STREAM_OUT_BUFFER_MAX_NUM_SECONDS, 1);
    ASSERT_EQ(ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, 1000), 0);
    std::vector<double> block(1000, 0.5);
    int room = 0, code = 0;
    for (int i = 0; i < 20 && code == 0; ++i)
        code = ZRN_WriteAperiodicStreamOut(handle_, 0, 1000, block.data(), &room);
    EXPECT_EQ(code, ZRNE_STREAM_OUT_QUEUE_OVERFLOW);
    EXPECT_GT(Field(Slot(), "buffered"), 0);  // what the thread moved before the device filled
    ASSERT_EQ(ZRN_Close(handle_), 0);
    EXPECT_EQ(ZRN_WriteAperiodicStreamOut(handle_, 0, 1, block.data(), &room), ZRNE_INVALID_HANDLE);
}

// The device refuses the buffer writes: the thread stops and later writes say so.
TEST_F(StreamOut, AnErrorInTheThreadStopsLaterWrites) {
    Open();
    ASSERT_EQ(ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, 1000), 0);
    sim_->Command("fault device-error " + std::to_string(kOut0BufferF32) + " 2398");
    const double values[] = {1.0, 2.0};
    int room = 0, code = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (code == 0 && std::chrono::steady_clock::now() < deadline) {
        code = ZRN_WriteAperiodicStreamOut(handle_, 0, 2, values, &room);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(code, ZRNE_STREAM_STOPPING);
    EXPECT_EQ(ZRN_WriteAperiodicStreamOut(handle_, 0, 0, nullptr, &room), ZRNE_STREAM_STOPPING);
    // Configuring the slot again gives a working stream-out.
    sim_->Command("clear");
    ASSERT_EQ(ZRN_InitializeAperiodicStreamOut(handle_, 0, kDac0, 1000), 0);
    EXPECT_EQ(ZRN_WriteAperiodicStreamOut(handle_, 0, 2, values, &room), 0);
}

}  // namespace
}  // namespace zrntest
