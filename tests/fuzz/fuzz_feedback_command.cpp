// Arbitrary Feedback commands, held in a block of exactly the size their length field states:
// parsing must stay inside the block, and a command that parses must come back byte for byte
// (after its transaction id) when it is prepared and serialised again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CorvaneM.h"
#include "FuzzLibraryDir.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/ModbusOperation.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zrnfuzz::UseTemporaryLibraryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const size_t total = 6 + ((data[4] << 8) | data[5]);
    const size_t blockSize = total < 8 ? 8 : total;
    auto block = std::make_unique<unsigned char[]>(blockSize);
    std::memset(block.get(), 0, blockSize);
    std::memcpy(block.get(), data, size < blockSize ? size : blockSize);

    UserIntent intent;
    try {
        IntentFactory::GenerateIntent(block.get(), &intent);
    } catch (int) {
        return 0;
    }
    OperationalConstraints feedbackOnly;
    feedbackOnly.SetAllowsFeedback(true);
    intent.SetOperationalConstraints(feedbackOnly);
    intent.SetTransactionIDMode(0);
    intent.SetDoCompressToArrays(false);
    try {
        ZRPipeline::PrepareIntent(&intent, 1 << 20);
    } catch (int) {
        return 0;  // a response too large for one packet
    }
    if (intent.GetNumFrames() != intent.GetNumIntentFrames()) std::abort();
    std::vector<unsigned char> again(intent.GetOperation()->GetNumCommandBytes());
    intent.GetCommandBytes(again.data());
    // Frames end exactly at the stated length: the length field, the function and every
    // frame come back (the transaction, protocol and unit ids are the intent's own).
    if (again.size() != total) std::abort();
    if (std::memcmp(again.data() + 4, block.get() + 4, 2) != 0) std::abort();
    if (std::memcmp(again.data() + 7, block.get() + 7, total - 7) != 0) std::abort();
    return 0;
}
