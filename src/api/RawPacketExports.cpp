// Raw-packet exports that need no device: building a Feedback command from arrays, and
// decoding a Feedback response into values.
#include "CorvaneM.h"
#include "api/ExportFrame.h"
#include "pipeline/FeedbackBytes.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "services/Logger.h"

namespace {

// Used when MaxBytesPerMBFB is 0.
constexpr int kDefaultMaxBytesPerMBFB = 62;
constexpr int kMinMaxBytesPerMBFB = 12;

// Logs, then returns the code rather than throwing, so the message is written before RunExport
// returns.
int RefuseFrameCount() {
    ZrnLog(ZRN_ERROR, "NumFrames must be greater than 0");
    return ZRNE_INVALID_PARAMETER;
}

}  // namespace

extern "C" {

ZRN_API int ZRN_AddressesToMBFB(int MaxBytesPerMBFB, const int* aAddresses, const int* aDataTypes,
                                const int* aWrites, int* aNumValues, const double* aValues,
                                int* NumFrames, unsigned char* aMBFBCommand) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // Example: 0 becomes 62, and 12 stays 12. 11, or any negative value, returns
        // ZRNE_INVALID_MAXBYTESPERMBFB.
        const int maxBytes = MaxBytesPerMBFB == 0 ? kDefaultMaxBytesPerMBFB : MaxBytesPerMBFB;
        if (maxBytes < kMinMaxBytesPerMBFB) return ZRNE_INVALID_MAXBYTESPERMBFB;
        if (aAddresses == nullptr || aDataTypes == nullptr || aWrites == nullptr ||
            aNumValues == nullptr || aValues == nullptr || NumFrames == nullptr ||
            aMBFBCommand == nullptr) {
            return ZRNE_NULL_POINTER;
        }
        // *NumFrames is both input and output. It holds the count asked for and, when frames do
        // not fit, is overwritten with the count that did fit.
        const int asked = *NumFrames;
        if (asked < 1) return RefuseFrameCount();

        UserIntent intent;
        SetUpStandaloneFeedback(&intent);
        IntentFactory::GenerateIntent(asked, aAddresses, aDataTypes, aWrites, aNumValues, aValues,
                                      &intent);
        ZRPipeline::PrepareIntent(&intent, maxBytes);
        // The command bytes are written before the frame counts are compared, so they are present
        // even when frames were left out.
        intent.GetCommandBytes(aMBFBCommand);
        const int fitted = intent.GetNumFrames();
        // Example: 10 asked and 7 fitted sets *NumFrames to 7 and returns
        // ZRNE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE. 10 asked and 10 fitted leaves it as is and
        // returns 0.
        if (fitted >= asked) return 0;
        *NumFrames = fitted;
        return ZRNE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE;
    });
}

ZRN_API int ZRN_UpdateValues(unsigned char* aMBFBResponse, int* aDataTypes, int* aWrites,
                             int* aNumValues, int NumFrames, double* aValues) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (aMBFBResponse == nullptr || aDataTypes == nullptr || aWrites == nullptr ||
            aNumValues == nullptr || aValues == nullptr) {
            return ZRNE_NULL_POINTER;
        }
        if (NumFrames < 1) return RefuseFrameCount();

        UserIntent intent;
        // The frame arrays rebuild the intent, and the response bytes are then parsed against it.
        // No device or packet size is involved.
        IntentFactory::GenerateIntent(NumFrames, aDataTypes, aWrites, aNumValues, aValues, &intent);
        intent.SetDataBytesViaFeedbackResponseBytes(aMBFBResponse);
        ZRPipeline::ParseResponse(&intent);
        return 0;
    });
}

}  // extern "C"
