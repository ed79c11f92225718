/*
 * Abstract per-frame view of an intent for the packet operations: each frame is read by index for
 * its address, direction, byte values and register and byte counts, next to the intent's unit
 * identifier and its frame editing and cloning.
 */
#pragma once
// The view of an intent that packet operations use: its frames and unit identifier.
#include <memory>

#include "pipeline/PipelineTypes.h"

class Frame;
class UserIntent;

class OperationalUserIntent {
  public:
    virtual int GetAddress(int frame) const = 0;
    virtual ZRN_Direction GetDirection(int frame) const = 0;
    virtual unsigned char* GetByteValues(int frame) const = 0;
    virtual int GetNumRegisters(int frame) const = 0;
    virtual int GetNumBytes(int frame) const = 0;
    virtual int GetNumFrames() const = 0;
    virtual int GetUnitID() const = 0;
    virtual std::unique_ptr<UserIntent> Clone(int first, int last) const = 0;
    virtual void AddFrame(const Frame& frame) = 0;
    virtual ~OperationalUserIntent() = default;
    virtual void ClearFrames() = 0;
};
