/*
 * Builds the packet operation for an intent and turns response data back into the caller's values.
 * GetOperationType picks a kind from the demo flag, the constraints and the target's Feedback
 * support. PrepareIntent passes that kind to CompressIntentAndCreateOperation, which condenses
 * frames when the intent's flag allows, splits them with IntentSplitter into pieces of at most
 * maxBytes, and wraps them in Feedback, single-direction or chained operations whose transaction
 * IDs all come from one generator. After execution, ParseResponse hands the stored response bytes
 * to UpdateValues, which walks the frames in order, bounds-checking every read frame before it
 * decodes any of them.
 */
#include "pipeline/ZRPipeline.h"

#include <cstring>
#include <vector>

#include "CorvaneM.h"
#include "base/ValueWidths.h"
#include "pipeline/BigEndian.h"
#include "pipeline/CompositeModbusOperation.h"
#include "pipeline/FeedbackModbusOperation.h"
#include "pipeline/IntentSplitter.h"
#include "pipeline/IntentTarget.h"
#include "pipeline/SingleDirectionModbusOperation.h"
#include "pipeline/TransactionIDGenerator.h"
#include "pipeline/TypeConverter.h"
#include "pipeline/UserIntent.h"

namespace {

// Every Feedback operation built here carries this protocol identifier.
constexpr int kFeedbackProtocolId = 0;

// Targets of these two device types always take the single-direction branch of GetOperationType,
// whatever the constraints say about Feedback.
bool IsNoFeedbackDevice(int deviceType) {
    return deviceType == ZRN_dtTALLY || deviceType == ZRN_dtQRB;
}

// Each piece draws its own transaction ID when it is built, so the pieces of a chain are numbered
// in split order.
std::unique_ptr<ModbusOperation> MakeFeedback(const TransactionIDGenerator& source,
                                              const UserIntent& piece) {
    return std::make_unique<FeedbackModbusOperation>(source.GetNewTransactionID(),
                                                     kFeedbackProtocolId, piece);
}

std::unique_ptr<ModbusOperation> MakeSingleDirection(const TransactionIDGenerator& source,
                                                     const UserIntent& intent, int frame) {
    const int direction = intent.GetDirection(frame);
    // Only a write frame with at least one register passes its bytes; reads and empty writes pass
    // null, so the operation has no payload to copy.
    const unsigned char* data = direction == ZRN_WRITE && intent.GetNumRegisters(frame) > 0
                                    ? intent.GetByteValues(frame)
                                    : nullptr;
    return std::make_unique<SingleDirectionModbusOperation>(
        source.GetNewTransactionID(), direction, intent.GetNumRegisters(frame),
        intent.GetAddress(frame), intent.GetUnitID(), data);
}

// Bytes per value, inline for the decoding loops; unknown types throw 1259.
int WidthOf(ZRN_DataType type) {
    // A width of 0 marks a type with no known size; it becomes ZRNE_UNKNOWN_VALUE_TYPE before any
    // byte is read.
    const int width = zrn::ValueWidth(type);
    if (width == 0) throw ZRNE_UNKNOWN_VALUE_TYPE;
    return width;
}

// Value n is read from in + n * width; with width 4 and count 3 it reads offsets 0, 4 and 8 into
// values[0..2]. The caller must ensure count * width bytes are readable.
template <class Decode>
void DecodeEach(const unsigned char* in, int width, int count, double* values, Decode decode) {
    for (int n = 0; n < count; ++n) values[n] = decode(in + n * width);
}

float FloatFromBits(uint32_t bits) {
    // memcpy reinterprets the 32 bits assembled by GetU32 as a float without breaking aliasing
    // rules.
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Decodes count values of one type into values[0..count) (the rules of TypeConverter).
void DecodeRun(const unsigned char* in, ZRN_DataType type, int count, double* values) {
    // The four common types decode inline with fixed widths; INT32 reinterprets the unsigned word
    // as signed, so bits 0xFFFFFFFE give -2. Every other type goes through WidthOf, which throws
    // for unknown types, and TypeConverter's per-value decoder.
    switch (type) {
        case ZRN_UINT16:
            return DecodeEach(in, 2, count, values,
                              [](const unsigned char* p) -> double { return zrn::GetU16(p); });
        case ZRN_UINT32:
            return DecodeEach(in, 4, count, values,
                              [](const unsigned char* p) -> double { return zrn::GetU32(p); });
        case ZRN_INT32:
            return DecodeEach(in, 4, count, values, [](const unsigned char* p) -> double {
                return static_cast<int32_t>(zrn::GetU32(p));
            });
        case ZRN_FLOAT32:
            return DecodeEach(in, 4, count, values, [](const unsigned char* p) -> double {
                return FloatFromBits(zrn::GetU32(p));
            });
        default:
            return DecodeEach(in, WidthOf(type), count, values, [type](const unsigned char* p) {
                return TypeConverter::BytesToAPIDataValue(p, type);
            });
    }
}

}  // namespace

void ZRPipeline::SetDefaultConstraints(UserIntent* intent) {
    if (intent == nullptr) throw ZRNE_NULL_POINTER;
    // Feedback itself is left at the constraints' default, so whether plain Feedback is possible
    // depends on that default or on the target's SupportsFeedback.
    OperationalConstraints constraints;
    constraints.SetAllowsChunkedFeedbacks(true);
    constraints.SetAllowsSingleDirection(true);
    intent->SetOperationalConstraints(constraints);
}

void ZRPipeline::AddFrame(int address, ZRN_DataType type, ZRN_Direction direction,
                          const double* value, UserIntent* intent) {
    if (value == nullptr || intent == nullptr) throw ZRNE_NULL_POINTER;
    // The direction is checked before anything is allocated, so a bad direction adds no frame.
    ModbusOperation::ThrowIfInvalidDirection(direction);
    const int registers = TypeConverter::TypeToNumRegs(type);
    // Two bytes per register, zero-filled by the (), so bytes the conversion does not write stay
    // zero.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[2 * registers]());
    TypeConverter::APIDataValueToBytes(*value, type, bytes.get());
    // The frame only points at the area; PromiseToDelete then moves ownership into the intent, so
    // the pointer stays valid as long as the intent does.
    intent->AddFrame(Frame(address, bytes.get(), registers, direction));
    intent->PromiseToDelete(std::move(bytes));
}

ZRN_OperationType ZRPipeline::GetOperationType(const UserIntent* intent) {
    if (intent == nullptr) throw ZRNE_NULL_POINTER;
    // Demo mode is checked before the constraints, so a demo intent needs none.
    if (intent->IsDemoMode()) return DEMO;
    const OperationalConstraints* constraints = intent->GetConstraints();
    if (constraints == nullptr) throw ZRNE_INTENT_NOT_READY;
    const IntentTarget* target = intent->GetTarget();
    const bool feedback =
        constraints->GetAllowsFeedback() || (target != nullptr && target->SupportsFeedback());
    const bool noFeedbackDevice =
        target != nullptr && IsNoFeedbackDevice(target->GetDeviceFacts().deviceType);
    const bool single = constraints->GetAllowsSingleDirection();
    // A TALLY target with single-direction packets allowed gives SIMULATED_FEEDBACK for 3 frames
    // and SINGLE_DIRECTION for 1. A target without Feedback support, while single-direction
    // packets are allowed and the constraints do not allow Feedback, takes the same branch. A
    // no-Feedback device whose constraints forbid single-direction packets ends in
    // ZRNE_UNKNOWN_ERROR.
    if (noFeedbackDevice || (single && !feedback)) {
        if (!single) throw ZRNE_UNKNOWN_ERROR;
        return intent->GetNumIntentFrames() >= 2 ? SIMULATED_FEEDBACK : SINGLE_DIRECTION;
    }
    if (!feedback) throw ZRNE_UNKNOWN_ERROR;
    return constraints->GetAllowsChunkedFeedbacks() ? CHUNKED_FEEDBACKS : FEEDBACK;
}

std::unique_ptr<ModbusOperation> ZRPipeline::CompressIntentAndCreateOperation(
    int kind, const TransactionIDGenerator& source, UserIntent* intent, int maxBytes) {
    if (intent == nullptr) throw ZRNE_NULL_POINTER;
    // Condensing runs before splitting so the pieces and packets are built from the merged frames;
    // the kind is passed because condensing is done per kind.
    intent->ConditionalCompressToArrays(kind);
    switch (kind) {
        case FEEDBACK: {
            IntentSplitter splitter(intent, maxBytes);
            // Only the first piece is sent; frames beyond it stay in the intent but are not
            // carried by the operation.
            return MakeFeedback(source, *splitter.Next());
        }
        case CHUNKED_FEEDBACKS: {
            auto chain = std::make_unique<ChunkedFeedbacks>();
            IntentSplitter splitter(intent, maxBytes);
            // With no pieces at all, an empty chain is returned.
            if (!splitter.HasNext()) return chain;
            std::unique_ptr<ModbusOperation> first = MakeFeedback(source, *splitter.Next());
            // A request that fits one packet (the common case) needs no chain around it.
            if (!splitter.HasNext()) return first;
            chain->Add(std::move(first));
            while (splitter.HasNext()) chain->Add(MakeFeedback(source, *splitter.Next()));
            return chain;
        }
        case SINGLE_DIRECTION:
            // Only frame 0 is sent; GetOperationType picks this kind only when the intent has
            // fewer than two frames.
            return MakeSingleDirection(source, *intent, 0);
        case SIMULATED_FEEDBACK: {
            auto chain = std::make_unique<SimulatedFeedback>();
            // One single-direction packet per frame after condensing, in frame order.
            for (int f = 0; f < intent->GetNumIntentFrames(); ++f) {
                chain->Add(MakeSingleDirection(source, *intent, f));
            }
            return chain;
        }
        case DEMO: {
            IntentTarget* target = intent->GetTarget();
            // The demo operation comes from the target; a missing target or a null result ends in
            // ZRNE_UNKNOWN_ERROR.
            auto operation = target ? target->CreateSoftwareOperation(*intent) : nullptr;
            if (!operation) throw ZRNE_UNKNOWN_ERROR;
            return operation;
        }
        default:
            throw ZRNE_UNKNOWN_ERROR;
    }
}

void ZRPipeline::PrepareIntent(UserIntent* intent, int maxBytes) {
    if (intent == nullptr) throw ZRNE_NULL_POINTER;
    // Ignored intents return before the preparable check and never receive an operation.
    if (intent->IsIgnoredIntent()) return;
    if (!intent->IsPreparable()) throw ZRNE_INTENT_NOT_READY;
    const ZRN_OperationType kind = GetOperationType(intent);
    // A single generator per preparation, so all packets of this operation draw IDs from the same
    // source, set by the intent's mode.
    const TransactionIDGenerator source(intent->GetTransactionIDMode());
    intent->SetOperation(CompressIntentAndCreateOperation(kind, source, intent, maxBytes));
}

void ZRPipeline::UpdateValues(const unsigned char* data, int length, UserIntent* intent) {
    if (intent == nullptr) throw ZRNE_NULL_POINTER;
    // Once prepared, this is the loaded operation's frame count, so a single Feedback decodes only
    // the frames its piece carried. The check below allows frames_ to be longer but never shorter.
    const int numFrames = intent->GetNumFrames();
    const ZRN_DataType* types = intent->GetTypes();
    const int* counts = intent->GetNumValuesArray();
    double* values = intent->GetUserDataValues();
    const std::vector<Frame>& frames = intent->GetFrames();
    if (numFrames > static_cast<int>(frames.size())) throw ZRNE_INVALID_INDEX;
    // Missing arrays are tolerated only when there are no frames to decode.
    if (numFrames > 0 && (types == nullptr || counts == nullptr || values == nullptr)) {
        throw ZRNE_INTENT_NOT_READY;
    }
    if (length < 0 || (data == nullptr && length > 0)) throw ZRNE_INVALID_LENGTH;

    // First pass: every read frame's values must lie inside the data.
    long long offset = 0;
    // Offsets are long long, so offset + count * width cannot overflow int. The check covers only
    // the bytes actually decoded, while the offset advances by the frame's full size. A read frame
    // of 4 registers holding one FLOAT32 needs offset + 4 <= length, and the next frame then
    // starts at offset + 8. Write frames consume no response bytes.
    for (int f = 0; f < numFrames; ++f) {
        if (frames[f].GetDirection() != ZRN_READ) continue;
        if (counts[f] > 0 &&
            offset + static_cast<long long>(counts[f]) * WidthOf(types[f]) > length) {
            throw ZRNE_INVALID_INDEX;
        }
        offset += frames[f].GetNumBytes();
    }
    // Second pass: decode; frames with no values take no entries of the caller's array.
    offset = 0;
    long long valueIndex = 0;
    // valueIndex also advances past write frames, because the caller's array holds a slot for
    // every value of every frame; those slots are left as they were.
    for (int f = 0; f < numFrames; ++f) {
        const int count = counts[f];
        if (frames[f].GetDirection() == ZRN_READ) {
            // Decoding starts only after the first pass has proved that every read fits, so a
            // short buffer stores nothing.
            if (count > 0) DecodeRun(data + offset, types[f], count, values + valueIndex);
            offset += frames[f].GetNumBytes();
        }
        if (count > 0) valueIndex += count;
    }
}

void ZRPipeline::ParseResponse(UserIntent* intent) {
    if (intent == nullptr) throw ZRNE_NULL_POINTER;
    if (intent->IsIgnoredIntent()) return;
    if (!intent->IsParsable()) throw ZRNE_INTENT_NOT_READY;
    UpdateValues(intent->GetResponseDataBytes(), intent->GetNumResponseDataBytes(), intent);
}
