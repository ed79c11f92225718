/*
 * Hands out an intent in consecutive pieces. Each Next call extends from nextFrame_ until the
 * command or response would exceed maxBytes_, then clones that frame range. Clones are kept in
 * pieces_, so returned pointers live as long as the splitter.
 */
#include "pipeline/IntentSplitter.h"

#include "CorvaneM.h"
#include "pipeline/UserIntent.h"

namespace {
constexpr long long kHeaderBytes = 8;
constexpr long long kFrameHeaderBytes = 4;
}  // namespace

IntentSplitter::IntentSplitter(const UserIntent* intent, int maxBytes)
    : intent_(intent), maxBytes_(maxBytes) {
    if (intent == nullptr) throw ZRNE_NULL_POINTER;
}

IntentSplitter::~IntentSplitter() = default;

bool IntentSplitter::HasNext() const {
    return nextFrame_ < intent_->GetNumIntentFrames();
}

UserIntent* IntentSplitter::Next() {
    if (!HasNext()) throw ZRNE_INVALID_INDEX;
    const int first = nextFrame_;
    const std::vector<Frame>& frames = intent_->GetFrames();
    const int numFrames = static_cast<int>(frames.size());
    long long responseBytes = kHeaderBytes;
    long long commandBytes = kHeaderBytes;
    int last = first;
    for (int f = first; f < numFrames; ++f) {
        const Frame& frame = frames[f];
        commandBytes += kFrameHeaderBytes;
        // Direction 0 counts toward the response; any other direction's data counts toward the
        // command.
        if (frame.GetDirection() == 0) {
            responseBytes += frame.GetNumBytes();
        } else {
            commandBytes += frame.GetNumBytes();
        }
        // The f > first test always admits the first frame. With maxBytes 20, reads of 4 then 8
        // registers give responses of 16 and 32, so the piece holds only the first frame.
        if (f > first && (commandBytes > maxBytes_ || responseBytes > maxBytes_)) break;
        last = f;
    }
    pieces_.push_back(intent_->Clone(first, last));
    nextFrame_ = last + 1;
    return pieces_.back().get();
}

UserIntent* IntentSplitter::GetSplittedIntent(int i) const {
    if (i < 0 || i >= static_cast<int>(pieces_.size())) throw ZRNE_INVALID_INDEX;
    return pieces_[i].get();
}
