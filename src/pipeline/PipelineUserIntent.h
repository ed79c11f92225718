/*
 * Abstract interface that the pipeline drives an intent through: frame contents with their types
 * and value counts, the chosen ModbusOperation with its command and response bytes, the bound
 * device, connection and constraints, and the decoded response data. It repeats the per-frame
 * members of OperationalUserIntent. IsPreparable, IsExecutable and IsParsable are named after the
 * stages of preparation, execution and decoding.
 */
#pragma once
// The view of an intent that the pipeline drives: preparation, execution and decoding.
#include <memory>

#include "pipeline/PipelineTypes.h"

class Connection;
class Frame;
class IntentTarget;
class ModbusOperation;
class OperationalConstraints;
class UserIntent;

class PipelineUserIntent {
  public:
    virtual ~PipelineUserIntent() = default;
    virtual const Frame& GetFrame(int frame) const = 0;
    virtual int GetNumFrames() const = 0;
    virtual int GetAddress(int frame) const = 0;
    virtual ZRN_DataType GetType(int frame) const = 0;
    virtual int GetNumValues(int frame) const = 0;
    // Takes ownership of the operation through the unique_ptr; GetOperation hands back only a raw
    // pointer.
    virtual void SetOperation(std::unique_ptr<ModbusOperation> operation) = 0;
    virtual void SetResponseDataBytes(const unsigned char* bytes, int count) = 0;
    virtual bool HasOperationLoaded() const = 0;
    virtual ModbusOperation* GetOperation() const = 0;
    virtual std::shared_ptr<IntentTarget> GetDevice() const = 0;
    virtual const OperationalConstraints* GetConstraints() const = 0;
    virtual int GetUnitID() const = 0;
    virtual int GetTransactionIDMode() const = 0;
    virtual int GetNumResponseDataBytes() const = 0;
    virtual const unsigned char* GetResponseDataBytes() const = 0;
    virtual bool RetryOnTransactionIDMismatch() const = 0;
    virtual bool ShouldCheckForOldFirmware() const = 0;
    virtual void ConditionalEnsureHasConnectivity() = 0;
    virtual std::shared_ptr<Connection> GetConnection() const = 0;
    virtual void SetDoCompressToArrays(bool condense) = 0;
    virtual void AddFrame(const Frame& frame) = 0;
    virtual bool CanAttemptCompressToArrays() const = 0;
    virtual bool IsPreparable() const = 0;
    virtual bool IsExecutable() const = 0;
    virtual bool IsParsable() const = 0;
    virtual void SetTypes(const ZRN_DataType* types) = 0;
    virtual void SetNumValues(const int* counts) = 0;
    virtual void GetCommandBytes(unsigned char* out) const = 0;
    virtual void GetResponseBytes(unsigned char* out) const = 0;
    virtual void SetDataBytesViaFeedbackResponseBytes(const unsigned char* response) = 0;
    // Connection and device are both set as IntentTarget, while GetConnection returns a Connection
    // and GetDevice an IntentTarget.
    virtual void SetConnection(std::shared_ptr<IntentTarget> connection) = 0;
    virtual void SetDevice(std::shared_ptr<IntentTarget> device) = 0;
    virtual void SetOperationalConstraints(const OperationalConstraints& constraints) = 0;
    virtual void ConditionalCompressToArrays(int kind) = 0;
    virtual void CompressToArrays(int kind) = 0;
    virtual void SetUnitID(int unitId) = 0;
    virtual void SetTransactionIDMode(int mode) = 0;
    // Takes ownership of the byte array through the unique_ptr; the single-operation helpers hand
    // over each frame's register buffer this way after building the Frame on its raw pointer.
    virtual void PromiseToDelete(std::unique_ptr<unsigned char[]> bytes) = 0;
    // Direction is the plain int of PipelineTypes.h, ZRN_READ (0) or ZRN_WRITE (1), not an enum.
    virtual ZRN_Direction GetDirection(int frame) const = 0;
    virtual unsigned char* GetByteValues(int frame) const = 0;
    virtual int GetNumRegisters(int frame) const = 0;
    virtual int GetNumBytes(int frame) const = 0;
    virtual std::unique_ptr<UserIntent> Clone(int first, int last) const = 0;
    virtual void ClearFrames() = 0;
};
