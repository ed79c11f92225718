/*
 * Carries one calibrator request of frames to the device through the request pipeline. An intent
 * is built from the frames and allowed to be split into chunks. It is then bound to the target,
 * prepared against the device's largest user request, executed, and its response parsed back into
 * values. A failure thrown as an int code at any step becomes the return value, and 0 means every
 * step finished.
 */
#include "conversion/CalibrationDevice.h"

#include <vector>

#include "pipeline/IntentFactory.h"
#include "pipeline/IntentTarget.h"
#include "pipeline/OperationalConstraints.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"

PipelineCalibrationDevice::PipelineCalibrationDevice(std::shared_ptr<IntentTarget> target,
                                                     int handle)
    : target_(std::move(target)), handle_(handle) {}

int PipelineCalibrationDevice::Addresses(int numFrames, const int* addresses, const int* types,
                                         const int* directions, const int* counts, double* values,
                                         int* errorAddress) {
    // Only int throws are turned into return codes; an exception of any other type leaves this
    // method.
    try {
        // The intent borrows these copies: they are declared before it and outlive it.
        std::vector<int> ownTypes(types, types + numFrames);
        std::vector<int> ownCounts(counts, counts + numFrames);
        UserIntent intent;
        IntentFactory::GenerateIntent(numFrames, addresses, ownTypes.data(), directions,
                                      ownCounts.data(), values, &intent);
        OperationalConstraints constraints;
        constraints.SetAllowsChunkedFeedbacks(true);
        intent.SetOperationalConstraints(constraints);
        intent.SetDevice(target_);
        ZRPipeline::PrepareIntent(&intent, target_->GetDeviceFacts().userMaxNumBytes);
        ZRPipeline::ExecuteIntent(&intent, errorAddress);
        ZRPipeline::ParseResponse(&intent);
    } catch (int code) {
        return code;
    }
    return 0;
}
