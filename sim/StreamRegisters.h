// The device's stream registers (addresses of the register map) and the status codes of its
// stream data. Kept here, in the device model, independently of the library's own tables.
#pragma once

namespace zrnsim::stream {

// Stream-in configuration, read when the stream is enabled.
constexpr int kScanRate = 4002;             // FLOAT32 Hz; reads back the rate the scan clock uses
constexpr int kNumAddresses = 4004;         // UINT32, 1 to kMaxScanList
constexpr int kSamplesPerPacket = 4006;     // UINT32 data words per packet; 0: the device chooses
constexpr int kDataTarget = 4016;           // UINT32, one of the targets below
constexpr int kBurstScans = 4020;           // UINT32 scans of a burst; 0: until stopped
constexpr int kNextTransactionId = 4038;    // UINT32 (K8): transaction ID of the next packet
constexpr int kScanList = 4100;             // UINT32 entry i at 4100 + 2i
constexpr int kCommandResponseData = 4500;  // polled stream data (command-response)
constexpr int kEnable = 4990;               // UINT32: 1 starts, 0 stops
constexpr int kMaxScanList = 128;

// Stream-out slot n (0-3): UINT32 registers at base + 2n, buffer data registers below.
constexpr int kStreamOuts = 4;
constexpr int kOutTarget = 4040;
constexpr int kOutAllocate = 4050;
constexpr int kOutLoopValues = 4060;
constexpr int kOutSetLoop = 4070;
constexpr int kOutEnable = 4080;
constexpr int kOutStatus = 4090;
constexpr int kOutBufferU16 = 4400;  // + n
constexpr int kOutBufferU32 = 4410;  // + 2n
constexpr int kOutBufferF32 = 4420;  // + 2n

// Scan-list entries that are not data registers.
constexpr int kOutPlay = 4800;  // 4800 + n: play stream-out n in this scan
constexpr int kClockLow = 4895;
constexpr int kClockHigh = 4897;
constexpr int kScanCounter = 4898;

// Values of the data target register.
constexpr unsigned kTargetEthernet = 1;
constexpr unsigned kTargetUsb = 2;
constexpr unsigned kTargetWifi = 4;
constexpr unsigned kTargetCommandResponse = 16;

// Status field of a stream packet or command-response frame.
constexpr int kStatusNormal = 0;
constexpr int kStatusDataContinues = 2940;
constexpr int kStatusRecovered = 2941;  // additional word: scans skipped before the dummy scan
constexpr int kStatusBurstComplete = 2944;

// The scan clock ticks at 40 MHz; a scan period is a whole number of ticks.
constexpr double kClockHz = 40e6;
constexpr unsigned kMinPeriodTicks = 8;        // 5 MHz
constexpr double kMaxSamplesPerSecond = 10e6;  // scan rate × data words per scan

}  // namespace zrnsim::stream
