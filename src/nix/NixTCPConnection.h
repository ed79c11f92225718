#pragma once
// The command link of a network device over TCP: one connected socket, with send and receive
// time-outs per call, and the reconnector that notices a broken socket and replaces it.
#include <atomic>

#include "nix/NetworkReconnector.h"
#include "transports/Connection.h"

class NixTCPConnection : public Connection {
  public:
    // socket holds the connected socket descriptor; identifier is the IPv4 address in network
    // byte order.
    NixTCPConnection(ZRN_ConnectionType connectionType, int port, ZRN_DeviceState state,
                     int32_t identifier, LowLevelHandle socket, int userHandle);
    ~NixTCPConnection() override;

    // Shuts the socket down and closes it; harmless when already closed.
    void CloseAnyConnections() override;
    // Shuts the socket down at once, waking any transfer blocked on it. The descriptor itself
    // is closed by the next close or by the destructor, never under a transfer that may still
    // use its number.
    void AbortAnyConnections() override;
    void WriteBytes(const unsigned char* bytes, int count, int timeoutMs) override;
    void ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) override;
    void InitialFlushIfNeeded(ZRN_DeviceType) override {}
    // Both run under the connection's check-out lock, so no transfer and no close interleaves.
    bool PassiveReconnect() override;
    bool ActiveReconnect() override;
    bool NeedsActiveReconnect() override { return reconnector_.NeedsActiveReconnect(); }
    bool NeedsSearchReconnect() override { return reconnector_.NeedsSearchReconnect(); }
    int GetUSBMaxPacketSize() override;  // 1221: not a USB link

    // For tests and diagnostics.
    const NetworkReconnector& GetReconnector() const { return reconnector_; }
    int GetSocket() const { return socket_.load(); }

  private:
    void SetTimeout(int option, int timeoutMs, int& current);
    // Receives the rest of a response whose header promises more than arrived at first, until
    // it is complete, count bytes are in, the peer closes, or the deadline passes.
    int ReceiveRest(unsigned char* bytes, int count, int received, int timeoutMs);
    // Takes what has arrived into the inbox (waiting for the first bytes when it is empty);
    // returns the inbox's count, or recv's result when nothing came.
    int FillInbox();
    void DiscardSurplus(const unsigned char* answer, int count);
    void DiscardStaleBytes();
    void CloseDescriptor();

    std::atomic<int> socket_;
    std::atomic<bool> descriptorOpen_{true};
    // The time-outs last set on the socket, so unchanged ones are not set again per call.
    int sendTimeoutMs_ = -1;
    int receiveTimeoutMs_ = -1;
    // Set when an exchange ended with bytes possibly left in the socket (a failed read, or a
    // surplus left for a later read); the next write discards them first.
    bool mayHoldStaleBytes_ = false;
    // Bytes received but not yet read: one receive takes the whole answer and whatever came
    // behind it (at most 1040 bytes), and a surplus behind an answer waits here for the next
    // read as it would in the socket. Used only by transfers (under the check-out lock).
    unsigned char inbox_[1040];
    int inboxCount_ = 0;
    NetworkReconnector reconnector_;
};
