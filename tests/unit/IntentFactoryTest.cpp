// Building intents: from the caller's arrays (validation, zero-length rule, byte areas), from
// the bytes of a Feedback command, one-value frames, and the intent's own bookkeeping.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "services/LibraryConfigurations.h"
#include "support/ScriptedConnection.h"

namespace {

using zrntest::Bytes;

// Runs the call and returns the int error code it throws, or 0 when it returns normally;
// exceptions of any other type still propagate and fail the test.
int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Parallel per-frame arrays: entry i of addresses, types, directions and counts describes frame i,
// while values is one flat array holding every frame's values back to back in frame order.
struct Arrays {
    std::vector<int> addresses, types, directions, counts;
    std::vector<double> values;
};

// A negative numFrames means one frame per entry of types; a test that passes its own count can
// make it disagree with the array lengths on purpose.
int Generate(const Arrays& a, UserIntent* intent, int numFrames = -1) {
    return CodeOf([&] {
        IntentFactory::GenerateIntent(numFrames < 0 ? static_cast<int>(a.types.size()) : numFrames,
                                      a.addresses.data(), a.types.data(), a.directions.data(),
                                      a.counts.data(), a.values.data(), intent);
    });
}

TEST(IntentFactory, ValidationCodesInOrder) {
    struct Case {
        const char* what;
        Arrays arrays;
        int numFrames;
        int code;
    };
    // The cases fix the order of the checks. The frame count is checked first, then count,
    // direction and type within a frame, and frames are taken in order. "count before direction"
    // has all three wrong but reports the count, and "first frame first" reports frame 0's
    // direction 2 ahead of frame 1's type 5.
    const std::vector<Case> cases = {
        {"no frames", {{1}, {0}, {0}, {1}, {0}}, 0, ZRNE_INVALID_PARAMETER},
        {"count 0", {{1, 2}, {0, 0}, {0, 0}, {1, 0}, {0, 0}}, -1, ZRNE_INVALID_NUM_VALUES},
        {"negative count", {{1}, {0}, {0}, {-2}, {0}}, -1, ZRNE_INVALID_NUM_VALUES},
        {"direction 2", {{1}, {0}, {2}, {1}, {0}}, -1, ZRNE_INVALID_DIRECTION},
        {"direction -1", {{1}, {0}, {-1}, {1}, {0}}, -1, ZRNE_INVALID_DIRECTION},
        {"type 5", {{1}, {5}, {0}, {1}, {0}}, -1, ZRNE_UNKNOWN_VALUE_TYPE},
        {"count before direction", {{1}, {5}, {2}, {0}, {0}}, -1, ZRNE_INVALID_NUM_VALUES},
        {"direction before type", {{1}, {5}, {2}, {1}, {0}}, -1, ZRNE_INVALID_DIRECTION},
        {"first frame first", {{1, 2}, {0, 5}, {2, 0}, {1, 1}, {0, 0}}, -1, ZRNE_INVALID_DIRECTION},
    };
    for (const Case& c : cases) {
        UserIntent intent;
        EXPECT_EQ(Generate(c.arrays, &intent, c.numFrames), c.code) << c.what;
    }
}

TEST(IntentFactory, ZeroLengthRequestsAreIgnoredInIgnoreMode) {
    auto config = LibraryConfigurations::GetInstance();
    {
        UserIntent intent;  // default mode: a zero count is an error
        EXPECT_EQ(Generate({{1, 2}, {0, 0}, {0, 0}, {0, 0}, {}}, &intent), ZRNE_INVALID_NUM_VALUES);
    }
    config->Update(ZRN_ZERO_LENGTH_ARRAY_MODE, ZRN_ZERO_LENGTH_ARRAY_IGNORE_OPERATION);
    UserIntent ignored;
    // With every count zero in ignore mode, generation succeeds and yields an ignored intent with
    // no frames; preparing and parsing it succeed, but asking for its command bytes still throws.
    EXPECT_EQ(Generate({{1, 2}, {0, 0}, {0, 0}, {0, 0}, {}}, &ignored), 0);
    EXPECT_TRUE(ignored.IsIgnoredIntent());
    EXPECT_EQ(ignored.GetNumIntentFrames(), 0);
    ZRPipeline::SetDefaultConstraints(&ignored);
    EXPECT_EQ(CodeOf([&] { ZRPipeline::PrepareIntent(&ignored, 62); }), 0);
    EXPECT_EQ(CodeOf([&] { ZRPipeline::ParseResponse(&ignored); }), 0);
    unsigned char out[64];
    EXPECT_EQ(CodeOf([&] { ignored.GetCommandBytes(out); }), ZRNE_INVALID_NUM_VALUES);

    // Ignore mode only applies when every frame is empty; one zero count next to a frame with
    // values still fails.
    UserIntent mixed;  // a zero count among frames with values is still an error
    EXPECT_EQ(Generate({{1, 2}, {0, 0}, {0, 0}, {0, 3}, {0, 0, 0}}, &mixed),
              ZRNE_INVALID_NUM_VALUES);
    config->Update(ZRN_ZERO_LENGTH_ARRAY_MODE, ZRN_ZERO_LENGTH_ARRAY_ERROR);
}

// Sizes round up to whole 2-byte registers. A UINT16 takes 1 register, 3 BYTE values take 4 bytes
// (2 registers), and 2 FLOAT32 values take 8 bytes (4 registers). The read frame's two -1 entries
// only fill its slots in the flat values array.
TEST(IntentFactory, ByteAreasFollowTheTypeSizes) {
    // UINT16 write 0x1234; BYTE write of 3 values (4 bytes); FLOAT32 read of 2 (8 bytes).
    Arrays a{{100, 200, 300},
             {ZRN_UINT16, ZRN_BYTE, ZRN_FLOAT32},
             {1, 1, 0},
             {1, 3, 2},
             {0x1234, 1, 2, 3, -1, -1}};
    UserIntent intent;
    ASSERT_EQ(Generate(a, &intent), 0);
    ASSERT_EQ(intent.GetNumIntentFrames(), 3);
    EXPECT_EQ(intent.GetNumRegisters(0), 1);
    EXPECT_EQ(intent.GetNumRegisters(1), 2);
    EXPECT_EQ(intent.GetNumRegisters(2), 4);
    const unsigned char* first = intent.GetByteValues(0);
    // Multi-byte values are stored high byte first, so 0x1234 becomes 0x12, 0x34.
    EXPECT_EQ(first[0], 0x12);
    EXPECT_EQ(first[1], 0x34);
    const Bytes bytes(intent.GetByteValues(1), intent.GetByteValues(1) + 4);
    EXPECT_EQ(bytes, (Bytes{1, 2, 3, 0})) << "the padding byte stays zero";
    EXPECT_EQ(intent.GetAddress(2), 300);
    EXPECT_EQ(intent.GetDirection(2), ZRN_READ);
}

TEST(IntentFactory, StringWriteAreaIsFiftyBytes) {
    std::vector<double> values = {'a', 'b', 'c', 0};
    values.resize(49, 255);
    // A string write of 49 values gets a 50-byte area: the 49 characters, including the embedded 0
    // at index 3 and the 255 fill, followed by a terminating zero byte.
    Arrays a{{60500}, {ZRN_STRING}, {1}, {49}, values};
    UserIntent intent;
    ASSERT_EQ(Generate(a, &intent), 0);
    ASSERT_EQ(intent.GetNumBytes(0), 50);
    Bytes expected = {0x61, 0x62, 0x63, 0x00};
    expected.resize(49, 0xFF);
    expected.push_back(0x00);
    EXPECT_EQ(Bytes(intent.GetByteValues(0), intent.GetByteValues(0) + 50), expected);
}

TEST(IntentFactory, ParsesFeedbackCommands) {
    // Read 2 registers at 0x0102, write 1 register (0xBEEF) at 0x0304, read 1 at 5.
    const Bytes command = {0, 9, 0, 0, 0, 0x10, 1,    76, 0, 1, 2,
                           2, 1, 3, 4, 1, 0xBE, 0xEF, 0,  0, 5, 1};
    UserIntent intent;
    ASSERT_EQ(CodeOf([&] { IntentFactory::GenerateIntent(command.data(), &intent); }), 0);
    ASSERT_EQ(intent.GetNumIntentFrames(), 3);
    EXPECT_EQ(intent.GetAddress(0), 0x0102);
    EXPECT_EQ(intent.GetNumRegisters(0), 2);
    EXPECT_EQ(intent.GetDirection(1), ZRN_WRITE);
    EXPECT_EQ(intent.GetByteValues(1)[0], 0xBE);
    EXPECT_EQ(intent.GetByteValues(1)[1], 0xEF);
    EXPECT_EQ(intent.GetAddress(2), 5);
    // The frames' slices follow one another in one area.
    EXPECT_EQ(intent.GetByteValues(1), intent.GetByteValues(0) + 4);

    // Prepared again, the command comes back unchanged (apart from its transaction id).
    OperationalConstraints feedbackOnly;
    // Only feedback is allowed and condensing is off, so preparation keeps the three frames as
    // parsed and rebuilds the same function-76 command.
    feedbackOnly.SetAllowsFeedback(true);
    intent.SetOperationalConstraints(feedbackOnly);
    intent.SetTransactionIDMode(0);
    intent.SetDoCompressToArrays(false);
    ZRPipeline::PrepareIntent(&intent, 1040);
    Bytes again(command.size());
    intent.GetCommandBytes(again.data());
    // The first two bytes, the transaction id, are skipped in the comparison.
    EXPECT_EQ(Bytes(again.begin() + 2, again.end()), Bytes(command.begin() + 2, command.end()));
}

TEST(IntentFactory, RefusesBadFeedbackCommands) {
    struct Case {
        const char* what;
        Bytes command;
        int code;
    };
    // The length fields count bytes after themselves. A length of 4 covers the unit, the function
    // and only 2 of a frame's 4 header bytes. A length of 7 leaves 1 data byte for a one-register
    // write that needs 2. A length of 8 ends 2 bytes into a second frame header.
    const std::vector<Case> cases = {
        {"function 3", {0, 0, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}, ZRNE_NOT_IMPLEMENTED},
        {"frame type 2", {0, 0, 0, 0, 0, 6, 1, 76, 2, 0, 0, 1}, ZRNE_INVALID_DIRECTION},
        {"write data beyond the length",
         {0, 0, 0, 0, 0, 7, 1, 76, 1, 0, 0, 1, 0xAA},
         ZRNE_INVALID_INDEX},
        {"frame header beyond the length", {0, 0, 0, 0, 0, 4, 1, 76, 0, 0}, ZRNE_INVALID_INDEX},
        {"length field 0", {0, 0, 0, 0, 0, 0, 1, 76}, ZRNE_INVALID_INDEX},
        {"second frame cut", {0, 0, 0, 0, 0, 8, 1, 76, 0, 0, 0, 1, 0, 0}, ZRNE_INVALID_INDEX},
    };
    for (const Case& c : cases) {
        UserIntent intent;
        // Exactly the bytes the length field announces (or the 8-byte header): any read past
        // them is caught by AddressSanitizer.
        auto heap = std::make_unique<unsigned char[]>(c.command.size());
        std::memcpy(heap.get(), c.command.data(), c.command.size());
        EXPECT_EQ(CodeOf([&] { IntentFactory::GenerateIntent(heap.get(), &intent); }), c.code)
            << c.what;
    }
}

TEST(IntentFactory, OneValueFrames) {
    UserIntent intent;
    const double one = 1.0;
    // A one-value FLOAT32 write of 1.0 fills 2 registers with its big-endian IEEE bytes 3F 80 00
    // 00.
    ZRPipeline::AddFrame(4002, ZRN_FLOAT32, ZRN_WRITE, &one, &intent);
    ASSERT_EQ(intent.GetNumIntentFrames(), 1);
    EXPECT_EQ(intent.GetNumRegisters(0), 2);
    EXPECT_EQ(Bytes(intent.GetByteValues(0), intent.GetByteValues(0) + 4),
              (Bytes{0x3F, 0x80, 0, 0}));
    // One-value frames refuse ZRN_BYTE as an unknown type and direction 2 as invalid.
    EXPECT_EQ(CodeOf([&] { ZRPipeline::AddFrame(1, ZRN_BYTE, ZRN_WRITE, &one, &intent); }),
              ZRNE_UNKNOWN_VALUE_TYPE);
    EXPECT_EQ(CodeOf([&] { ZRPipeline::AddFrame(1, ZRN_UINT16, 2, &one, &intent); }),
              ZRNE_INVALID_DIRECTION);

    // Several such frames carry no types: condensing must be off before preparation.
    ZRPipeline::AddFrame(4004, ZRN_UINT32, ZRN_WRITE, &one, &intent);
    ZRPipeline::SetDefaultConstraints(&intent);
    intent.SetDoCompressToArrays(true);
    // With condensing on, preparation refuses these type-less frames; once it is off, the first
    // preparation succeeds and a second one on the same intent is refused.
    EXPECT_EQ(CodeOf([&] { ZRPipeline::PrepareIntent(&intent, 62); }), ZRNE_INTENT_NOT_READY);
    intent.SetDoCompressToArrays(false);
    EXPECT_EQ(CodeOf([&] { ZRPipeline::PrepareIntent(&intent, 62); }), 0);
    EXPECT_EQ(CodeOf([&] { ZRPipeline::PrepareIntent(&intent, 62); }), ZRNE_INTENT_NOT_READY)
        << "an operation is loaded only once";
}

TEST(UserIntentValues, FlatArrayIndexSkipsFramesWithoutValues) {
    UserIntent intent;
    const int types[] = {ZRN_UINT16, ZRN_UINT16, ZRN_UINT16};
    const int counts[] = {2, 0, 3};
    double values[5] = {10, 11, 12, 13, 14};
    for (int f = 0; f < 3; ++f) intent.AddFrame(Frame(f * 10, 1, ZRN_READ));
    // Values are indexed per frame over the flat array: frame 1 has no values, so frame 2 starts
    // at flat index 2, and (2,0) is 12 while (2,2) is 14.
    IntentFactory::InitializeIntent(3, types, counts, values, &intent);
    EXPECT_EQ(intent.GetAPIValue(0, 1), 11);
    EXPECT_EQ(intent.GetAPIValue(2, 0), 12);
    EXPECT_EQ(intent.GetAPIValue(2, 2), 14);
    // The write lands in the caller's own values array, at flat index 2 + 1 = 3.
    intent.UpdateUserDataValue(2, 1, 99);
    EXPECT_EQ(values[3], 99);
    // Each pair is out of range: a frame with no values, a value past frame 0's count of 2, a
    // frame past the last, and negative indexes.
    for (auto bad : {std::make_pair(1, 0), std::make_pair(0, 2), std::make_pair(3, 0),
                     std::make_pair(-1, 0), std::make_pair(2, -1)}) {
        EXPECT_EQ(CodeOf([&] { intent.GetAPIValue(bad.first, bad.second); }), ZRNE_INVALID_INDEX)
            << bad.first << "," << bad.second;
    }
}

TEST(UserIntentBinding, DeviceConnectionAndPredicates) {
    UserIntent intent;
    // The getters throw while nothing is bound, and the setters refuse null.
    EXPECT_EQ(CodeOf([&] { intent.GetDevice(); }), ZRNE_NULL_OBJECT);
    EXPECT_EQ(CodeOf([&] { intent.GetConnection(); }), ZRNE_NULL_OBJECT);
    EXPECT_EQ(CodeOf([&] { intent.SetDevice(nullptr); }), ZRNE_NULL_OBJECT);
    EXPECT_EQ(CodeOf([&] { intent.SetConnection(nullptr); }), ZRNE_NULL_OBJECT);
    EXPECT_FALSE(intent.IsPreparable());

    auto device = std::make_shared<zrntest::FakeTarget>();
    auto bare = std::make_shared<zrntest::FakeTarget>();
    intent.SetConnection(bare);
    EXPECT_FALSE(intent.HasDevice());
    EXPECT_TRUE(intent.HasDeviceOrConnection());
    // A bare connection is never checked for connectivity; only a bound device is, and only while
    // device-validity checking is on.
    intent.ConditionalEnsureHasConnectivity();
    EXPECT_EQ(bare->connectivityChecks, 0) << "only a device is reconnected";
    intent.SetDevice(device);
    EXPECT_TRUE(intent.HasDevice());
    EXPECT_EQ(intent.GetTarget(), device.get()) << "setting the device clears the connection";
    intent.ConditionalEnsureHasConnectivity();
    EXPECT_EQ(device->connectivityChecks, 1);
    intent.SetCheckDeviceValidity(false);
    intent.ConditionalEnsureHasConnectivity();
    EXPECT_EQ(device->connectivityChecks, 1);

    // Clone takes a first and last frame index, both inclusive. Clone(1,2) copies frames 1 and 2
    // and keeps the target, while Clone(2,1) has its last before its first and Clone(1,3) runs
    // past the three frames.
    EXPECT_EQ(CodeOf([&] { intent.Clone(0, 0); }), ZRNE_INVALID_INDEX);
    intent.AddFrame(Frame(1, 1, ZRN_READ));
    intent.AddFrame(Frame(2, 1, ZRN_READ));
    intent.AddFrame(Frame(3, 1, ZRN_READ));
    auto piece = intent.Clone(1, 2);
    EXPECT_EQ(piece->GetNumIntentFrames(), 2);
    EXPECT_EQ(piece->GetAddress(0), 2);
    EXPECT_EQ(piece->GetTarget(), device.get());
    EXPECT_EQ(CodeOf([&] { intent.Clone(2, 1); }), ZRNE_INVALID_INDEX);
    EXPECT_EQ(CodeOf([&] { intent.Clone(1, 3); }), ZRNE_INVALID_INDEX);
    EXPECT_EQ(CodeOf([&] { intent.GetFrame(3); }), ZRNE_INVALID_INDEX);
}

}  // namespace
