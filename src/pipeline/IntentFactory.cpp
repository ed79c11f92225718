/*
 * Turns caller arrays or a function-76 command into frames of a UserIntent. The array paths
 * validate, lend the type and count arrays to the intent, then let BuildFrames lay every frame's
 * area end to end in one zero-filled allocation that the intent frees. The command path walks the
 * frame list twice: first to check it against the length field and size the area, then to copy
 * write data and add frames.
 */
#include "pipeline/IntentFactory.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/BigEndian.h"
#include "pipeline/TypeConverter.h"
#include "pipeline/UserIntent.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"

namespace {

constexpr int kFeedbackFunction = 76;
constexpr int kFeedbackHeaderBytes = 8;
constexpr int kFeedbackFrameHeaderBytes = 4;

// Any positive count means a normal build. Only when no count is positive does the configured mode
// decide, and only the ignore mode marks the intent, which also skips Validate.
bool ShouldIgnore(int numFrames, const int* counts, UserIntent* intent) {
    for (int f = 0; f < numFrames; ++f) {
        if (counts[f] > 0) return false;
    }
    // Only a request without any value consults the mode.
    const int64_t mode = LibraryConfigurations::GetInstanceReference().GetZeroLengthArrayMode();
    if (mode != ZRN_ZERO_LENGTH_ARRAY_IGNORE_OPERATION) return false;
    ZrnLog(ZRN_TRACE, "ZRN_ZERO_LENGTH_ARRAY_IGNORE_OPERATION: ignoring operation",
           intent->GetHandleForLog());
    intent->SetAsIgnoredIntent();
    return true;
}

void Validate(int numFrames, const ZRN_DataType* types, const ZRN_Direction* directions,
              const int* counts) {
    if (numFrames < 1) {
        ZrnLog(ZRN_ERROR, "IntentFactory: numFrames is 0");
        throw ZRNE_INVALID_PARAMETER;
    }
    // This check comes after the frame-count check, so 0 frames gives ZRNE_INVALID_PARAMETER even
    // with null arrays.
    if (types == nullptr || directions == nullptr || counts == nullptr) throw ZRNE_NULL_POINTER;
    for (int f = 0; f < numFrames; ++f) {
        if (counts[f] < 1) throw ZRNE_INVALID_NUM_VALUES;
        if (directions[f] != ZRN_READ && directions[f] != ZRN_WRITE) throw ZRNE_INVALID_DIRECTION;
        TypeConverter::ThrowIfUnknownType(types[f]);
    }
}

// Builds every frame's byte area inside one zero-filled allocation (frame areas follow one
// another in frame order) and appends the frames; write frames are encoded from values.
void BuildFrames(int numFrames, const int* addresses, const ZRN_DataType* types,
                 const ZRN_Direction* directions, const int* counts, const double* values,
                 UserIntent* intent) {
    std::vector<int> sizes(numFrames);
    long long total = 0;
    for (int f = 0; f < numFrames; ++f) {
        // Read frames are sized too, so they get a receiving area; a frame's register count is
        // half its size.
        sizes[f] = TypeConverter::StuffToNumBytes(directions[f], types[f], counts[f]);
        total += sizes[f];
    }
    // The trailing () zero-fills the area, so read frames start as zeros. A total of 0 still
    // allocates one byte.
    std::unique_ptr<unsigned char[]> area(new unsigned char[total > 0 ? total : 1]());
    intent->ReserveFrames(intent->GetNumIntentFrames() + numFrames);
    unsigned char* at = area.get();
    // valueIndex walks the flat value array across all frames, reads included. With counts 2
    // (read) and 3 (write), values[2..4] fill the second frame.
    long long valueIndex = 0;
    for (int f = 0; f < numFrames; ++f) {
        if (directions[f] == ZRN_WRITE) {
            // values is checked only when a write frame is met, so an all-read request may pass
            // null.
            if (values == nullptr) throw ZRNE_NULL_POINTER;
            const int width = TypeConverter::TypeToNumBytes(types[f]);
            for (int n = 0; n < counts[f]; ++n) {
                TypeConverter::APIDataValueToBytes(values[valueIndex + n], types[f],
                                                   at + n * width);
            }
        }
        const int registers = sizes[f] / 2;
        if (addresses != nullptr) {
            intent->AddFrame(Frame(addresses[f], at, registers, directions[f]));
        } else {
            intent->AddFrame(Frame(at, registers, directions[f]));
        }
        // Advancing by sizes[f] keeps the frame areas adjacent and in frame order.
        at += sizes[f];
        valueIndex += counts[f];
    }
    intent->PromiseToDelete(std::move(area));
}

}  // namespace

