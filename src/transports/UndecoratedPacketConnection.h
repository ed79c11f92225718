#pragma once
// Passes packets through unchanged, refusing one larger than the device's packet maximum.
#include "transports/CuratedConnection.h"

class UndecoratedPacketConnection : public CuratedConnection {
  public:
    using CuratedConnection::CuratedConnection;

    // 1278 (and a packet dump with a note) beyond the packet maximum.
    void WriteBytes(const unsigned char* bytes, int count, int timeoutMs) override;
    void ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) override;
};
