/*
 * Checks packet headers in arrival order. The transaction ID comes first, and one out-of-sequence
 * packet in a row is forgiven and dropped. Then the Modbus fields are checked, and the expected ID
 * advances only for a packet that passes everything.
 */
#include "stream/StreamHeaderCheck.h"

#include "CorvaneM.h"
#include "services/Logger.h"
#include "stream/StreamPacket.h"

StreamHeaderCheck::StreamHeaderCheck(int packetLength, int handle)
    : packetLength_(packetLength), handle_(handle) {}

bool StreamHeaderCheck::Accept(const unsigned char* packet) {
    const StreamPacket::Header header = StreamPacket::Parse(packet);
    if (header.transactionId != expectedTid_) {
        ZrnLogf(ZRN_ERROR, handle_, "TransactionID was %d, but was expected to be %d",
                header.transactionId, expectedTid_);
        // A mismatch leaves expectedTid_ unchanged, so the packet after a stray must still carry
        // the expected ID. A second mismatch in a row resets the counter and throws.
        if (++mismatches_ < kMismatchLimit) return false;
        ZrnLogf(ZRN_ERROR, handle_, "Transaction ID was not correct for %d attempts", mismatches_);
        mismatches_ = 0;
        throw ZRNE_TRANSACTION_ID_ERR;
    }
    // A matching ID ends the run, so isolated stray packets never add up to an error.
    mismatches_ = 0;
    const int fieldError = StreamPacket::CheckModbusFields(header, packetLength_);
    if (fieldError == ZRNE_PROTOCOL_ID_ERR)
        ZrnLogf(ZRN_ERROR, handle_, "Protocol was %d, but was expected to be %d", header.protocol,
                0);
    else if (fieldError == ZRNE_FUNCTION_ERR)
        ZrnLogf(ZRN_ERROR, handle_, "Function ID was %d, but was expected to be %d",
                header.function, StreamPacket::kFeedbackFunction);
    else if (fieldError != 0)
        ZrnLogf(ZRN_ERROR, handle_, "Modbus length was %d, but was expected to be %d",
                header.length, packetLength_ - 6);
    if (fieldError != 0) throw fieldError;
    // The 16-bit cast wraps 65535 to 0.
    expectedTid_ = static_cast<uint16_t>(expectedTid_ + 1);
    return true;
}
