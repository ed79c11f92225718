// The two packet decorations of a request: none, or a two-byte zero prefix.
#include <vector>

#include "CorvaneM.h"
#include "services/Logger.h"
#include "transports/Connection.h"
#include "transports/PaddedPacketConnection.h"
#include "transports/UndecoratedPacketConnection.h"

void UndecoratedPacketConnection::WriteBytes(const unsigned char* bytes, int count, int timeoutMs) {
    const DeviceFacts& facts = GetFacts();
    // Packets over the device's packet maximum are refused before anything is sent; logging the
    // packet is best effort and its failure is swallowed, so the size code reaches the caller.
    if (count > facts.packetMaxNumBytes) {
        try {
            Logger::GetLogger()->LogPacket(
                facts.userHandle, 1, bytes, static_cast<std::size_t>(count),
                "Packet is too large for the connection (ZRNE_PACKET_SIZE_TOO_LARGE)");
        } catch (...) {
        }
        throw ZRNE_PACKET_SIZE_TOO_LARGE;
    }
    GetConnection()->WriteBytes(bytes, count, timeoutMs);
}

void UndecoratedPacketConnection::ReadBytes(unsigned char* bytes, int count, int* received,
                                            int timeoutMs) {
    // Only writes are decorated; responses pass through unchanged.
    GetConnection()->ReadBytes(bytes, count, received, timeoutMs);
}

void PaddedPacketConnection::WriteBytes(const unsigned char* bytes, int count, int timeoutMs) {
    // The two zero bytes count toward the maximum: with a 64-byte maximum at most 62 payload bytes
    // fit. A negative count is refused with the same code.
    if (count < 0 || count + 2 > GetFacts().packetMaxNumBytes) throw ZRNE_PACKET_SIZE_TOO_LARGE;
    std::vector<unsigned char> padded(static_cast<std::size_t>(count) + 2, 0);
    std::copy(bytes, bytes + count, padded.begin() + 2);
    GetConnection()->WriteBytes(padded.data(), count + 2, timeoutMs);
}

void PaddedPacketConnection::ReadBytes(unsigned char* bytes, int count, int* received,
                                       int timeoutMs) {
    GetConnection()->ReadBytes(bytes, count, received, timeoutMs);
}
