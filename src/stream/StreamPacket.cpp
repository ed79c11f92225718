/*
 * Compares a parsed header's protocol, function and length with the received packet and returns
 * the first mismatch.
 */
#include "stream/StreamPacket.h"

#include "CorvaneM.h"

int StreamPacket::CheckModbusFields(const Header& header, int packetLength) {
    if (header.protocol != 0) return ZRNE_PROTOCOL_ID_ERR;
    if (header.function != kFeedbackFunction) return ZRNE_FUNCTION_ERR;
    if (header.length != packetLength - 6) return ZRNE_INVALID_NUM_REGISTERS;
    return 0;
}
