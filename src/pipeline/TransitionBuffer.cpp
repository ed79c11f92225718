/*
 * Sets the base class's swap flags from the mode once, at construction. It also overrides
 * MakeView, so slices and read buffers keep the same conversion.
 */
#include "pipeline/TransitionBuffer.h"

#include "CorvaneM.h"

TransitionBuffer::TransitionBuffer(unsigned char* bytes, int length, Mode mode)
    : StandardBuffer(bytes, length), mode_(mode) {
    if (length == 0) throw ZRNE_INVALID_LENGTH;
    swapOnRead_ = mode == kFromBigEndian;
    swapOnWrite_ = mode == kToBigEndian;
}

std::unique_ptr<Buffer> TransitionBuffer::MakeView(unsigned char* bytes, int length) const {
    return std::make_unique<TransitionBuffer>(bytes, length, mode_);
}
