#include "pipeline/FrameCondenser.h"

#include <cstring>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/IntentTarget.h"
#include "pipeline/TypeConverter.h"
#include "pipeline/UserIntent.h"

namespace {

struct HeaderSizes {
    int command;
    int response;
};

// Indexed by operation kind: Feedback and chunked Feedback, function 3/16 and its chain, demo.
constexpr HeaderSizes kHeaderSizes[] = {{12, 8}, {12, 8}, {13, 9}, {13, 9}, {0, 0}};

const HeaderSizes& HeaderSizesOf(int kind) {
    if (kind < 0 || kind > 4) throw ZRNE_UNKNOWN_ERROR;
    return kHeaderSizes[kind];
}

// Frames are read through the intent's own frames and arrays, before any operation exists.
struct Run {
    const std::vector<Frame>& frames;
    const ZRN_DataType* types;
    const int* counts;

    const Frame& At(int i) const { return frames[i]; }

    // Whether the run ending at `last` (holding `runCount` values) may take frame last + 1.
    bool CanAbsorb(int last, int runCount) const {
        if (last + 1 >= static_cast<int>(frames.size())) return false;
        const Frame& a = At(last);
        const Frame& b = At(last + 1);
        const ZRN_DataType type = types[last];
        if (types[last + 1] != type || b.GetDirection() != a.GetDirection()) return false;
        if (!TypeConverter::IsKnownType(type) || !a.HasBytes() || !b.HasBytes()) return false;
        if (a.GetAddress() + a.GetNumBytes() / 2 != b.GetAddress()) return false;
        if (counts[last + 1] > 2 && type != ZRN_BYTE) return false;
        // A STRING frame always carries its own terminator padding, and a BYTE run with an
        // odd number of values ends in a padding byte: concatenating either would shift
        // every later value by that padding, so such runs are not extended.
        if (type == ZRN_STRING) return false;
        if (type == ZRN_BYTE && runCount % 2 != 0) return false;
        return true;
    }
};

}  // namespace

int FrameCondenser::CommandHeaderBytes(int kind) {
    return HeaderSizesOf(kind).command;
}

int FrameCondenser::ResponseHeaderBytes(int kind) {
    return HeaderSizesOf(kind).response;
}

void FrameCondenser::Condense(UserIntent& intent, int kind) {
    if (!intent.CanAttemptCompressToArrays()) throw ZRNE_INTENT_NOT_READY;
    const HeaderSizes& headers = HeaderSizesOf(kind);
    IntentTarget* target = intent.GetTarget();
    const int limit = target ? target->GetDeviceFacts().userMaxNumBytes : zrn::kDefaultMaxBytes;
    const Run run{intent.GetFrames(), intent.GetTypes(), intent.GetNumValuesArray()};
    const int numFrames = intent.GetNumIntentFrames();

    std::vector<Frame> groups;
    std::vector<ZRN_DataType> groupTypes;
    std::vector<int> groupCounts;
    groups.reserve(numFrames);
    groupTypes.reserve(numFrames);
    groupCounts.reserve(numFrames);

    for (int start = 0; start < numFrames;) {
        const Frame& first = run.At(start);
        const int header = first.GetDirection() == ZRN_WRITE ? headers.command : headers.response;
        int last = start;
        long long groupBytes = first.GetNumBytes();
        long long groupCount = run.counts[start];
        bool contiguous = true;
        while (run.CanAbsorb(last, static_cast<int>(groupCount))) {
            const Frame& next = run.At(last + 1);
            if (groupBytes + run.At(last).GetNumBytes() + header > limit) break;
            // A Feedback frame holds its register count in one byte.
            if ((groupBytes + next.GetNumBytes()) / 2 > zrn::kMaxFeedbackFrameRegisters) break;
            contiguous =
                contiguous && next.GetBytesValuesPointer() ==
                                  run.At(last).GetBytesValuesPointer() + run.At(last).GetNumBytes();
            groupBytes += next.GetNumBytes();
            groupCount += run.counts[last + 1];
            ++last;
        }

        unsigned char* area = first.HasBytes() ? first.GetBytesValuesPointer() : nullptr;
        if (last > start && !contiguous) {
            // Members built apart: gather their bytes into one new area, in frame order.
            auto gathered = std::make_unique<unsigned char[]>(groupBytes);
            unsigned char* at = gathered.get();
            for (int i = start; i <= last; ++i) {
                std::memcpy(at, run.At(i).GetBytesValuesPointer(), run.At(i).GetNumBytes());
                at += run.At(i).GetNumBytes();
            }
            area = gathered.get();
            intent.PromiseToDelete(std::move(gathered));
        }
        const ZRN_DataType type = run.types[start];
        const int registers = last > start
                                  ? TypeConverter::StuffToNumRegs(first.GetDirection(), type,
                                                                  static_cast<int>(groupCount))
                                  : first.GetNumRegisters();
        groups.emplace_back(first.GetAddress(), area, registers, first.GetDirection());
        groupTypes.push_back(type);
        groupCounts.push_back(static_cast<int>(groupCount));
        start = last + 1;
    }
    // The old areas stay owned by the intent (merged frames may point into them).
    intent.ReplaceWithGroups(std::move(groups), std::move(groupTypes), std::move(groupCounts));
}