void IntentFactory::GenerateIntent(int numFrames, const int* addresses, const ZRN_DataType* types,
                                   const ZRN_Direction* directions, const int* counts,
                                   const double* values, UserIntent* intent) {
    // counts is checked here because ShouldIgnore reads it before Validate runs.
    if (intent == nullptr || addresses == nullptr || counts == nullptr) throw ZRNE_NULL_POINTER;
    if (ShouldIgnore(numFrames, counts, intent)) return;
    Validate(numFrames, types, directions, counts);
    intent->SetTypes(types);
    intent->SetNumValues(counts);
    BuildFrames(numFrames, addresses, types, directions, counts, values, intent);
}

void IntentFactory::GenerateIntent(int numFrames, const int* addresses, const ZRN_DataType* types,
                                   const ZRN_Direction* directions, const int* counts,
                                   double* values, UserIntent* intent) {
    GenerateIntent(numFrames, addresses, types, directions, counts,
                   static_cast<const double*>(values), intent);
    // Only this mutable overload lends values to the intent for decoding.
    intent->SetUserDataValues(values);
}

void IntentFactory::GenerateIntent(int numFrames, const ZRN_DataType* types,
                                   const ZRN_Direction* directions, const int* counts,
                                   double* values, UserIntent* intent) {
    if (intent == nullptr) throw ZRNE_NULL_POINTER;
    // This path has neither the zero-length rule nor addresses; frames are built without an
    // address.
    Validate(numFrames, types, directions, counts);
    InitializeIntent(numFrames, types, counts, values, intent);
    BuildFrames(numFrames, nullptr, types, directions, counts, values, intent);
}

void IntentFactory::GenerateIntent(const unsigned char* command, UserIntent* intent) {
    if (command == nullptr || intent == nullptr) throw ZRNE_NULL_POINTER;
    // Byte 7 is the function code, after transaction id, protocol id, length and unit id.
    if (command[7] != kFeedbackFunction) throw ZRNE_NOT_IMPLEMENTED;
    // The packet ends at length + 6. For example, length 6 gives 12 bytes: the header plus one
    // read frame's 4 bytes.
    const int total = zrn::GetU16(command + 4) + 6;

    // First pass: validate every frame against the stated length and size the area.
    int areaBytes = 0;
    int at = kFeedbackHeaderBytes;
    // At least one frame is always parsed, so a length that leaves room for none fails with
    // ZRNE_INVALID_INDEX.
    do {
        if (at + kFeedbackFrameHeaderBytes > total) throw ZRNE_INVALID_INDEX;
        const int direction = command[at];
        if (direction != ZRN_READ && direction != ZRN_WRITE) throw ZRNE_INVALID_DIRECTION;
        const int bytes = 2 * command[at + 3];
        // Only write frames carry data in the command, but every frame gets 2 × registers bytes of
        // area.
        at += kFeedbackFrameHeaderBytes + (direction == ZRN_WRITE ? bytes : 0);
        if (at > total) throw ZRNE_INVALID_INDEX;
        areaBytes += bytes;
    } while (at < total);

    std::unique_ptr<unsigned char[]> area(new unsigned char[areaBytes > 0 ? areaBytes : 1]());
    unsigned char* slice = area.get();
    at = kFeedbackHeaderBytes;
    // This pass needs no bounds checks, because the first pass walked the same frames within
    // total.
    do {
        const int direction = command[at];
        const int address = zrn::GetU16(command + at + 1);
        const int registers = command[at + 3];
        at += kFeedbackFrameHeaderBytes;
        if (direction == ZRN_WRITE) {
            std::copy(command + at, command + at + 2 * registers, slice);
            at += 2 * registers;
        }
        intent->AddFrame(Frame(address, slice, registers, direction));
        slice += 2 * registers;
    } while (at < total);
    intent->PromiseToDelete(std::move(area));
}

void IntentFactory::InitializeIntent(int, const ZRN_DataType* types, const int* counts,
                                     double* values, UserIntent* intent) {
    if (intent == nullptr) throw ZRNE_NULL_POINTER;
    intent->SetTypes(types);
    intent->SetNumValues(counts);
    intent->SetUserDataValues(values);
}
