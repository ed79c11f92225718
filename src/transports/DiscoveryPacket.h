#pragma once
// The one-register product-ID read that network devices answer on UDP: sent by discovery
// broadcasts and by the connectivity probe before a TCP link is re-established.
#include <cstdint>

#include "base/DeviceCodes.h"

namespace DiscoveryPacket {

constexpr int kRequestBytes = 12;
constexpr int kResponseBytes = 10;  // an answer of any other size is ignored

// Feedback read of register 65000 (one register) with the given transaction identifier.
void BuildProductIDCommand(uint16_t transactionId, unsigned char out[kRequestBytes]);
// The same with a fresh identifier from the process-wide counter.
void BuildProductIDCommand(unsigned char out[kRequestBytes]);
// Whether bit 7 of the function code marks the answer as an error.
bool IsErrorResponse(const unsigned char response[kResponseBytes]);
// The product ID of an answer, which is the device-type code.
ZRN_DeviceType GetDeviceTypeFromResponse(const unsigned char response[kResponseBytes]);
// A received datagram of `size` bytes as an answer: true, with the device type, only for
// exactly kResponseBytes bytes, the error bit clear and a product ID naming a specific model.
// Reads nothing beyond `size` bytes.
bool ParseAnswer(const unsigned char* datagram, int size, ZRN_DeviceType* type);

}  // namespace DiscoveryPacket
