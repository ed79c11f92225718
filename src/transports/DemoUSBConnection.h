#pragma once
// The connection of the software-only demo device: nothing behind it. The pipeline never
// sends on it (demo requests are answered in memory); raw byte access fails with 1221.
#include "transports/Connection.h"

class DemoUSBConnection : public Connection {
  public:
    DemoUSBConnection(int pipe, int userHandle);

    void CloseAnyConnections() override {}
    void AbortAnyConnections() override {}
    void WriteBytes(const unsigned char* bytes, int count, int timeoutMs) override;
    void ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) override;
    void InitialFlushIfNeeded(ZRN_DeviceType) override {}
    bool PassiveReconnect() override { return true; }
    bool ActiveReconnect() override { return true; }
    bool NeedsActiveReconnect() override { return false; }
    bool NeedsSearchReconnect() override { return false; }
    int GetUSBMaxPacketSize() override { return 64; }

    // Identity of the demo device, set when it is opened.
    static void SetDemoAttributes(DevAttributes& attributes);
};
