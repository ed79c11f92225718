// The stream engine on a manual clock: configuration through Feedback packets, and the exact
// bytes of the stream packets and command-response frames it produces.
#include <gtest/gtest.h>

#include <cmath>

#include "AnalogCodec.h"
#include "CalibrationFlash.h"
#include "DeviceErrors.h"
#include "StreamFixture.h"

namespace zrnsim::test {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A counter on AIN0 (code k for scan k) beside the scan counter: every word is predictable.
DeviceConfig CountingK7(uint32_t bufferBytes = 32768) {
    // The buffer size is the only field changed from the fixture's device.
    DeviceConfig config = Device(7, {{"AIN0", "counter:start=0,step=1"}});
    config.streamBufferBytes = bufferBytes;
    return config;
}

// 1000 scans a second over AIN0 (address 0) and the scan counter at 4898, with four samples per
// packet: two scans of two words each.
const StreamSetup kCounting = {1000.0f, {0, 4898}, 4, 1, 0};

// The scan clock counts whole ticks of 40 MHz. 3000 asks for 13333.3 ticks, truncated to 13333, so
// it reads back 40e6 / 13333. Rates of zero or below read back 0, and 1e9 is capped at 5 MHz,
// eight ticks.
TEST(StreamConfigTest, ScanRateReadsBackTheRateOfTheScanClock) {
    const struct {
        float requested;
        float readBack;
    } cases[] = {{1000.0f, 1000.0f},
                 {3000.0f, static_cast<float>(40e6 / 13333)},  // 40 MHz / whole ticks
                 {0.0f, 0.0f},
                 {-5.0f, 0.0f},
                 {1e9f, 5e6f}};  // at most 5 MHz
    for (const auto& c : cases) {
        StreamBench bench;
        bench.Ask({WFloat(4002, c.requested)});
        // The answer is 8 header bytes followed by the float at offset 8.
        Bytes answer = bench.Ask({R(4002, 2)});
        ASSERT_EQ(answer.size(), 12u);
        EXPECT_EQ(BitsFloat(GetU32(&answer[8])), c.readBack) << c.requested;
    }
}

// Each setup is accepted when written and refused only on enable. The refusal is a 9-byte
// exception answer whose record names error 2396 and the register at fault, and 4990 still reads 0
// afterwards. substr(24) skips eight bytes of Hex text, three characters per byte, leaving the
// data.
TEST(StreamConfigTest, EnableRefusesWhatTheDeviceCannotStream) {
    struct Case {
        const char* what;
        int type;
        StreamSetup setup;
        int address;  // named by the error record, with device error 2396
    };
    const Case cases[] = {
        {"rate 0", 7, {0.0f, {0}, 4, 1, 0}, 4002},
        {"no addresses", 7, {1000.0f, {}, 4, 1, 0}, 4004},
        {"polled data register", 7, {1000.0f, {0, 4500}, 4, 1, 0}, 4102},
        {"no such stream-out", 7, {1000.0f, {4804}, 4, 1, 0}, 4100},
        {"second word of an input", 7, {1000.0f, {1}, 4, 1, 0}, 4100},
        {"unknown register", 7, {1000.0f, {0, 2, 9999}, 4, 1, 0}, 4104},
        {"data target", 7, {1000.0f, {0}, 4, 3, 0}, 4016},
        {"packet over the link limit", 7, {1000.0f, {0}, 513, 1, 0}, 4006},
        {"samples per second", 7, {4e6f, {0, 2, 4}, 0, 1, 0}, 4002},
        {"K8 input beyond AIN7", 8, {1000.0f, {16}, 4, 1, 0}, 4100},
    };
    for (const auto& c : cases) {
        StreamBench bench(Device(c.type));
        ASSERT_TRUE(bench.Configure(c.setup)) << c.what;
        Bytes answer = bench.Enable();
        ASSERT_EQ(answer.size(), 9u) << c.what;
        EXPECT_EQ(answer[7], 0xCC) << c.what;
        EXPECT_EQ(bench.ErrorRecord(answer), std::make_pair(2396, c.address)) << c.what;
        EXPECT_EQ(Hex(bench.Ask({R(4990, 2)})).substr(24), "00 00 00 00") << c.what;
    }
}

// Disabling a stopped stream gives 2620, enabling answers with function 76 and sets 4990 to 1,
// enabling again gives 2395, and the value 2 gives 2396. Disabling then succeeds and 4990 returns
// to 0.
TEST(StreamConfigTest, EnableAndDisableFollowTheStreamState) {
    StreamBench bench(CountingK7());
    ASSERT_TRUE(bench.Configure(kCounting));
    Bytes stop = bench.Enable(0);  // nothing runs
    ASSERT_EQ(stop.size(), 9u);
    EXPECT_EQ(bench.ErrorRecord(stop), std::make_pair(2620, 4990));
    EXPECT_EQ(bench.Enable(1)[7], 76);
    EXPECT_EQ(Hex(bench.Ask({R(4990, 2)})).substr(24), "00 00 00 01");
    Bytes again = bench.Enable(1);
    EXPECT_EQ(bench.ErrorRecord(again), std::make_pair(2395, 4990));
    Bytes two = bench.Enable(2);
    EXPECT_EQ(bench.ErrorRecord(two), std::make_pair(2396, 4990));
    EXPECT_EQ(bench.Enable(0)[7], 76);
    EXPECT_EQ(Hex(bench.Ask({R(4990, 2)})).substr(24), "00 00 00 00");
}

// One scan falls due each millisecond from time 0, so 3.5 ms brings scans 0 to 3: eight words, two
// packets. The first packet's backlog of 8 bytes is the second packet's four words, still waiting.
TEST(StreamPacketTest, PacketsFollowTheScanClockByteForByte) {
    StreamBench bench(CountingK7());
    ASSERT_TRUE(bench.Configure(kCounting));
    bench.Enable();
    bench.Advance(microseconds(3500));  // scans 0-3 are due: 8 words, two packets
    bench.Pump();
    // tid, protocol 0, length 18, unit 1, function 76, type 16, 0, backlog (bytes), status,
    // additional word, then AIN0's code and the scan counter of two scans.
    EXPECT_EQ(Hex(bench.TakePacket(4)),
              "00 00 00 00 00 12 01 4C 10 00 00 08 00 00 00 00 00 00 00 00 00 01 00 01");
    EXPECT_EQ(Hex(bench.TakePacket(4)),
              "00 01 00 00 00 12 01 4C 10 00 00 00 00 00 00 00 00 02 00 02 00 03 00 03");
    bench.Pump();  // nothing new is due
    EXPECT_TRUE(bench.TakePacket(4).empty());
    // The clock is now at 5.5 ms, so scans 4 and 5 fall due at 4 and 5 ms.
    bench.Advance(milliseconds(2));  // scans 4 and 5
    bench.Pump();
    EXPECT_EQ(Hex(bench.TakePacket(4)),
              "00 02 00 00 00 12 01 4C 10 00 00 00 00 00 00 00 00 04 00 04 00 05 00 05");
}

// At 40000 scans a second a scan takes 25 µs. 1638400 µs hold 65536 intervals, so there are 65537
// scans from time 0, one per packet. Packet 65536's 16-bit ID wraps to 0. The counter starting at
// 65533 skips 65535, the dummy code, and goes on at 0.
TEST(StreamPacketTest, TransactionIdsWrapAndCountersWrapBelowTheDummyCode) {
    DeviceConfig config = Device(7, {{"AIN0", "counter:start=65533,step=1"}});
    StreamBench bench(config);
    ASSERT_TRUE(bench.Configure({40000.0f, {0}, 1, 1, 0}));  // one scan per packet
    bench.Enable();
    bench.Advance(microseconds(1638400));  // 65537 scans of 25 µs
    bench.Pump();
    std::vector<uint16_t> codes;
    uint16_t lastTid = 0;
    // The assignment in the condition drains packets until TakePacket returns empty.
    for (Bytes p; !(p = bench.TakePacket(1)).empty();) {
        lastTid = GetU16(&p[0]);
        // Byte 16 is the first data word, AIN0's code.
        if (codes.size() < 4) codes.push_back(GetU16(&p[16]));
    }
    EXPECT_EQ(lastTid, 0);  // packet 65536 carries ID 0 again
    EXPECT_EQ(codes, (std::vector<uint16_t>{65533, 65534, 0, 1}));
}

// The client accepts nothing, so by 300 ms 301 scans (times 0 to 300) fill 1204 bytes. By 600 ms
// 601 scans are due: 512 fit, and the 89 scans from 512 to 600 are skipped in one overflow.
TEST(StreamPacketTest, ClientFallingBehindFillsTheBufferThenRecoveryMarksTheGap) {
    StreamBench bench(CountingK7(2048));  // 1024 words: 512 scans of two words
    StreamSetup setup = kCounting;
    setup.samplesPerPacket = 8;
    ASSERT_TRUE(bench.Configure(setup));
    bench.sink.room = 0;  // the client does not read
    bench.Enable();
    bench.Advance(milliseconds(300));
    bench.Pump();
    EXPECT_EQ(bench.device->Stream().Snapshot().backlogBytes, 1204u);  // 301 scans waiting
    bench.Advance(milliseconds(300));                                  // scans 512-600 find no room
    bench.Pump();
    auto counters = bench.device->Stream().Snapshot();
    EXPECT_EQ(counters.backlogBytes, 2048u);
    EXPECT_EQ(counters.overflows, 1u);
    EXPECT_EQ(counters.skipped, 89u);

    // The sink now takes everything: 512 scans leave in 128 packets of four scans. The first
    // reports 0x7F0 = 2032 bytes of backlog, the 2048 bytes buffered less its own 16.
    bench.sink.room = SIZE_MAX;  // the client reads again: the buffer drains
    bench.Pump();
    Bytes first = bench.TakePacket(8);
    EXPECT_EQ(Hex(first).substr(0, 47), "00 00 00 00 00 1A 01 4C 10 00 07 F0 00 00 00 00");
    for (int i = 1; i < 128; ++i) ASSERT_FALSE(bench.TakePacket(8).empty());
    // Scan 601 finds the buffer empty: a dummy scan in its place, then the data, in a packet
    // whose status says how many scans were skipped before it.
    bench.Advance(milliseconds(4));
    bench.Pump();
    EXPECT_EQ(Hex(bench.TakePacket(8)),
              "00 80 00 00 00 1A 01 4C 10 00 00 00 0B 7D 00 59 "
              "FF FF FF FF 02 5A 02 5A 02 5B 02 5B 02 5C 02 5C");
}

TEST(StreamPacketTest, OverflowFaultLosesExactlyThatManyScans) {
    StreamBench bench(CountingK7());
    ASSERT_TRUE(bench.Configure(kCounting));
    bench.Enable();
    bench.Advance(microseconds(1500));
    bench.Pump();
    // substr(48) starts at byte 16, the data.
    EXPECT_EQ(Hex(bench.TakePacket(4)).substr(48), "00 00 00 00 00 01 00 01");
    bench.device->Stream().AddFault(StreamFault::Parse("overflow 5"));
    bench.Advance(milliseconds(8));  // scans 2-9: 2-6 are lost, the dummy scan stands for 7
    bench.Pump();
    // Status 0x0B7D, 5 lost scans in the additional word, and 4 bytes of backlog: scan 9, which
    // leaves with scan 10 at 10 ms.
    EXPECT_EQ(Hex(bench.TakePacket(4)),
              "00 01 00 00 00 12 01 4C 10 00 00 04 0B 7D 00 05 FF FF FF FF 00 08 00 08");
    bench.Advance(milliseconds(1));
    bench.Pump();
    EXPECT_EQ(Hex(bench.TakePacket(4)).substr(48), "00 09 00 09 00 0A 00 0A");
}

// Five scans are ten words, so the third packet pads scan 4 with one dummy scan and carries status
// 0x0B80. Backlogs count down 12, 4 and 0 bytes. The stream then stops by itself, so 4990 reads 0
// and disabling reports 2620.
TEST(StreamPacketTest, BurstEndsWithPaddedPacketAndStopsByItself) {
    StreamBench bench(CountingK7());
    StreamSetup setup = kCounting;
    setup.burstScans = 5;
    ASSERT_TRUE(bench.Configure(setup));
    bench.Enable();
    bench.Advance(milliseconds(20));
    bench.Pump();
    // From the backlog on: backlog, status, additional word, data.
    EXPECT_EQ(Hex(bench.TakePacket(4)).substr(30), "00 0C 00 00 00 00 00 00 00 00 00 01 00 01");
    EXPECT_EQ(Hex(bench.TakePacket(4)).substr(30), "00 04 00 00 00 00 00 02 00 02 00 03 00 03");
    EXPECT_EQ(Hex(bench.TakePacket(4)).substr(30), "00 00 0B 80 00 00 00 04 00 04 FF FF FF FF");
    EXPECT_TRUE(bench.TakePacket(4).empty());
    EXPECT_EQ(Hex(bench.Ask({R(4990, 2)})).substr(24), "00 00 00 00");
    EXPECT_EQ(bench.ErrorRecord(bench.Enable(0)), std::make_pair(2620, 4990));
}

// Pump starts the stall at time 0. Scans still fall due but nothing is sent, so by 40 ms 41 scans
// wait as 164 bytes. By 60 ms the 50 ms stall is over and 61 scans are due: 30 full packets of
// scans 0 to 59 go out in order, and scan 60 waits for its pair.
TEST(StreamPacketTest, StallHoldsPacketsBackWhileScansGoOn) {
    StreamBench bench(CountingK7());
    ASSERT_TRUE(bench.Configure(kCounting));
    bench.Enable();
    bench.device->Stream().AddFault(StreamFault::Parse("stall 50"));
    bench.Pump();  // the stall starts
    bench.Advance(milliseconds(40));
    bench.Pump();
    EXPECT_TRUE(bench.sink.bytes.empty());
    EXPECT_EQ(bench.device->Stream().Snapshot().backlogBytes, 164u);  // 41 scans
    bench.Advance(milliseconds(20));
    bench.Pump();
    for (uint16_t scan = 0; scan < 60; scan += 2) {
        Bytes p = bench.TakePacket(4);
        ASSERT_FALSE(p.empty()) << scan;
        // Offsets 18 and 22 hold the scan counter of each of the packet's two scans.
        EXPECT_EQ(GetU16(&p[18]), scan);
        EXPECT_EQ(GetU16(&p[22]), scan + 1);
    }
}

// Each fault spoils only the second packet, which holds scans 2 and 3. Unspoiled, that packet has
// ID 00 01, protocol 0, length 0x12, function 0x4C, type 0x10 and status 0. Offsets are in bytes
// and are tripled to index the Hex text.
TEST(StreamPacketTest, HeaderFaultsSpoilTheNamedField) {
    struct Case {
        const char* fault;
        size_t offset;  // of the spoiled bytes in the second packet
        const char* bytes;
    };
    const Case cases[] = {
        {"corrupt tid", 0, "00 02"},    {"corrupt protocol", 2, "00 01"},
        {"corrupt length", 4, "00 14"}, {"corrupt function", 7, "4D"},
        {"corrupt type", 8, "11"},      {"status 2942", 12, "0B 7E"},
    };
    for (const auto& c : cases) {
        StreamBench bench(CountingK7());
        ASSERT_TRUE(bench.Configure(kCounting));
        bench.Enable();
        bench.Advance(microseconds(1500));
        bench.Pump();
        ASSERT_FALSE(bench.TakePacket(4).empty());
        bench.device->Stream().AddFault(StreamFault::Parse(c.fault));
        bench.Advance(milliseconds(4));
        bench.Pump();
        Bytes spoiled = bench.TakePacket(4);
        ASSERT_FALSE(spoiled.empty()) << c.fault;
        std::string expected = c.bytes;
        EXPECT_EQ(Hex(spoiled).substr(3 * c.offset, expected.size()), expected) << c.fault;
        EXPECT_EQ(GetU16(&spoiled[20]), 3u) << c.fault;  // the data is intact
        Bytes next = bench.TakePacket(4);
        if (std::string(c.fault) == "status 2942") {
            EXPECT_TRUE(next.empty());  // a device error ends the stream
            EXPECT_EQ(Hex(bench.Ask({R(4990, 2)})).substr(24), "00 00 00 00");
        } else {
            // Apart from the status fault, the next packet has ID 2, so a corrupted ID does not
            // shift the sequence.
            EXPECT_EQ(Hex(next).substr(0, 47), "00 02 00 00 00 12 01 4C 10 00 00 00 00 00 00 00")
                << c.fault;
        }
    }
}

// After the first packet come 3 garbage bytes, a copy of the first packet, and then the packet
// with ID 1, so both faults act before that packet goes out.
TEST(StreamPacketTest, RepeatAndGarbageComeBeforeTheNextPacket) {
    StreamBench bench(CountingK7());
    ASSERT_TRUE(bench.Configure(kCounting));
    bench.Enable();
    bench.Advance(microseconds(1500));
    bench.Pump();
    Bytes first = bench.TakePacket(4);
    bench.device->Stream().AddFault(StreamFault::Parse("repeat"));
    bench.device->Stream().AddFault(StreamFault::Parse("garbage 3"));
    bench.Advance(milliseconds(2));
    bench.Pump();
    Bytes rest(bench.sink.bytes.begin() + 24, bench.sink.bytes.end());
    ASSERT_EQ(rest.size(), 3u + 24u + 24u);
    EXPECT_EQ(Hex(Bytes(rest.begin(), rest.begin() + 3)), "A5 A4 A7");
    EXPECT_EQ(Bytes(rest.begin() + 3, rest.begin() + 27), first);  // the stale packet
    EXPECT_EQ(GetU16(&rest[27]), 1u);                              // then the next ID
}

// Each input gets a distinct constant 24-bit code (step 0). Thirteen samples are the counter word
// plus 24 bytes of block, eight inputs of three bytes. That makes the length 36 and the type byte
// 0x11 instead of 0x10.
TEST(StreamPacketTest, K8SendsItsInputsAsOneTransposedBlock) {
    std::vector<std::pair<std::string, std::string>> signals;
    uint32_t codes[8];
    for (int j = 0; j < 8; ++j) {
        codes[j] = (0x123456u + 0x10F0E1u * static_cast<uint32_t>(j)) & 0xFFFFFF;
        signals.push_back(
            {"AIN" + std::to_string(j), "counter:start=" + std::to_string(codes[j]) + ",step=0"});
    }
    StreamBench bench(Device(8, signals));
    // The block stands where the first analog entry stands; the second adds no words.
    ASSERT_TRUE(bench.Configure({1000.0f, {4898, 6, 10}, 13, 1, 0}));
    bench.Enable();
    bench.Advance(microseconds(1500));
    bench.Pump();
    Bytes p = bench.TakePacket(13);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(Hex(p).substr(0, 47), "00 00 00 00 00 24 01 4C 11 00 00 00 00 00 00 00");
    EXPECT_EQ(GetU16(&p[16]), 0u);  // scan counter
    const uint8_t* block = &p[18];
    for (int j = 0; j < 8; ++j) {
        // Undo the transposition: input j's byte g has bit 7 - i from bit j of byte i of group g.
        uint32_t value = 0;
        for (int g = 0; g < 3; ++g) {
            uint32_t byte = 0;
            for (int i = 0; i < 8; ++i) byte |= ((block[8 * g + i] >> j) & 1u) << (7 - i);
            value = (value << 8) | byte;
        }
        EXPECT_EQ(value, codes[j]) << "input " << j;
    }
}

// With the USB link and target 2 the stream fills the USB endpoint, not the sink. A 64-byte packet
// holds 24 words after the 16-byte header, which is 12 scans. By 12 ms 13 scans are due, so one
// packet leaves with length 0x3A = 58 and 4 bytes of backlog. Its last word, at 62, is scan 11's
// counter.
TEST(StreamPacketTest, UsbTargetFillsTheUsbEndpoint) {
    DeviceConfig config = CountingK7();
    config.link = Link::kUsb;
    StreamBench bench(config);
    StreamSetup setup = kCounting;
    setup.target = 2;
    setup.samplesPerPacket = 0;  // the device fills its 64-byte packets: 24 words
    ASSERT_TRUE(bench.Configure(setup));
    bench.Enable();
    bench.Advance(milliseconds(12));  // 13 scans: one packet of 12 scans
    bench.Pump();
    EXPECT_TRUE(bench.sink.bytes.empty());
    uint8_t bytes[200];
    ASSERT_EQ(bench.device->Stream().Usb().Read(bytes, sizeof bytes), 64u);
    EXPECT_EQ(Hex(Bytes(bytes, bytes + 16)), "00 00 00 00 00 3A 01 4C 10 00 00 04 00 00 00 00");
    EXPECT_EQ(GetU16(&bytes[62]), 11u);
}

// Target 16 switches to polling through 4500, and nothing is pushed to the sink. No Pump is
// called: the poll itself finds the three due scans.
TEST(CommandResponseTest, PollsReturnWholeScansWithStatusWords) {
    StreamBench bench(Device(7, {{"AIN0", "counter:start=10,step=1"}}));
    StreamSetup setup = kCounting;
    setup.target = 16;
    ASSERT_TRUE(bench.Configure(setup));
    bench.Enable();
    bench.Advance(microseconds(2500));  // 3 scans
    // 5 samples asked: two whole scans; count, backlog bytes, status, additional, samples.
    EXPECT_EQ(Hex(bench.Ask({R(4500, 9)})).substr(6),
              "00 00 00 14 01 4C 00 04 00 04 00 00 00 00 00 0A 00 00 00 0B 00 01 00 00");
    // The next poll returns scan 2 alone: count 2, backlog 0.
    EXPECT_EQ(Hex(bench.Ask({R(4500, 9)})).substr(24),
              "00 02 00 00 00 00 00 00 00 0C 00 02 00 00 00 00 00 00");
    // Four registers leave no room for a sample, which gives 2393.
    EXPECT_EQ(bench.ErrorRecord(bench.Ask({R(4500, 4)})), std::make_pair(2393, 4500));
    EXPECT_TRUE(bench.sink.bytes.empty());  // nothing is pushed
    bench.Enable(0);
    EXPECT_EQ(bench.ErrorRecord(bench.Ask({R(4500, 9)})), std::make_pair(2620, 4500));
}

TEST(CommandResponseTest, BurstAndRecoveryShowInTheStatusWord) {
    StreamBench bench(Device(7, {{"AIN0", "counter:start=0,step=1"}}));
    StreamSetup setup = kCounting;
    setup.target = 16;
    setup.burstScans = 4;
    ASSERT_TRUE(bench.Configure(setup));
    bench.Enable();
    bench.device->Stream().AddFault(StreamFault::Parse("overflow 1"));
    bench.Advance(milliseconds(10));
    bench.Pump();  // scan 0 is lost, a dummy scan stands for scan 1, then scans 2-3
    // Fourteen registers are four header words and ten samples. Six samples are used, so four
    // words are zeroed. The status 0x0B80 and the 1 in the additional word appear together.
    EXPECT_EQ(Hex(bench.Ask({R(4500, 14)})).substr(24),
              "00 06 00 00 0B 80 00 01 FF FF FF FF 00 02 00 02 00 03 00 03 00 00 00 00 00 00 "
              "00 00");
    // After its four scans the burst has stopped the stream.
    EXPECT_EQ(Hex(bench.Ask({R(4990, 2)})).substr(24), "00 00 00 00");
}

// The device's codes against the host's formulas, computed here from the constants in flash.
TEST(AnalogCodecTest, CodesConvertBackWithTheFlashConstants) {
    // Each case turns a value into a code with the flash constants for serial 123 and back with
    // the host formula, within one code step. Model 7 picks a set of four constants by range: 0
    // above 5, 4 above 0.5, 8 above 0.05, else 12. Each set has a center at offset 2 and separate
    // slopes above and below it. Model 4 uses pair 2 * (address / 2) below input 8, else 10 for
    // ranges above 3 and 8 otherwise. Model 8 chains two linear sets and adds 273.15.
    struct Case {
        int type;
        int address;
        float range;
        double value;
    };
    const Case cases[] = {{7, 0, 10.0f, 1.5},    {7, 0, 10.0f, -7.25}, {7, 4, 1.0f, 0.3},
                          {7, 4, 0.01f, -0.004}, {4, 2, 10.0f, 4.0},   {4, 10, 2.4f, 1.2},
                          {4, 10, 3.2f, 1.9},    {8, 600, 2.4f, 300.0}};
    for (const auto& c : cases) {
        std::vector<float> k = CalibrationFlash::TrueConstants(c.type, 123);
        AnalogCodec codec(c.type, k);
        double code = codec.Code16(c.address, c.range, c.value);
        double value = 0, lsb = 0;
        if (c.type == 7) {
            size_t set = c.range > 5 ? 0 : c.range > 0.5 ? 4 : c.range > 0.05 ? 8 : 12;
            double center = k[set + 2];
            value = code >= center ? (code - center) * k[set] : (center - code) * k[set + 1];
            lsb = std::fabs(k[set]);
        } else if (c.type == 4) {
            size_t pair = c.address < 8    ? 2 * static_cast<size_t>(c.address / 2)
                          : c.range > 3.0f ? 10
                                           : 8;
            value = code * k[pair] + k[pair + 1];
            lsb = std::fabs(k[pair]);
        } else {
            size_t a = 12, t = 352;  // input 0: 2.4 V set, temperature set
            value = (code * k[a] + k[a + 3]) * k[t] + k[t + 3] + 273.15;
            lsb = std::fabs(k[a] * k[t]);
        }
        EXPECT_NEAR(value, c.value, lsb) << c.type << " " << c.address << " " << c.value;
    }
    AnalogCodec k8(8, CalibrationFlash::TrueConstants(8, 123));
    std::vector<float> k = CalibrationFlash::TrueConstants(8, 123);
    for (double volts : {2.5, -0.75}) {
        // The 24-bit code divided by 256 is on the 16-bit scale, so the center-and-slope formula
        // applies with a tolerance of a 256th of the slope.
        double v = k8.Code24(1, 4.8f, volts) / 256.0;  // input 1, range index 2
        size_t s = 44 + 8;
        double back = std::fabs(v - k[s + 2]) * (v < k[s + 2] ? k[s + 1] : k[s]);
        EXPECT_NEAR(back, volts, std::fabs(k[s]) / 256) << volts;
    }
    AnalogCodec k4(4, CalibrationFlash::TrueConstants(4, 123));
    // Values out of range saturate: the high one stops at 0xFFFE, one below the 0xFFFF dummy code,
    // and the low one at 0.
    EXPECT_EQ(k4.Code16(0, 10.0f, 1e6), 0xFFFE);  // never the dummy code
    EXPECT_EQ(k4.Code16(0, 10.0f, -1e6), 0);
}

TEST(AnalogCodecTest, StreamCarriesTheCodeOfTheSignal) {
    StreamBench bench(Device(7, {{"AIN0", "constant:1.5"}}));
    ASSERT_TRUE(bench.Configure({1000.0f, {0}, 1, 1, 0}));
    bench.Enable();
    bench.Pump();
    Bytes p = bench.TakePacket(1);
    ASSERT_FALSE(p.empty());
    AnalogCodec codec(7, CalibrationFlash::TrueConstants(7, bench.device->Config().serial));
    // The streamed word must equal the code the codec computes from this device's own serial
    // constants for the 10 V range.
    EXPECT_EQ(GetU16(&p[16]), codec.Code16(0, 10.0f, 1.5));
}

}  // namespace
}  // namespace zrnsim::test
