#pragma once
// One run of registers in a request: a starting address, a direction and a register count,
// with the byte area that holds the data written or receives the data read (the area
// belongs to the intent, not to the frame).
#include "pipeline/PipelineTypes.h"

class Frame {
  public:
    Frame(int address, unsigned char* valueBytes, int numRegisters, ZRN_Direction direction)
        : hasAddress_(true),
          address_(address),
          valueBytes_(valueBytes),
          numRegisters_(numRegisters),
          direction_(direction) {}
    // Without an address (used to decode a response).
    Frame(unsigned char* valueBytes, int numRegisters, ZRN_Direction direction)
        : hasAddress_(false),
          address_(-1),
          valueBytes_(valueBytes),
          numRegisters_(numRegisters),
          direction_(direction) {}
    // Without bytes (requests that carry no write data).
    Frame(int address, int numRegisters, ZRN_Direction direction)
        : hasAddress_(true),
          address_(address),
          valueBytes_(nullptr),
          numRegisters_(numRegisters),
          direction_(direction) {}

    bool HasAddress() const { return hasAddress_; }
    int GetAddress() const { return address_; }
    bool HasBytes() const { return valueBytes_ != nullptr; }
    // Prints a line to standard output and throws 1221 for a frame without bytes.
    unsigned char* GetBytesValuesPointer() const;
    int GetNumRegisters() const { return numRegisters_; }
    int GetNumBytes() const { return 2 * numRegisters_; }
    ZRN_Direction GetDirection() const { return direction_; }

  private:
    bool hasAddress_;
    int address_;
    unsigned char* valueBytes_;
    int numRegisters_;
    ZRN_Direction direction_;
};
