#pragma once
// The command link of a network device over UDP: one request per datagram to the device's
// port, one answer per datagram back, on a socket of its own. It holds no connection state,
// so closing does nothing until destruction; recovery sends the product-ID request and waits
// for any answer.
#include <atomic>
#include <cstdint>

#include "transports/Connection.h"

class OSIndepUDPConnection : public Connection {
  public:
    // ip in network byte order; the time-out is that of the calls until the first one sets
    // its own; maxPacketBytes bounds the packets until the attributes set the device's limit.
    OSIndepUDPConnection(int userHandle, int port, long timeoutSeconds, long timeoutMicroseconds,
                         int32_t ip, int maxPacketBytes);
    ~OSIndepUDPConnection() override;

    void CloseAnyConnections() override {}
    void AbortAnyConnections() override {}
    // One datagram (1233 when sendto fails).
    void WriteBytes(const unsigned char* bytes, int count, int timeoutMs) override;
    // The first datagram to arrive, cut to count bytes (1233 wait failed, 1263 nothing in
    // time, 1264 a datagram of another size).
    void ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) override;
    void InitialFlushIfNeeded(ZRN_DeviceType) override {}
    bool PassiveReconnect() override;
    bool ActiveReconnect() override;
    bool NeedsActiveReconnect() override { return true; }
    // The device stayed silent through more than two passive attempts.
    bool NeedsSearchReconnect() override { return passiveAttempts_.load() > 2; }
    int GetUSBMaxPacketSize() override;  // 1221: not a USB link

    // The same test read as a passive reconnect, without counting it.
    bool AttemptRead();

    // For tests.
    int GetSocket() const { return socket_; }
    int GetPassiveAttempts() const { return passiveAttempts_.load(); }
    bool SendFailed() const { return sendFailed_.load(); }

  private:
    void StoreTimeout(int timeoutMs);
    int TimeoutMs() const;

    int socket_ = -1;
    int32_t ip_;
    long timeoutSeconds_;
    long timeoutMicroseconds_;
    std::atomic<int> passiveAttempts_{0};
    std::atomic<bool> sendFailed_{false};
};
