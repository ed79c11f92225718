/*
 * Every member is pure virtual, so the interface layer holds an intent only through this type and
 * each implementation supplies every step.
 */
#pragma once
// The view of an intent that the interface layer uses to build, bind, prepare and decode a
// request.
#include <memory>

#include "pipeline/PipelineTypes.h"

class Connection;
class Frame;
class IntentTarget;
class OperationalConstraints;

class APIUserIntent {
  public:
    // Virtual so that deleting an intent through this interface runs its implementation's
    // destructor.
    virtual ~APIUserIntent() = default;
    virtual void AddFrame(const Frame& frame) = 0;
    virtual void SetTypes(const ZRN_DataType* types) = 0;
    virtual void SetNumValues(const int* counts) = 0;
    // Both byte getters write into the caller's array and take no size, so the caller must size it
    // beforehand.
    virtual void GetCommandBytes(unsigned char* out) const = 0;
    virtual void GetResponseBytes(unsigned char* out) const = 0;
    virtual bool CanAttemptCompressToArrays() const = 0;
    virtual bool IsPreparable() const = 0;
    virtual bool IsExecutable() const = 0;
    virtual bool IsParsable() const = 0;
    virtual void SetDataBytesViaFeedbackResponseBytes(const unsigned char* response) = 0;
    virtual void SetDevice(std::shared_ptr<IntentTarget> device) = 0;
    virtual void SetConnection(std::shared_ptr<IntentTarget> connection) = 0;
    virtual std::shared_ptr<IntentTarget> GetDevice() const = 0;
    virtual std::shared_ptr<Connection> GetConnection() const = 0;
    virtual void SetOperationalConstraints(const OperationalConstraints& constraints) = 0;
    virtual int GetNumFrames() const = 0;
    virtual void SetUnitID(int unitId) = 0;
    virtual void SetTransactionIDMode(int mode) = 0;
    virtual void SetDoCompressToArrays(bool condense) = 0;
    virtual void ConditionalCompressToArrays(int kind) = 0;
    virtual void CompressToArrays(int kind) = 0;
    // Takes ownership of the bytes through the unique_ptr; when they are freed is up to the
    // implementation.
    virtual void PromiseToDelete(std::unique_ptr<unsigned char[]> bytes) = 0;
};
