/*
 * Implements a request's state as it moves through the pipeline. It holds frames describing
 * addresses, directions and byte areas, optional per-frame type and count arrays, a target that is
 * either a device or a connection, and one operation that yields command and response bytes. The
 * Is* predicates give the order: constraints plus frames make it preparable, an operation plus a
 * target make it executable, and stored response data with types, counts and user values make it
 * parsable. Several settings are read lazily from LibraryConfigurations and cached in optionals.
 * Clone copies a range of frames but shares the raw type, count and value arrays.
 */
#include "pipeline/UserIntent.h"

#include <cstring>
#include <string>

#include "CorvaneM.h"
#include "pipeline/BigEndian.h"
#include "pipeline/FrameCondenser.h"
#include "pipeline/IntentTarget.h"
#include "pipeline/ModbusOperation.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"

namespace {
constexpr int kFeedbackFunction = 76;
}

UserIntent::UserIntent() = default;

UserIntent::UserIntent(CloneTag) {}

bool UserIntent::RetryOnTransactionIDMismatch() const {
    // The configuration is read only on first use. Later configuration changes do not reach this
    // intent, and Clone copies the cached value.
    if (!retryOnMismatch_) {
        retryOnMismatch_ =
            LibraryConfigurations::GetInstanceReference().GetRetryOnTransactionIDMismatch();
    }
    return *retryOnMismatch_;
}

bool UserIntent::GetDoCompressToArrays() const {
    if (!condense_)
        condense_ = LibraryConfigurations::GetInstanceReference().GetAllowsAutoCondenseAddresses();
    return *condense_;
}

UserIntent::~UserIntent() = default;

void UserIntent::CheckFrameIndex(int frame) const {
    if (frame < 0 || frame >= static_cast<int>(frames_.size())) throw ZRNE_INVALID_INDEX;
}

const Frame& UserIntent::GetFrame(int frame) const {
    CheckFrameIndex(frame);
    return frames_[frame];
}

int UserIntent::GetNumFrames() const {
    // Once an operation is set its frame count is reported. GetFrame and the per-frame accessors
    // still index frames_.
    if (operation_) return operation_->GetNumFrames();
    return static_cast<int>(frames_.size());
}

int UserIntent::GetAddress(int frame) const {
    return GetFrame(frame).GetAddress();
}

ZRN_Direction UserIntent::GetDirection(int frame) const {
    return GetFrame(frame).GetDirection();
}

unsigned char* UserIntent::GetByteValues(int frame) const {
    return GetFrame(frame).GetBytesValuesPointer();
}

int UserIntent::GetNumRegisters(int frame) const {
    return GetFrame(frame).GetNumRegisters();
}

int UserIntent::GetNumBytes(int frame) const {
    return GetFrame(frame).GetNumBytes();
}

ZRN_DataType UserIntent::GetType(int frame) const {
    CheckFrameIndex(frame);
    // In this file types_ and counts_ are set only by ReplaceWithGroups and Clone, so a null array
    // means the intent is not ready.
    if (types_ == nullptr) throw ZRNE_INTENT_NOT_READY;
    return types_[frame];
}

int UserIntent::GetNumValues(int frame) const {
    CheckFrameIndex(frame);
    if (counts_ == nullptr) throw ZRNE_INTENT_NOT_READY;
    return counts_[frame];
}

void UserIntent::SetOperation(std::unique_ptr<ModbusOperation> operation) {
    if (!operation) throw ZRNE_NULL_OBJECT;
    // An operation can be set only once; a second call throws instead of replacing it.
    if (operation_) throw ZRNE_INTENT_NOT_READY;
    operation_ = std::move(operation);
}

void UserIntent::SetResponseDataBytes(const unsigned char* bytes, int count) {
    if (count < 0) throw ZRNE_INVALID_LENGTH;
    if (bytes == nullptr && count > 0) throw ZRNE_NULL_POINTER;
    responseData_.assign(bytes, bytes + count);
    // IsExecutable requires -1 here and IsParsable rejects it. Storing any count, 0 included,
    // moves the intent from executable to parsable.
    responseDataLength_ = count;
}

const unsigned char* UserIntent::GetResponseDataBytes() const {
    // For an empty stored response the pointer is data() of an empty vector, which may be null.
    // Only the stored length tells an empty response apart from none.
    return responseDataLength_ < 0 ? nullptr : responseData_.data();
}

