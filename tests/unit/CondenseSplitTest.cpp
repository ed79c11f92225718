// Condensing adjacent frames and splitting intents into packet-sized pieces.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/FrameCondenser.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/IntentSplitter.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "support/ScriptedConnection.h"

namespace {

// Errors are thrown as plain ints; a call that returns normally yields 0.
int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Parallel arrays with one entry per frame, except values, which holds one entry per value across
// all frames.
struct Request {
    std::vector<int> addresses, types, directions, counts;
    std::vector<double> values;
};

// An intent built from arrays; the arrays live as long as the request.
std::unique_ptr<UserIntent> Build(Request& r) {
    // With no values given, a zero is supplied for each counted value, e.g. counts {1, 3} gives
    // four zeros.
    if (r.values.empty()) {
        int total = 0;
        for (int c : r.counts) total += c;
        r.values.assign(total, 0);
    }
    auto intent = std::make_unique<UserIntent>();
    // The request is taken by reference so these data pointers stay valid while the intent is in
    // use.
    IntentFactory::GenerateIntent(static_cast<int>(r.types.size()), r.addresses.data(),
                                  r.types.data(), r.directions.data(), r.counts.data(),
                                  r.values.data(), intent.get());
    return intent;
}

// Builds n one-value frames at first, first + step, and so on, e.g. (1000, 2, FLOAT32, READ, 4)
// gives 1000 and 1004.
Request Singles(int first, int n, int type, int direction, int step) {
    Request r;
    for (int i = 0; i < n; ++i) {
        r.addresses.push_back(first + i * step);
        r.types.push_back(type);
        r.directions.push_back(direction);
        r.counts.push_back(1);
    }
    return r;
}

struct Shape {
    int address, count, registers;
};

// Per frame: start address, number of values and number of registers it covers.
std::vector<Shape> ShapeOf(const UserIntent& intent) {
    std::vector<Shape> shape;
    for (int f = 0; f < intent.GetNumIntentFrames(); ++f) {
        shape.push_back(
            {intent.GetAddress(f), intent.GetNumValuesArray()[f], intent.GetNumRegisters(f)});
    }
    return shape;
}

void ExpectShape(const UserIntent& intent, const std::vector<Shape>& expected, const char* what) {
    const auto shape = ShapeOf(intent);
    ASSERT_EQ(shape.size(), expected.size()) << what;
    for (size_t i = 0; i < shape.size(); ++i) {
        EXPECT_EQ(shape[i].address, expected[i].address) << what << " frame " << i;
        EXPECT_EQ(shape[i].count, expected[i].count) << what << " frame " << i;
        EXPECT_EQ(shape[i].registers, expected[i].registers) << what << " frame " << i;
    }
}

TEST(Condensing, WhichFramesMerge) {
    struct Case {
        const char* what;
        Request request;
        std::vector<Shape> expected;
    };
    // Raw requests list addresses, types, directions, counts, then values. Type 0 is UINT16 and
    // direction 1 a write, as in the mixed test below. In the absorbed case, 1 value at 10 plus 2
    // at 11 gives 3 values over 3 registers. In the BYTE cases, 2 + 5 bytes fill 4 registers,
    // while 3 bytes at 10 already cover 11, so the run at 12 stays separate.
    std::vector<Case> cases = {
        {"three UINT16 reads in a row", Singles(100, 3, ZRN_UINT16, ZRN_READ, 1), {{100, 3, 3}}},
        {"FLOAT32 at 1000 and 1004 leave a gap",
         Singles(1000, 2, ZRN_FLOAT32, ZRN_READ, 4),
         {{1000, 1, 2}, {1004, 1, 2}}},
        {"FLOAT32 at 1000 and 1002 continue",
         Singles(1000, 2, ZRN_FLOAT32, ZRN_READ, 2),
         {{1000, 2, 4}}},
        {"write then read",
         {{1000, 1001}, {0, 0}, {1, 0}, {1, 1}, {}},
         {{1000, 1, 1}, {1001, 1, 1}}},
        {"different types",
         {{1000, 1001}, {0, 1}, {0, 0}, {1, 1}, {}},
         {{1000, 1, 1}, {1001, 1, 2}}},
        {"successor with 3 values is not absorbed",
         {{10, 11}, {0, 0}, {0, 0}, {1, 3}, {}},
         {{10, 1, 1}, {11, 3, 3}}},
        {"successor with 2 values is absorbed",
         {{10, 11}, {0, 0}, {0, 0}, {1, 2}, {}},
         {{10, 3, 3}}},
        {"BYTE runs of any length", {{10, 11}, {99, 99}, {0, 0}, {2, 5}, {}}, {{10, 7, 4}}},
        {"BYTE run with an odd count keeps its padding apart",
         {{10, 12}, {99, 99}, {0, 0}, {3, 2}, {}},
         {{10, 3, 2}, {12, 2, 1}}},
        {"STRING frames never merge",
         {{10, 11}, {98, 98}, {0, 0}, {2, 2}, {}},
         {{10, 2, 1}, {11, 2, 1}}},
        {"27 + 13 under the 62-byte default limit",
         Singles(0, 40, ZRN_UINT16, ZRN_READ, 1),
         {{0, 27, 27}, {27, 13, 13}}},
        {"writes count the 12-byte command header",
         Singles(0, 30, ZRN_UINT16, ZRN_WRITE, 1),
         {{0, 25, 25}, {25, 5, 5}}},
    };
    for (Case& c : cases) {
        auto intent = Build(c.request);
        // FEEDBACK selects the header sizes that the byte limits are measured against.
        intent->CompressToArrays(FEEDBACK);
        ExpectShape(*intent, c.expected, c.what);
    }
}

TEST(Condensing, NeverBuildsAFrameBeyond255Registers) {
    Request r = Singles(0, 300, ZRN_UINT16, ZRN_READ, 1);
    auto intent = Build(r);
    // Even with the larger 1040-byte limit of this target, frames stop at 255 registers: 300 = 255
    // + 45.
    intent->SetDevice(std::make_shared<zrntest::FakeTarget>(zrntest::K7Facts(1040)));
    intent->CompressToArrays(CHUNKED_FEEDBACKS);
    ExpectShape(*intent, {{0, 255, 255}, {255, 45, 45}}, "300 single reads at 1040 bytes");
}

TEST(Condensing, KeepsTheValueLayoutAndTheWriteData) {
    // Writes 1, 2 at 10, 11 (UINT16), a read at 500, then writes 3, 4 at 12, 13.
    Request r{{10, 11, 500, 12}, {0, 0, 0, 0}, {1, 1, 0, 1}, {1, 1, 1, 2}, {1, 2, -1, 3, 4}};
    auto intent = Build(r);
    intent->CompressToArrays(FEEDBACK);
    ExpectShape(*intent, {{10, 2, 2}, {500, 1, 1}, {12, 2, 2}}, "mixed");
    // Each UINT16 takes two bytes with the high byte first, so the values 1 and 2 sit at offsets 1
    // and 3.
    const unsigned char* run = intent->GetByteValues(0);
    EXPECT_EQ(run[1], 1);
    EXPECT_EQ(run[3], 2);
    EXPECT_EQ(intent->GetByteValues(2)[3], 4);
    // Merged frame 2 is request frame 3, whose first value is values[3] = 3.
    EXPECT_EQ(intent->GetValueIndex(2), 3) << "the values array keeps its layout";
    EXPECT_EQ(r.types.size(), 4u) << "the caller's arrays are not rewritten";
    EXPECT_EQ(r.counts[3], 2);
}

TEST(Condensing, GathersFramesBuiltApart) {
    // One-value frames each own an area; the merged frame gets their bytes in order.
    UserIntent intent;
    // Each value spans two bytes, 0x01 0x02 and so on, so the merged run reads 1 through 6 in
    // order.
    const double values[] = {0x0102, 0x0304, 0x0506};
    for (int i = 0; i < 3; ++i) {
        ZRPipeline::AddFrame(20 + i, ZRN_UINT16, ZRN_WRITE, &values[i], &intent);
    }
    const int types[] = {0, 0, 0};
    const int counts[] = {1, 1, 1};
    // Types and counts are supplied separately, after the frames were added one by one, so the
    // condenser can compare neighbours.
    intent.SetTypes(types);
    intent.SetNumValues(counts);
    intent.CompressToArrays(FEEDBACK);
    ASSERT_EQ(intent.GetNumIntentFrames(), 1);
    const unsigned char* bytes = intent.GetByteValues(0);
    const unsigned char expected[] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
}

TEST(Condensing, RefusalsAndSizes) {
    UserIntent noAddress;
    Request r = Singles(0, 2, ZRN_UINT16, ZRN_READ, 1);
    // No address array is passed, so compressing must refuse the intent.
    IntentFactory::GenerateIntent(2, r.types.data(), r.directions.data(), r.counts.data(), nullptr,
                                  &noAddress);
    EXPECT_EQ(CodeOf([&] { noAddress.CompressToArrays(FEEDBACK); }), ZRNE_INTENT_NOT_READY);
    auto intent = Build(r);
    // 5 is not a known mode, and -1 is not one either.
    EXPECT_EQ(CodeOf([&] { intent->CompressToArrays(5); }), ZRNE_UNKNOWN_ERROR);
    EXPECT_EQ(CodeOf([&] { FrameCondenser::CommandHeaderBytes(-1); }), ZRNE_UNKNOWN_ERROR);
    EXPECT_EQ(FrameCondenser::CommandHeaderBytes(SIMULATED_FEEDBACK), 13);
    EXPECT_EQ(FrameCondenser::ResponseHeaderBytes(CHUNKED_FEEDBACKS), 8);
    EXPECT_EQ(FrameCondenser::ResponseHeaderBytes(DEMO), 0);
}

std::vector<int> PieceSizes(UserIntent& intent, int maxBytes) {
    // Drains the splitter and records how many frames each piece holds.
    IntentSplitter splitter(&intent, maxBytes);
    std::vector<int> sizes;
    while (splitter.HasNext()) sizes.push_back(splitter.Next()->GetNumIntentFrames());
    return sizes;
}

TEST(Splitting, PiecesFitTheLimit) {
    struct Case {
        const char* what;
        Request request;
        int maxBytes;
        std::vector<int> pieces;
    };
    // FLOAT32 reads follow the same sum as the UINT64 case: 8 + 13 x 4 = 60 bytes, and a 14th
    // would reach 64, over 62. The 40-value first frame exceeds 62 on its own but still forms a
    // piece, and the frame at 100 follows alone.
    std::vector<Case> cases = {
        {"13 reads of 2 registers fit 62", Singles(0, 13, ZRN_FLOAT32, ZRN_READ, 10), 62, {13}},
        {"a 14th starts a new piece", Singles(0, 14, ZRN_FLOAT32, ZRN_READ, 10), 62, {13, 1}},
        {"an oversized first frame is taken alone",
         {{0, 100}, {0, 0}, {0, 0}, {40, 1}, {}},
         62,
         {1, 1}},
        {"writes: 8 + 4 x (4 + 8) = 56", Singles(0, 5, ZRN_UINT64, ZRN_WRITE, 10), 62, {4, 1}},
        {"reads: 8 + 6 x 8 = 56 response bytes",
         Singles(0, 8, ZRN_UINT64, ZRN_READ, 10),
         62,
         {6, 2}},
    };
    for (Case& c : cases) {
        auto intent = Build(c.request);
        EXPECT_EQ(PieceSizes(*intent, c.maxBytes), c.pieces) << c.what;
    }
}

TEST(Splitting, AccessAndSingleFeedbackLeavesFramesOut) {
    Request r = Singles(0, 14, ZRN_FLOAT32, ZRN_READ, 10);
    auto intent = Build(r);
    IntentSplitter splitter(intent.get(), 62);
    splitter.Next();
    // After one Next only piece 0 exists; its 13th frame sits at 12 x 10 = 120.
    EXPECT_EQ(splitter.GetSplittedIntent(0)->GetAddress(12), 120);
    EXPECT_EQ(CodeOf([&] { splitter.GetSplittedIntent(1); }), ZRNE_INVALID_INDEX);
    splitter.Next();
    EXPECT_FALSE(splitter.HasNext());
    // Both pieces are taken, so a further Next is out of range.
    EXPECT_EQ(CodeOf([&] { splitter.Next(); }), ZRNE_INVALID_INDEX);

    OperationalConstraints feedbackOnly;
    feedbackOnly.SetAllowsFeedback(true);
    intent->SetOperationalConstraints(feedbackOnly);
    // With feedback allowed and compression off, PrepareIntent splits at 62 bytes and keeps only
    // the first piece.
    intent->SetDoCompressToArrays(false);
    ZRPipeline::PrepareIntent(intent.get(), 62);
    // The intent still lists all 14 frames, but only the 13 of the first piece are counted for
    // execution.
    EXPECT_EQ(intent->GetNumFrames(), 13) << "frames beyond the first piece are not executed";
    EXPECT_EQ(intent->GetNumIntentFrames(), 14);
}

}  // namespace
