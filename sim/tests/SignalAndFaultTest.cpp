/*
 * Tests the text parsers for signal shapes and faults, and the fault plan that applies faults to
 * requests. Signal models are sampled at chosen times with a given source value. Faults are
 * checked for their defaults, counts and transports. The plan is checked for how each request uses
 * up those counts.
 */
#include <gtest/gtest.h>

#include "ConfigError.h"
#include "FaultPlan.h"
#include "SignalModel.h"

namespace zrnsim::test {
namespace {

// Sample takes a time in seconds and a source value that only loopback uses. The sine is offset +
// amplitude * sin(2π f t): at 0.25 s that is 0.5 + 2 = 2.5, at 0.75 s it is 0.5 - 2. The ramp
// rises from min to max over each period: 0.5 s of 2 gives 1, and 2.5 s wraps to 0.5 s.
TEST(SignalModelTest, ModelsFollowTheirParameters) {
    SignalModel constant(SignalShape::Parse("constant:1.25"));
    EXPECT_DOUBLE_EQ(constant.Sample(3.0, 0), 1.25);

    SignalModel sine(SignalShape::Parse("sine:amplitude=2,frequency=1,offset=0.5"));
    EXPECT_NEAR(sine.Sample(0.0, 0), 0.5, 1e-12);
    EXPECT_NEAR(sine.Sample(0.25, 0), 2.5, 1e-9);  // a quarter period: the peak
    EXPECT_NEAR(sine.Sample(0.75, 0), -1.5, 1e-9);

    SignalModel ramp(SignalShape::Parse("ramp:min=0,max=4,period=2"));
    EXPECT_NEAR(ramp.Sample(0.5, 0), 1.0, 1e-12);
    EXPECT_NEAR(ramp.Sample(2.5, 0), 1.0, 1e-12);  // repeats every period

    SignalModel noise(SignalShape::Parse("noise:amplitude=0.01,offset=1,seed=7"));
    SignalModel twin(SignalShape::Parse("noise:amplitude=0.01,offset=1,seed=7"));
    double first = noise.Sample(0, 0);
    EXPECT_NEAR(first, 1.0, 0.01);
    EXPECT_DOUBLE_EQ(first, twin.Sample(0, 0));  // the seed makes it repeatable
    // The model keeps state between calls: its second sample differs from its first.
    EXPECT_NE(first, noise.Sample(0, 0));

    SignalModel loopback(SignalShape::Parse("loopback:DAC0"));
    EXPECT_DOUBLE_EQ(loopback.Sample(0, 3.3), 3.3);
    EXPECT_EQ(loopback.Shape().source, "DAC0");
}

// Rejected: unknown kind, non-numeric value, key without value, unknown key, zero period, loopback
// without a source, and a value too large for a double.
TEST(SignalModelTest, RejectsBadSpecifications) {
    for (const char* bad : {"square:1", "constant:abc", "sine:amplitude", "sine:width=2",
                            "ramp:period=0", "loopback", "constant:1e999"})
        EXPECT_THROW(SignalShape::Parse(bad), ConfigError) << bad;
}

TEST(FaultTest, ParsesKindsCountsAndTransports) {
    Fault delay = Fault::Parse("delay 200");
    EXPECT_EQ(delay.kind, Fault::Kind::kDelay);
    EXPECT_EQ(delay.value, 200);
    EXPECT_EQ(delay.remaining, -1);  // delays last until cleared

    Fault drop = Fault::Parse("drop");
    EXPECT_EQ(drop.remaining, 1);  // distortions default to once

    Fault tid = Fault::Parse("foreign-tid extra times=3 tcp");
    EXPECT_TRUE(tid.extra);
    EXPECT_EQ(tid.remaining, 3);
    EXPECT_EQ(tid.transports, static_cast<int>(Transport::kTcp));

    // The first number is the start address and the second the value a hit returns.
    Fault error = Fault::Parse("device-error 1000 2500 exception=2 once");
    EXPECT_EQ(error.address, 1000);
    EXPECT_EQ(error.value, 2500);
    EXPECT_EQ(error.exception, 2);
    EXPECT_EQ(error.remaining, 1);

    for (const char* bad :
         {"", "explode", "delay", "delay -5", "short x", "drop sometimes", "device-error 1000",
          "device-error 70000 1", "drop extra", "device-error 1 2 exception=16"})
        EXPECT_THROW(Fault::Parse(bad), ConfigError) << bad;
}

// Decide applies all faults matching the transport to one request and uses up their counts. short
// times=2 is taken once by TCP and once by UDP, so a third request gets none. The delay matches
// only UDP and never runs out. Device errors are consumed by DeviceErrorFor, not by Decide.
TEST(FaultPlanTest, ConsumesCountsPerRequestAndTransport) {
    FaultPlan plan;
    plan.Add(Fault::Parse("short 2 times=2"));
    plan.Add(Fault::Parse("delay 50 udp"));
    plan.Add(Fault::Parse("device-error 10 2222 once"));

    FaultDecision tcp = plan.Decide(Transport::kTcp);
    EXPECT_EQ(tcp.shortBy, 2);
    EXPECT_EQ(tcp.delayMs, 0);  // the delay is for UDP only
    FaultDecision udp = plan.Decide(Transport::kUdp);
    EXPECT_EQ(udp.shortBy, 2);
    EXPECT_EQ(udp.delayMs, 50);
    EXPECT_EQ(plan.Decide(Transport::kTcp).shortBy, 0);  // used up

    EXPECT_FALSE(plan.DeviceErrorFor(0, 10, Transport::kTcp));  // 0..9 misses 10
    // Start 8 with count 4 covers 8 to 11, which includes 10.
    auto hit = plan.DeviceErrorFor(8, 4, Transport::kTcp);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->value, 2222);
    EXPECT_FALSE(plan.DeviceErrorFor(8, 4, Transport::kTcp));  // once

    // Once short and the device error are used up, only the unlimited delay is listed. Clear
    // returns how many faults it removed.
    EXPECT_EQ(plan.List().size(), 1u);
    EXPECT_EQ(plan.Clear(Fault::Kind::kDelay), 1);
    EXPECT_TRUE(plan.List().empty());
}

}  // namespace
}  // namespace zrnsim::test