std::shared_ptr<IntentTarget> UserIntent::GetDevice() const {
    if (!device_) {
        ZrnLog(ZRN_ERROR, "UserIntent::GetDevice - no device");
        throw ZRNE_NULL_OBJECT;
    }
    return device_;
}

std::shared_ptr<Connection> UserIntent::GetConnection() const {
    IntentTarget* target = GetTarget();
    if (target == nullptr) {
        ZrnLog(ZRN_ERROR, "UserIntent::GetConnection - no connectivity");
        throw ZRNE_NULL_OBJECT;
    }
    return target->GetConnection();
}

IntentTarget* UserIntent::GetTarget() const {
    // The device wins. SetDevice and SetConnection each clear the other, so at most one target is
    // set.
    return device_ ? device_.get() : connection_.get();
}

int UserIntent::GetHandleForLog() const {
    IntentTarget* target = GetTarget();
    if (target == nullptr) return 0;
    try {
        return target->GetDeviceFacts().userHandle;
    } catch (...) {
        return 0;  // a log line must never fail the request
    }
}

const OperationalConstraints* UserIntent::GetConstraints() const {
    return constraints_ ? &*constraints_ : nullptr;
}

bool UserIntent::IsDemoMode() const {
    IntentTarget* target = GetTarget();
    return target != nullptr && target->GetDeviceFacts().deviceType == zrn::kDemoDeviceType;
}

bool UserIntent::ShouldCheckForOldFirmware() const {
    // Demo targets skip the check without reading or caching the configuration.
    if (IsDemoMode()) return false;
    if (!checkOldFirmware_) {
        checkOldFirmware_ =
            LibraryConfigurations::GetInstanceReference().GetShouldCheckForOldFirmware();
    }
    return *checkOldFirmware_;
}

void UserIntent::ConditionalEnsureHasConnectivity() {
    // Only a device target is checked. A connection-only intent, or one with validity checking
    // off, passes unchanged.
    if (checkDeviceValidity_ && device_) device_->EnsureHasConnectivity();
}

bool UserIntent::CanAttemptCompressToArrays() const {
    // Condensing needs both per-frame arrays and an address on every frame, so one frame without
    // an address rules it out.
    if (frames_.empty() || types_ == nullptr || counts_ == nullptr) return false;
    for (const Frame& frame : frames_) {
        if (!frame.HasAddress()) return false;
    }
    return true;
}

bool UserIntent::IsPreparable() const {
    return constraints_.has_value() && !operation_ && !frames_.empty();
}

bool UserIntent::IsExecutable() const {
    return responseDataLength_ == -1 && HasDeviceOrConnection() && operation_ != nullptr;
}

bool UserIntent::IsParsable() const {
    return responseDataLength_ != -1 && counts_ != nullptr && types_ != nullptr &&
           userValues_ != nullptr;
}

void UserIntent::GetCommandBytes(unsigned char* out) const {
    if (ignored_) {
        ZrnLog(ZRN_ERROR,
               "Ignored operation received request for command bytes "
               "(ZRN_ZERO_LENGTH_ARRAY_IGNORE_OPERATION)",
               GetHandleForLog());
        throw ZRNE_INVALID_NUM_VALUES;
    }
    if (!operation_) throw ZRNE_INTENT_NOT_READY;
    operation_->GetCommandBytes(out);
}

void UserIntent::GetResponseBytes(unsigned char* out) const {
    if (!operation_) throw ZRNE_INTENT_NOT_READY;
    operation_->GetResponseBytes(out);
}

void UserIntent::SetDataBytesViaFeedbackResponseBytes(const unsigned char* response) {
    if (response == nullptr) throw ZRNE_NULL_POINTER;
    // Byte 7 holds the function id and only 76 is accepted. The log appends that byte as a
    // character, not as its decimal value.
    if (response[7] != kFeedbackFunction) {
        ZrnLog(ZRN_ERROR,
               std::string("Setting data bytes via Feedback response bytes - expected function "
                           "id 76 but was ") +
                   static_cast<char>(response[7]),
               GetHandleForLog());
        throw ZRNE_INVALID_FUNCTION;
    }
    // The big-endian length at bytes 4 and 5 covers the unit and function bytes plus the data. A
    // field of 10 therefore gives 8 data bytes starting at byte 8.
    const int length = static_cast<int>(zrn::GetU16(response + 4)) - 2;
    // A length field below 2 leaves no room even for the header's unit and function bytes.
    if (length < 0) throw ZRNE_MEMORY_ALLOCATION_FAILURE;
    SetResponseDataBytes(response + 8, length);
}

