/*
 * Builds the twelve-byte product-ID request and checks the ten-byte answer to it. ParseAnswer
 * rejects by size before anything indexes the datagram, so IsErrorResponse and
 * GetDeviceTypeFromResponse, which read the fixed offsets 7 to 9, never run on a shorter buffer.
 */
#include "transports/DiscoveryPacket.h"

#include "base/DeviceUtilities.h"
#include "services/LibraryConfigurations.h"

namespace DiscoveryPacket {

namespace {
constexpr unsigned char kFeedback = 76;
constexpr int kProductIDRegister = 65000;
}  // namespace

void BuildProductIDCommand(uint16_t transactionId, unsigned char out[kRequestBytes]) {
    // Multi-byte fields go high byte first: register 65000 is sent as 253 then 232.
    const unsigned char bytes[kRequestBytes] = {
        static_cast<unsigned char>(transactionId >> 8),
        static_cast<unsigned char>(transactionId),
        0,
        0,  // protocol identifier
        0,
        6,  // bytes that follow
        1,  // unit identifier
        kFeedback,
        0,  // read frame
        static_cast<unsigned char>(kProductIDRegister >> 8),
        static_cast<unsigned char>(kProductIDRegister & 0xFF),
        1,  // one 16-bit register
    };
    for (int i = 0; i < kRequestBytes; ++i) out[i] = bytes[i];
}

void BuildProductIDCommand(unsigned char out[kRequestBytes]) {
    uint16_t id = LibraryConfigurations::GetInstance()->GenerateTransactionID(TransactionIDUnique);
    BuildProductIDCommand(id, out);
}

bool IsErrorResponse(const unsigned char response[kResponseBytes]) {
    return (response[7] & 0x80) != 0;
}

ZRN_DeviceType GetDeviceTypeFromResponse(const unsigned char response[kResponseBytes]) {
    // Bytes 8 and 9 form a big-endian product ID, so bytes 1 and 44 give 300.
    return (response[8] << 8) | response[9];
}

bool ParseAnswer(const unsigned char* datagram, int size, ZRN_DeviceType* type) {
    if (!datagram || size != kResponseBytes || IsErrorResponse(datagram)) return false;
    const ZRN_DeviceType productID = GetDeviceTypeFromResponse(datagram);
    // *type is written only on success; every false return leaves it unchanged.
    if (!DeviceUtilities::IsResolvedDeviceType(productID)) return false;
    *type = productID;
    return true;
}

}  // namespace DiscoveryPacket
