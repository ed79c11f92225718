/*
 * Builds a Feedback command for the caller instead of sending it. The arrays become frames of a
 * fresh intent, which is set up for standalone feedback, prepared against maxBytes and then asked
 * for its command bytes.
 */
#include "pipeline/FeedbackBytes.h"

#include "CorvaneM.h"
#include "pipeline/TransactionIDGenerator.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"

void SetUpStandaloneFeedback(UserIntent* intent) {
    OperationalConstraints feedbackOnly;
    feedbackOnly.SetAllowsFeedback(true);
    intent->SetOperationalConstraints(feedbackOnly);
    intent->SetTransactionIDMode(TransactionIDGenerator::kZeroMode);
    intent->SetUnitID(1);
    intent->SetDoCompressToArrays(false);
}

int FeedbackBytes(int count, const int* addresses, const ZRN_Direction* directions,
                  const int* registerCounts, int maxBytes, unsigned char* out) {
    if (addresses == nullptr || directions == nullptr || registerCounts == nullptr ||
        out == nullptr) {
        throw ZRNE_NULL_POINTER;
    }
    // The pointers are checked first, so a null array wins over a count of 0.
    if (count < 1) throw ZRNE_INVALID_PARAMETER;
    UserIntent intent;
    SetUpStandaloneFeedback(&intent);
    for (int f = 0; f < count; ++f) {
        intent.AddFrame(Frame(addresses[f], registerCounts[f], directions[f]));
    }
    ZRPipeline::PrepareIntent(&intent, maxBytes);
    intent.GetCommandBytes(out);
    // A prepared intent with fewer frames than requested is reported as
    // ZRNE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE, yet out still receives the shorter command.
    return intent.GetNumFrames() < count ? ZRNE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE : 0;
}