void UserIntent::SetConnection(std::shared_ptr<IntentTarget> connection) {
    if (!connection) throw ZRNE_NULL_OBJECT;
    connection_ = std::move(connection);
    // Clearing the device stops GetTarget from preferring an old device over the new connection.
    device_.reset();
}

void UserIntent::SetDevice(std::shared_ptr<IntentTarget> device) {
    if (!device) throw ZRNE_NULL_OBJECT;
    device_ = std::move(device);
    connection_.reset();
}

void UserIntent::SetOperationalConstraints(const OperationalConstraints& constraints) {
    constraints_ = constraints;
}

void UserIntent::ConditionalCompressToArrays(int kind) {
    if (GetDoCompressToArrays()) CompressToArrays(kind);
}

void UserIntent::CompressToArrays(int kind) {
    // Fewer than two frames leave nothing to merge, and ignored intents are left as they are.
    if (frames_.size() < 2 || ignored_) return;
    FrameCondenser::Condense(*this, kind);
}

void UserIntent::ReplaceWithGroups(std::vector<Frame> frames, std::vector<ZRN_DataType> types,
                                   std::vector<int> counts) {
    frames_ = std::move(frames);
    ownTypes_ = std::move(types);
    ownCounts_ = std::move(counts);
    // The raw pointers aim at the owned vectors, so they stay valid until the next
    // ReplaceWithGroups.
    types_ = ownTypes_.data();
    counts_ = ownCounts_.data();
}

void UserIntent::PromiseToDelete(std::unique_ptr<unsigned char[]> bytes) {
    // Ownership moves to the intent, so the area is freed only when the intent is destroyed.
    byteAreas_.push_back(std::move(bytes));
}

std::unique_ptr<UserIntent> UserIntent::Clone(int first, int last) const {
    // last is inclusive, so Clone(1, 2) copies two frames. first greater than last, or an index
    // past the end, throws.
    if (first < 0 || last < first || last >= static_cast<int>(frames_.size())) {
        throw ZRNE_INVALID_INDEX;
    }
    std::unique_ptr<UserIntent> copy(new UserIntent(CloneTag{}));
    copy->constraints_ = constraints_;
    copy->device_ = device_;
    copy->connection_ = connection_;
    copy->frames_.assign(frames_.begin() + first, frames_.begin() + last + 1);
    // These arrays are shared as pointers, not copied; ownTypes_, ownCounts_ and byteAreas_ stay
    // with the original.
    copy->counts_ = counts_;
    copy->types_ = types_;
    copy->userValues_ = userValues_;
    copy->responseDataLength_ = responseDataLength_;
    copy->responseData_ = responseData_;
    copy->unitId_ = unitId_;
    copy->transactionIdMode_ = transactionIdMode_;
    copy->timeoutOverrideMs_ = timeoutOverrideMs_;
    copy->retryOnMismatch_ = retryOnMismatch_;
    copy->checkOldFirmware_ = checkOldFirmware_;
    copy->indicatePending_ = indicatePending_;
    copy->condense_ = condense_;
    copy->checkDeviceValidity_ = checkDeviceValidity_;
    copy->ignored_ = ignored_;
    return copy;
}

int UserIntent::GetValueIndex(int frame) const {
    CheckFrameIndex(frame);
    if (counts_ == nullptr) throw ZRNE_INTENT_NOT_READY;
    // Sums the counts of earlier frames and skips counts that are not positive. Counts {3, 0, 2}
    // give start indexes 0, 3 and 3.
    int index = 0;
    for (int f = 0; f < frame; ++f) {
        if (counts_[f] > 0) index += counts_[f];
    }
    return index;
}

void UserIntent::CheckValueIndex(int frame, int n) const {
    if (userValues_ == nullptr) throw ZRNE_INTENT_NOT_READY;
    // n is checked against this frame's own count, so one frame's index cannot reach another
    // frame's values.
    if (n < 0 || n >= GetNumValues(frame)) throw ZRNE_INVALID_INDEX;
}

double UserIntent::GetAPIValue(int frame, int n) const {
    CheckValueIndex(frame, n);
    return userValues_[GetValueIndex(frame) + n];
}

void UserIntent::UpdateUserDataValue(int frame, int n, double value) {
    CheckValueIndex(frame, n);
    userValues_[GetValueIndex(frame) + n] = value;
}
