#pragma once
// One request: a list of frames (address, direction, registers, byte area) with the types
// and value counts the caller gave, the caller's value array, the device or bare connection
// it is bound to, and, once prepared, the packet operation that carries it.
//
// Arrays set with SetTypes/SetNumValues/SetUserDataValues are borrowed and must outlive the
// intent; condensing replaces the types and counts with the intent's own copies and never
// writes into the caller's arrays. Byte areas handed over with PromiseToDelete belong to the
// intent. Binding by user handle is done by the registry (look the handle up, then
// SetDevice); frame and value indices out of range throw 1268.
#include <memory>
#include <optional>
#include <vector>

#include "pipeline/APIUserIntent.h"
#include "pipeline/Frame.h"
#include "pipeline/OperationalConstraints.h"
#include "pipeline/OperationalUserIntent.h"
#include "pipeline/PipelineUserIntent.h"

class UserIntent final : public PipelineUserIntent,
                         public APIUserIntent,
                         public OperationalUserIntent {
  public:
    // The retry, old-firmware and condensing settings default to the configuration's, read
    // when first needed (an intent lives for one call, so this is the value at the call).
    UserIntent();
    ~UserIntent() override;
    UserIntent(const UserIntent&) = delete;
    UserIntent& operator=(const UserIntent&) = delete;

    const Frame& GetFrame(int frame) const override;
    // The loaded operation's frame count once prepared (frames left out by a single
    // Feedback packet are not counted), else the number of frames.
    int GetNumFrames() const override;
    int GetAddress(int frame) const override;
    ZRN_DataType GetType(int frame) const override;
    int GetNumValues(int frame) const override;
    // Loads the operation; an intent takes one only once.
    void SetOperation(std::unique_ptr<ModbusOperation> operation) override;
    void SetResponseDataBytes(const unsigned char* bytes, int count) override;
    bool HasOperationLoaded() const override { return operation_ != nullptr; }
    ModbusOperation* GetOperation() const override { return operation_.get(); }
    std::shared_ptr<IntentTarget> GetDevice() const override;  // 1273 without a device
    const OperationalConstraints* GetConstraints() const override;
    int GetUnitID() const override { return unitId_; }
    int GetTransactionIDMode() const override { return transactionIdMode_; }
    int GetNumResponseDataBytes() const override { return responseDataLength_; }
    const unsigned char* GetResponseDataBytes() const override;
    bool RetryOnTransactionIDMismatch() const override;
    bool ShouldCheckForOldFirmware() const override;
    void ConditionalEnsureHasConnectivity() override;
    // The device's connection or the bare connection; 1273 with neither.
    std::shared_ptr<Connection> GetConnection() const override;
    void SetDoCompressToArrays(bool condense) override { condense_ = condense; }
    bool GetDoCompressToArrays() const;
    void AddFrame(const Frame& frame) override { frames_.push_back(frame); }
    bool CanAttemptCompressToArrays() const override;
    bool IsPreparable() const override;
    bool IsExecutable() const override;
    bool IsParsable() const override;
    void SetTypes(const ZRN_DataType* types) override { types_ = types; }
    void SetNumValues(const int* counts) override { counts_ = counts; }
    // The loaded operation's request; an ignored intent throws 1291, an unprepared one 1297.
    void GetCommandBytes(unsigned char* out) const override;
    void GetResponseBytes(unsigned char* out) const override;
    // Takes the data of a Feedback response: byte 7 must be 76 (1253); the data are the
    // length field - 2 bytes from offset 8 (the buffer must hold 6 + length field bytes).
    void SetDataBytesViaFeedbackResponseBytes(const unsigned char* response) override;
    void SetConnection(std::shared_ptr<IntentTarget> connection) override;  // clears device
    void SetDevice(std::shared_ptr<IntentTarget> device) override;          // clears connection
    void SetOperationalConstraints(const OperationalConstraints& constraints) override;
    void ConditionalCompressToArrays(int kind) override;
    // Merges runs of adjacent frames into longer frames for operation kind `kind`.
    void CompressToArrays(int kind) override;
    void SetUnitID(int unitId) override { unitId_ = unitId; }
    void SetTransactionIDMode(int mode) override { transactionIdMode_ = mode; }
    void PromiseToDelete(std::unique_ptr<unsigned char[]> bytes) override;
    ZRN_Direction GetDirection(int frame) const override;
    unsigned char* GetByteValues(int frame) const override;
    int GetNumRegisters(int frame) const override;
    int GetNumBytes(int frame) const override;
    // Device or connection, settings, borrowed arrays and response data, a fresh copy of
    // the constraints, no operation, and frames first..last.
    std::unique_ptr<UserIntent> Clone(int first, int last) const override;
    void ClearFrames() override { frames_.clear(); }

    int GetNumIntentFrames() const { return static_cast<int>(frames_.size()); }
    // All frames, for loops that must not pay an index check per access.
    const std::vector<Frame>& GetFrames() const { return frames_; }
    void ReserveFrames(int numFrames) { frames_.reserve(numFrames); }
    void SetSendReceiveTimeoutOverride(int ms) { timeoutOverrideMs_ = ms; }
    int GetSendReceiveTimeoutOverride() const { return timeoutOverrideMs_; }
    void SetCheckDeviceValidity(bool check) { checkDeviceValidity_ = check; }
    bool GetCheckDeviceValidity() const { return checkDeviceValidity_; }
    void SetCheckForOldFirmware(bool check) { checkOldFirmware_ = check; }
    void SetWillIndicateOperationPending(bool indicate) { indicatePending_ = indicate; }
    bool ShouldIndicateOperationPending() const { return indicatePending_; }
    void SetRetryOnTransactionIDMismatch(bool retry) { retryOnMismatch_ = retry; }
    void SetAsIgnoredIntent() { ignored_ = true; }
    bool IsIgnoredIntent() const { return ignored_; }
    bool IsDemoMode() const;
    bool HasDevice() const { return device_ != nullptr; }
    bool HasDeviceOrConnection() const { return device_ != nullptr || connection_ != nullptr; }
    // The device or the bare connection, whichever is set (null with neither).
    IntentTarget* GetTarget() const;
    // The user handle of the bound device for log lines (0 when unbound).
    int GetHandleForLog() const;
    void SetUserDataValues(double* values) { userValues_ = values; }
    double* GetUserDataValues() const { return userValues_; }
    const ZRN_DataType* GetTypes() const { return types_; }
    const int* GetNumValuesArray() const { return counts_; }
    // The caller's value n of frame f, at the flat-array index of the frame layout.
    double GetAPIValue(int frame, int n) const;
    void UpdateUserDataValue(int frame, int n, double value);
    // Index of value 0 of a frame in the caller's array (frames with no values take none).
    int GetValueIndex(int frame) const;
    void ClearBytesToDelete() { byteAreas_.clear(); }

  private:
    struct CloneTag {};
    explicit UserIntent(CloneTag);
    void CheckFrameIndex(int frame) const;
    void CheckValueIndex(int frame, int n) const;
    // Replaces the frames, types and counts by the merged groups.
    void ReplaceWithGroups(std::vector<Frame> frames, std::vector<ZRN_DataType> types,
                           std::vector<int> counts);
    friend class FrameCondenser;

    std::optional<OperationalConstraints> constraints_;
    std::shared_ptr<IntentTarget> device_;
    std::shared_ptr<IntentTarget> connection_;
    std::unique_ptr<ModbusOperation> operation_;
    std::vector<Frame> frames_;
    const int* counts_ = nullptr;
    const ZRN_DataType* types_ = nullptr;
    double* userValues_ = nullptr;
    std::vector<int> ownCounts_;
    std::vector<ZRN_DataType> ownTypes_;
    int responseDataLength_ = -1;
    std::vector<unsigned char> responseData_;
    int unitId_ = 1;
    int transactionIdMode_ = 1;
    std::vector<std::unique_ptr<unsigned char[]>> byteAreas_;
    int timeoutOverrideMs_ = 0;
    mutable std::optional<bool> retryOnMismatch_;
    mutable std::optional<bool> checkOldFirmware_;
    mutable std::optional<bool> condense_;
    bool indicatePending_ = true;
    bool checkDeviceValidity_ = true;
    bool ignored_ = false;
};
