// Streams over USB against simulated devices on the emulated bus: the device pushes its
// packets on its stream endpoint beside the command endpoints; a K8's stop drains what the
// device had already queued there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "StreamEngine.h"
#include "UsbLab.h"
#include "support/LoopbackLab.h"

namespace zrntest {
namespace {

constexpr int kAin0 = 0;
constexpr int kScanNumber = 4898;  // low 16 bits of the scan's index since the enable
const int kList[] = {kAin0, kScanNumber};

class UsbStream : public UsbTest {
  protected:
    bool WaitForStatus(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (lab_->Device(0).Stream().Status().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Reads scans of AIN0 and the scan number; the scan numbers must count from 0.
    void ReadCounting(int handle, int scans, int scansPerRead) {
        std::vector<double> data(static_cast<size_t>(2 * scansPerRead));
        long scan = 0;
        while (scan < scans) {
            int deviceBacklog = 0, libraryBacklog = 0;
            ASSERT_EQ(ZRN_eStreamRead(handle, data.data(), &deviceBacklog, &libraryBacklog), 0);
            for (int s = 0; s < scansPerRead; ++s, ++scan)
                ASSERT_EQ(data[static_cast<size_t>(2 * s + 1)], scan % 0x10000) << "scan " << scan;
        }
    }
};

// Every scan in order on the stream endpoint; after a stop and a restart the new stream
// begins at its own first scan, whatever the old one left on the endpoint.
TEST_F(UsbStream, EveryScanInOrderThenStopAndRestart) {
    if (IsSkipped()) return;
    Lab({7});
    int handle = 0;
    ASSERT_EQ(ZRN_Open(ZRN_dtK7, ZRN_ctUSB, "ANY", &handle), 0);
    double rate = 2000;
    ASSERT_EQ(ZRN_eStreamStart(handle, 200, 2, kList, &rate), 0);
    EXPECT_TRUE(WaitForStatus("running 1 target usb"));
    ReadCounting(handle, 4000, 200);
    unsigned size = 1, backlog = 1;
    ASSERT_EQ(ZRN_GetStreamTCPReceiveBufferStatus(handle, &size, &backlog), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(backlog, 0u);
    ASSERT_EQ(ZRN_eStreamStop(handle), 0);
    EXPECT_TRUE(WaitForStatus("running 0"));
    ASSERT_EQ(ZRN_StreamRestart(handle), 0);
    ReadCounting(handle, 2000, 200);
    ASSERT_EQ(ZRN_eStreamStop(handle), 0);
}

// A K8 (analog blocks straddling the 64-byte packets) stops only once the packets it had
// queued on its stream endpoint are read.
TEST_F(UsbStream, K8StopDrainsTheStreamEndpoint) {
    if (IsSkipped()) return;
    Lab({8});
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_DEBUG_LOG_LEVEL, ZRN_INFO), 0);
    int handle = 0;
    ASSERT_EQ(ZRN_Open(ZRN_dtK8, ZRN_ctUSB, "ANY", &handle), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        double rate = 1000;
        ASSERT_EQ(ZRN_eStreamStart(handle, 100, 2, kList, &rate), 0);
        ReadCounting(handle, 1000, 100);
        ASSERT_EQ(ZRN_eStreamStop(handle), 0);
        EXPECT_TRUE(WaitForStatus("running 0"));
    }
    EXPECT_TRUE(
        WaitForFileText(LibraryDir() + "zrn.log", "AutoResponseWatchdog successfully flushed"));
}

}  // namespace
}  // namespace zrntest
