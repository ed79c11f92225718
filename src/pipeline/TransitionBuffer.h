#pragma once
// A StandardBuffer that converts multi-byte values between big-endian (wire) and host order:
// on reads (mode 1) or on writes (mode 2). A zero-length buffer throws 1269.
#include "pipeline/StandardBuffer.h"

class TransitionBuffer : public StandardBuffer {
  public:
    enum Mode { kAsIs = 0, kFromBigEndian = 1, kToBigEndian = 2 };

    TransitionBuffer(unsigned char* bytes, int length, Mode mode);

  protected:
    std::unique_ptr<Buffer> MakeView(unsigned char* bytes, int length) const override;

  private:
    Mode mode_;
};
