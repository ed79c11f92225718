// Arbitrary device answers to a prepared Feedback request: the response checks, the exchange
// (retries on foreign transaction ids, error responses and error retrieval) and the decoding
// of the read data into values must never read or write outside a buffer.
//
// Input: byte 0 selects the retry flag, the device type and the packet maximum; bytes 1 to 3
// give the lengths of up to three device answers taken from the rest (the remainder is a
// fourth answer). The whole input is also checked and decoded as one response.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../support/ScriptedConnection.h"
#include "CorvaneM.h"
#include "FuzzLibraryDir.h"
#include "pipeline/FeedbackModbusOperation.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/StandardBuffer.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"

namespace {

// Reads of UINT16 x2, BYTE x3, UINT64 and FLOAT32 x2 around a FLOAT32 write: 24 data bytes.
const int kAddresses[] = {0, 1000, 2000, 3000, 4000};
const int kTypes[] = {ZRN_UINT16, ZRN_FLOAT32, ZRN_BYTE, ZRN_UINT64, ZRN_FLOAT32};
const int kDirections[] = {ZRN_READ, ZRN_WRITE, ZRN_READ, ZRN_READ, ZRN_READ};
const int kCounts[] = {2, 1, 3, 1, 2};
constexpr int kNumValues = 9;

struct Prepared {
    double values[kNumValues] = {0, 0, 1.5, 0, 0, 0, 0, 0, 0};
    UserIntent intent;
    Prepared() {
        IntentFactory::GenerateIntent(5, kAddresses, kTypes, kDirections, kCounts, values, &intent);
        OperationalConstraints feedbackOnly;
        feedbackOnly.SetAllowsFeedback(true);
        intent.SetOperationalConstraints(feedbackOnly);
        intent.SetTransactionIDMode(0);
        intent.SetDoCompressToArrays(false);
        ZRPipeline::PrepareIntent(&intent, 1040);
    }
    FeedbackModbusOperation& Operation() {
        return *dynamic_cast<FeedbackModbusOperation*>(intent.GetOperation());
    }
};

// Checks and decodes one response held in a block of exactly its size.
void CheckAndDecode(const uint8_t* data, size_t size) {
    Prepared prepared;
    auto exact = std::make_unique<unsigned char[]>(size);
    if (size > 0) std::memcpy(exact.get(), data, size);
    const int dataBytes = prepared.Operation().GetNumExpectedResponseDataBytes();
    auto out = std::make_unique<unsigned char[]>(dataBytes);
    StandardBuffer buffer(out.get(), dataBytes);
    try {
        prepared.Operation().ParseResponse(exact.get(), static_cast<int>(size), &buffer);
        prepared.intent.SetResponseDataBytes(out.get(), buffer.GetInternalOffset());
        ZRPipeline::ParseResponse(&prepared.intent);
    } catch (int) {
    }
}

// The same bytes through the raw export, in a block of exactly 6 + length field bytes.
void UpdateValues(const uint8_t* data, size_t size) {
    if (size < 8) return;
    const size_t stated = 6 + ((data[4] << 8) | data[5]);
    const size_t blockSize = stated < 8 ? 8 : stated;
    auto block = std::make_unique<unsigned char[]>(blockSize);
    std::memset(block.get(), 0, blockSize);
    std::memcpy(block.get(), data, size < blockSize ? size : blockSize);
    int types[5], directions[5], counts[5];
    std::memcpy(types, kTypes, sizeof types);
    std::memcpy(directions, kDirections, sizeof directions);
    std::memcpy(counts, kCounts, sizeof counts);
    double values[kNumValues] = {0};
    ZRN_UpdateValues(block.get(), types, directions, counts, 5, values);
}

void Exchange(const uint8_t* data, size_t size) {
    if (size < 4) return;
    const uint8_t flags = data[0];
    DeviceFacts facts = zrntest::K7Facts((flags & 0x02) ? 64 : 1040);
    const int deviceTypes[] = {ZRN_dtK4, ZRN_dtK7, ZRN_dtK8, ZRN_dtTALLY};
    facts.deviceType = deviceTypes[(flags >> 2) & 0x03];
    zrntest::ScriptedConnection connection(facts);
    size_t at = 4;
    for (int i = 1; i <= 3; ++i) {
        const size_t length = data[i] < size - at ? data[i] : size - at;
        connection.Answer(zrntest::Bytes(data + at, data + at + length));
        at += length;
    }
    connection.Answer(zrntest::Bytes(data + at, data + size));

    Prepared prepared;
    const int dataBytes = prepared.Operation().GetNumExpectedResponseDataBytes();
    auto out = std::make_unique<unsigned char[]>(dataBytes);
    StandardBuffer buffer(out.get(), dataBytes);
    int errorAddress = -1;
    try {
        prepared.Operation().Execute(&connection, 1000, (flags & 0x01) != 0, &buffer,
                                     &errorAddress);
        prepared.intent.SetResponseDataBytes(out.get(), buffer.GetInternalOffset());
        ZRPipeline::ParseResponse(&prepared.intent);
    } catch (int) {
    }
    const int received = prepared.Operation().GetActualNumResponseBytes();
    if (received > 0) {
        std::vector<unsigned char> copy(received);
        prepared.Operation().GetResponseBytes(copy.data());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zrnfuzz::UseTemporaryLibraryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckAndDecode(data, size);
    UpdateValues(data, size);
    Exchange(data, size);
    return 0;
}
