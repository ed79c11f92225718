#pragma once
// Turning an intent into packets and received data back into the caller's values: choosing
// the operation kind, condensing, splitting and building the operation (preparation), and
// decoding response data by type.
#include <memory>

#include "pipeline/PipelineTypes.h"

class Buffer;
class ModbusOperation;
class TransactionIDGenerator;
class UserIntent;

class ZRPipeline {
  public:
    // Allows Feedback, chunked Feedbacks and single-direction packets.
    static void SetDefaultConstraints(UserIntent* intent);
    // Appends a frame of one value (bytes owned by the intent). Sets no types or counts, so
    // an intent of several such frames must have condensing turned off before preparation.
    // 1259 for STRING, BYTE or an unknown type, 1252 for a bad direction.
    static void AddFrame(int address, ZRN_DataType type, ZRN_Direction direction,
                         const double* value, UserIntent* intent);
    // Demo device: 4. A device without Feedback (TALLY, QRB), or single-direction packets
    // allowed without Feedback: 3 for several frames, 2 for one (1221 when single-direction
    // packets are not allowed). Else Feedback: 1 when chunking is allowed, 0 when not.
    static ZRN_OperationType GetOperationType(const UserIntent* intent);
    // Condenses (when the intent's flag is set) and builds the operation of the given kind;
    // a single Feedback packet takes only the frames of the first piece that fits maxBytes.
    static std::unique_ptr<ModbusOperation> CompressIntentAndCreateOperation(
        int kind, const TransactionIDGenerator& source, UserIntent* intent, int maxBytes);
    // Loads the intent's operation for packets of at most maxBytes; an ignored intent is left
    // alone; 1297 when the intent cannot be prepared.
    static void PrepareIntent(UserIntent* intent, int maxBytes);
    // Decodes the read frames' data (in frame order, each frame 2 * registers bytes) into the
    // caller's values by type. Checks every frame against length before storing anything:
    // data too short for the read frames throw 1268 and leave the values untouched.
    static void UpdateValues(const unsigned char* data, int length, UserIntent* intent);
    // Decodes the intent's response data; ignored intents return at once; 1297 when the
    // intent has no response data, types, counts or values.
    static void ParseResponse(UserIntent* intent);

    // Runs a prepared (or preparable) intent under its device's request lock, with one
    // recovery attempt after a communication error or an unrecovered transaction-identifier
    // mismatch; throws the request's code. errorAddress receives the device's error address.
    static void ExecuteIntent(UserIntent* intent, int* errorAddress);
    // One attempt: the operation's exchange through a curated connection, under the
    // connection's check-out lock.
    static void InternalExecute(UserIntent* intent, Buffer& data, int* errorAddress);

  private:
    static void Recover(UserIntent* intent, Buffer& data, int* errorAddress, int code);
};

// Prepares an intent bound to a device or bare connection for its maximum user bytes and
// executes it: 0 or the code; 1297 when the intent has neither.
int ZRN_ExecuteUserIntent(UserIntent* intent, int* errorAddress);
