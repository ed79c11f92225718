#pragma once
// Prefixes every request with two zero bytes (older models on USB); responses are read
// unchanged.
#include "transports/CuratedConnection.h"

class PaddedPacketConnection : public CuratedConnection {
  public:
    using CuratedConnection::CuratedConnection;

    // 1278 when the packet and its two zero bytes exceed the packet maximum.
    void WriteBytes(const unsigned char* bytes, int count, int timeoutMs) override;
    void ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) override;
};
