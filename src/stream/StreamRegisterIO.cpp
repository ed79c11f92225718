/*
 * Sends register reads and writes for the stream code as one pipeline request. Execute flattens
 * frames into parallel arrays of one value each, Run builds, prepares, executes and parses the
 * intent, and read values are copied back into their frames. Read, Write and ReadArray wrap single
 * frames.
 */
#include "stream/StreamRegisterIO.h"

#include "CorvaneM.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/IntentTarget.h"
#include "pipeline/OperationalConstraints.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"

namespace {

// One request of the given frames (counts[i] values each); read values land in `values` in
// frame order.
void Run(const std::shared_ptr<IntentTarget>& device, int n, const int* addresses, const int* types,
         const int* directions, const int* counts, double* values, bool checkDeviceValidity) {
    // The values array holds written values on the way out and receives read results in frame
    // order.
    UserIntent intent;
    IntentFactory::GenerateIntent(n, addresses, types, directions, counts, values, &intent);
    OperationalConstraints constraints;
    // Chunked Feedbacks are allowed, so a long frame list may span several packets.
    constraints.SetAllowsChunkedFeedbacks(true);
    constraints.SetAllowsSingleDirection(false);
    intent.SetOperationalConstraints(constraints);
    intent.SetDoCompressToArrays(false);
    intent.SetCheckDeviceValidity(checkDeviceValidity);
    intent.SetDevice(device);
    // Packets are sized to the device's userMaxNumBytes.
    ZRPipeline::PrepareIntent(&intent, device->GetDeviceFacts().userMaxNumBytes);
    int errorAddress = 0;
    ZRPipeline::ExecuteIntent(&intent, &errorAddress);
    ZRPipeline::ParseResponse(&intent);
}

}  // namespace

void StreamRegisterIO::Execute(const std::shared_ptr<IntentTarget>& device,
                               std::vector<StreamFrame>& frames, bool checkDeviceValidity) {
    const int n = static_cast<int>(frames.size());
    std::vector<int> addresses(frames.size()), types(frames.size()), directions(frames.size()),
        counts(frames.size(), 1);
    std::vector<double> values(frames.size());
    for (int i = 0; i < n; ++i) {
        addresses[i] = frames[i].address;
        types[i] = frames[i].type;
        directions[i] = frames[i].direction;
        values[i] = frames[i].value;
    }
    Run(device, n, addresses.data(), types.data(), directions.data(), counts.data(), values.data(),
        checkDeviceValidity);
    // Only read frames are overwritten; write frames keep the value they sent.
    for (int i = 0; i < n; ++i)
        if (frames[i].direction == ZRN_READ) frames[i].value = values[i];
}

void StreamRegisterIO::ReadArray(const std::shared_ptr<IntentTarget>& device, int address, int type,
                                 int count, double* values) {
    const int direction = ZRN_READ;
    // Always checks device validity, unlike Execute, where the caller chooses.
    Run(device, 1, &address, &type, &direction, &count, values, true);
}

double StreamRegisterIO::Read(const std::shared_ptr<IntentTarget>& device, int address, int type) {
    std::vector<StreamFrame> frames{{address, type, ZRN_READ, 0.0}};
    Execute(device, frames);
    return frames[0].value;
}

void StreamRegisterIO::Write(const std::shared_ptr<IntentTarget>& device, int address, int type,
                             double value) {
    std::vector<StreamFrame> frames{{address, type, ZRN_WRITE, value}};
    Execute(device, frames);
}
