#pragma once
// An in-memory curated connection that plays back scripted device answers, one per read, and
// records every packet written. Header-only, for the unit tests and fuzz targets (which link
// the library objects).
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/IntentTarget.h"
#include "transports/CuratedConnection.h"

namespace zrntest {

using Bytes = std::vector<unsigned char>;

// A K7 on Ethernet with the packet maximum given.
inline DeviceFacts K7Facts(int packetMax = 1040) {
    DeviceFacts facts;
    facts.deviceType = ZRN_dtK7;
    facts.packetMaxNumBytes = packetMax;
    facts.userMaxNumBytes = packetMax;
    facts.userHandle = 3;
    facts.connectionType = 3;  // ETHERNET
    facts.firmware = 1.0f;
    return facts;
}

inline DeviceFacts K4Facts() {
    DeviceFacts facts = K7Facts(64);
    facts.deviceType = ZRN_dtK4;
    facts.connectionType = 1;  // USB
    return facts;
}

class ScriptedConnection : public CuratedConnection {
  public:
    // One scripted answer: bytes that arrive for one read, or a transport failure.
    struct ScriptedAnswer {
        Bytes bytes;
        int failWith = 0;  // thrown with *received = 0 when non-zero
    };

    explicit ScriptedConnection(const DeviceFacts& facts = K7Facts())
        : CuratedConnection(nullptr, facts) {}

    // The device answers with these bytes to the next read. Fewer bytes than the read asks
    // for fail as a transport does (1263 for none, 1264 otherwise, with *received set);
    // more bytes are cut to the count asked.
    void Answer(Bytes bytes) { answers_.push_back({std::move(bytes), 0}); }
    void AnswerFailure(int code) { answers_.push_back({{}, code}); }
    void FailNextWrite(int code) { writeFailure_ = code; }

    void WriteBytes(const unsigned char* bytes, int count, int) override {
        if (writeFailure_ != 0) {
            const int code = writeFailure_;
            writeFailure_ = 0;
            throw code;
        }
        written_.emplace_back(bytes, bytes + count);
    }

    void ReadBytes(unsigned char* bytes, int count, int* received, int) override {
        ++numReads_;
        *received = 0;
        if (answers_.empty()) throw ZRNE_NO_RESPONSE_BYTES_RECEIVED;  // time-out
        const auto answer = std::move(answers_.front());
        answers_.pop_front();
        if (answer.failWith != 0) throw answer.failWith;
        const int delivered = std::min<int>(count, static_cast<int>(answer.bytes.size()));
        std::copy(answer.bytes.begin(), answer.bytes.begin() + delivered, bytes);
        *received = delivered;
        if (delivered == 0) throw ZRNE_NO_RESPONSE_BYTES_RECEIVED;
        if (delivered != count) throw ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED;
    }

    const std::vector<Bytes>& Written() const { return written_; }
    int NumReads() const { return numReads_; }
    int NumAnswersLeft() const { return static_cast<int>(answers_.size()); }

  private:
    std::deque<ScriptedAnswer> answers_;
    std::vector<Bytes> written_;
    int writeFailure_ = 0;
    int numReads_ = 0;
};

// A device or bare connection an intent can be bound to, with fixed facts.
class FakeTarget : public IntentTarget {
  public:
    explicit FakeTarget(const DeviceFacts& facts = K7Facts(), bool supportsFeedback = true)
        : facts_(facts), supportsFeedback_(supportsFeedback) {}

    DeviceFacts GetDeviceFacts() const override { return facts_; }
    bool SupportsFeedback() const override {
        if (facts_.deviceType == 12345) throw ZRNE_NOT_IMPLEMENTED;  // unrecognised type
        return supportsFeedback_;
    }
    std::shared_ptr<Connection> GetConnection() const override { return nullptr; }
    void EnsureHasConnectivity() override { ++connectivityChecks; }

    int connectivityChecks = 0;

  private:
    DeviceFacts facts_;
    bool supportsFeedback_;
};

// Header of a Feedback response: transaction id, protocol 0, length, unit 1, function 76.
inline Bytes FeedbackHeader(int transactionId, int dataBytes, int unit = 1) {
    const int length = dataBytes + 2;
    return {static_cast<unsigned char>(transactionId >> 8),
            static_cast<unsigned char>(transactionId),
            0,
            0,
            static_cast<unsigned char>(length >> 8),
            static_cast<unsigned char>(length),
            static_cast<unsigned char>(unit),
            76};
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace zrntest
