// Shared by the stream integration tests: a simulated device opened over loopback with its
// stream port configured, whole-scan reads, and counts of the process's descriptors and threads.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

#include "TcpTestSupport.h"

namespace zrntest {

constexpr int kAin0 = 0;
constexpr int kAin1 = 2;
constexpr int kScanNumber = 4898;  // low 16 bits of the scan's index since the enable

inline int CountEntries(const char* directory) {
    int n = 0;
    if (DIR* d = opendir(directory)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

class StreamFixture : public ::testing::Test {
  protected:
    void Open(std::vector<std::string> args, int deviceType = ZRN_dtK7) {
        InstallShippedConstants();
        sim_ = std::make_unique<SimulatorProcess>(args);
        SetConfig(ZRN_STREAM_PORT, sim_->First().streamPort);
        ASSERT_EQ(ZRN_Open(deviceType, ZRN_ctTCP, Identifier(sim_->First()).c_str(), &handle_), 0);
    }
    void TearDown() override { ZRN_CloseAll(); }

    // Reads until `scans` scans have arrived; each scan goes to the checker.
    template <class Check>
    void ReadScans(int scans, int scansPerRead, int channels, Check check) {
        std::vector<double> data(static_cast<size_t>(scansPerRead * channels));
        for (int done = 0; done < scans; done += scansPerRead) {
            int deviceBacklog = -1, libraryBacklog = -1;
            ASSERT_EQ(ZRN_eStreamRead(handle_, data.data(), &deviceBacklog, &libraryBacklog), 0);
            ASSERT_GE(deviceBacklog, 0);
            ASSERT_GE(libraryBacklog, 0);
            for (int s = 0; s < scansPerRead; ++s) check(&data[static_cast<size_t>(s * channels)]);
        }
    }

    // Reads (scansPerRead scans of AIN0 as a raw counter and the scan number) until a read
    // fails; every scan must continue the sequence. Returns the failing read's code.
    int ReadCountingUntilError(int scansPerRead, long* scan) {
        std::vector<double> data(static_cast<size_t>(scansPerRead * 2));
        for (;;) {
            int deviceBacklog = 0, libraryBacklog = 0;
            const int code = ZRN_eStreamRead(handle_, data.data(), &deviceBacklog, &libraryBacklog);
            if (code != 0) return code;
            for (int s = 0; s < scansPerRead; ++s, ++*scan) {
                const double* v = &data[static_cast<size_t>(2 * s)];
                EXPECT_EQ(v[0], *scan % 0xFFFF) << "scan " << *scan;
                EXPECT_EQ(v[1], *scan % 0x10000) << "scan " << *scan;
                if (v[1] != *scan % 0x10000) return -1;
            }
        }
    }

    std::unique_ptr<SimulatorProcess> sim_;
    int handle_ = 0;
};

}  // namespace zrntest
