// Choosing the packet kind for an intent, and the operations each kind builds.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/CompositeModbusOperation.h"
#include "pipeline/TransactionIDGenerator.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "support/ScriptedConnection.h"

namespace {

using zrntest::Bytes;

// Sentinel for rows that attach no device; no row uses -1 as a device type (the demo row uses -4).
constexpr int kError = -1;

// Folds a returned packet kind and a thrown int error code into one value, so each table row can
// expect either.
int KindOrCode(const UserIntent& intent) {
    try {
        return ZRPipeline::GetOperationType(&intent);
    } catch (int code) {
        return code;
    }
}

// Per the rows: with no device, chunked constraints give CHUNKED_FEEDBACKS, plain Feedback gives
// FEEDBACK, and single-direction only gives SINGLE_DIRECTION for one frame and SIMULATED_FEEDBACK
// for more. A device that supports Feedback gets FEEDBACK even when only single-direction is
// allowed. A device without it needs single-direction allowed, or the result is
// ZRNE_UNKNOWN_ERROR. Type 12345 gives ZRNE_NOT_IMPLEMENTED, and type -4 gives DEMO even with
// nothing allowed.
TEST(OperationType, FromConstraintsAndDevice) {
    struct Case {
        const char* what;
        bool feedback, chunked, single;
        int deviceType;  // kError: no device
        bool deviceSupportsFeedback;
        int numFrames;
        int expected;
    };
    const Case cases[] = {
        {"Feedback only", true, false, false, kError, false, 2, FEEDBACK},
        {"chunked", true, true, false, kError, false, 2, CHUNKED_FEEDBACKS},
        {"default constraints", true, true, true, ZRN_dtK7, true, 2, CHUNKED_FEEDBACKS},
        {"single only, one frame", false, false, true, kError, false, 1, SINGLE_DIRECTION},
        {"single only, three frames", false, false, true, kError, false, 3, SIMULATED_FEEDBACK},
        {"device takes Feedback", false, false, true, ZRN_dtK7, true, 1, FEEDBACK},
        {"TALLY, one frame", true, true, true, ZRN_dtTALLY, false, 1, SINGLE_DIRECTION},
        {"QRB, three frames", true, true, true, ZRN_dtQRB, false, 3, SIMULATED_FEEDBACK},
        {"TALLY without single-direction", true, true, false, ZRN_dtTALLY, false, 1,
         ZRNE_UNKNOWN_ERROR},
        {"nothing allowed", false, false, false, kError, false, 1, ZRNE_UNKNOWN_ERROR},
        {"nothing allowed, no Feedback device", false, false, false, ZRN_dtK7, false, 1,
         ZRNE_UNKNOWN_ERROR},
        {"unrecognised device type", false, false, true, 12345, false, 1, ZRNE_NOT_IMPLEMENTED},
        {"demo device", false, false, false, -4, false, 1, DEMO},
    };
    for (const Case& c : cases) {
        UserIntent intent;
        OperationalConstraints constraints;
        constraints.SetAllowsFeedback(c.feedback);
        constraints.SetAllowsChunkedFeedbacks(c.chunked);
        constraints.SetAllowsSingleDirection(c.single);
        intent.SetOperationalConstraints(constraints);
        if (c.deviceType != kError) {
            // K7Facts fills the other device facts; each row varies only deviceType.
            DeviceFacts facts = zrntest::K7Facts();
            facts.deviceType = c.deviceType;
            intent.SetDevice(
                std::make_shared<zrntest::FakeTarget>(facts, c.deviceSupportsFeedback));
        }
        // One-register reads at 0, 10, 20; only the frame count affects the chosen kind.
        for (int f = 0; f < c.numFrames; ++f) intent.AddFrame(Frame(f * 10, 1, ZRN_READ));
        EXPECT_EQ(KindOrCode(intent), c.expected) << c.what;
    }
}

// Turning chunked Feedback on also sets plain Feedback, and turning chunked off again leaves plain
// Feedback set.
TEST(OperationType, ChunkedImpliesFeedback) {
    OperationalConstraints constraints;
    constraints.SetAllowsChunkedFeedbacks(true);
    EXPECT_TRUE(constraints.GetAllowsFeedback());
    constraints.SetAllowsChunkedFeedbacks(false);
    EXPECT_TRUE(constraints.GetAllowsFeedback());
}

// Builds three one-register writes of 1, 2 and 3 to addresses 100, 200 and 300, aimed at a device
// without Feedback support. Compression to arrays is off so the frames stay separate, and
// transaction ID mode is 0. data is filled through the caller's vector because each frame is built
// from a pointer into its bytes.
std::unique_ptr<UserIntent> ThreeWritesTo(int deviceType, std::vector<unsigned char>& data) {
    auto intent = std::make_unique<UserIntent>();
    DeviceFacts facts = zrntest::K7Facts(64);
    facts.deviceType = deviceType;
    intent->SetDevice(std::make_shared<zrntest::FakeTarget>(facts, false));
    ZRPipeline::SetDefaultConstraints(intent.get());
    intent->SetDoCompressToArrays(false);
    intent->SetTransactionIDMode(0);
    data = {0, 1, 0, 2, 0, 3};
    for (int f = 0; f < 3; ++f) intent->AddFrame(Frame(100 * (f + 1), &data[2 * f], 1, ZRN_WRITE));
    return intent;
}

TEST(OperationType, ADeviceWithoutFeedbackGetsOnePacketPerFrame) {
    std::vector<unsigned char> data;
    auto intent = ThreeWritesTo(ZRN_dtTALLY, data);
    ZRPipeline::PrepareIntent(intent.get(), 64);
    auto* chain = dynamic_cast<SimulatedFeedback*>(intent->GetOperation());
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->GetNumOperations(), 3);
    EXPECT_EQ(intent->GetNumFrames(), 3);
    // Each frame becomes its own 15-byte packet, so the third packet starts at byte 30.
    ASSERT_EQ(chain->GetNumCommandBytes(), 3 * 15);
    Bytes command(chain->GetNumCommandBytes());
    intent->GetCommandBytes(command.data());
    // The third packet: function 16, one register 0x0003 at 300.
    const Bytes third(command.begin() + 30, command.end());
    // Transaction ID 0, protocol 0, length 9 (the bytes after the length field), unit 1; then
    // function 16, start address 0x012C = 300, one register, byte count 2 and the value 0x0003.
    EXPECT_EQ(third, (Bytes{0, 0, 0, 0, 0, 9, 1, 16, 0x01, 0x2C, 0, 1, 2, 0, 3}));
}

// Type -4 selects DEMO, but this target has no software operation, so PrepareIntent throws
// ZRNE_UNKNOWN_ERROR and calling CompressIntentAndCreateOperation directly also throws an int.
TEST(OperationType, DemoDeviceNeedsItsOwnOperation) {
    std::vector<unsigned char> data;
    auto intent = ThreeWritesTo(-4, data);
    try {
        ZRPipeline::PrepareIntent(intent.get(), 64);
        ADD_FAILURE();
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_UNKNOWN_ERROR) << "a target without a software operation";
    }
    EXPECT_THROW(ZRPipeline::CompressIntentAndCreateOperation(7, TransactionIDGenerator(0),
                                                              intent.get(), 64),
                 int);
}

}  // namespace
