#pragma once
// The command link of a network device over TCP: one connected socket, with send and receive
// time-outs per call, and the reconnector that notices a broken socket and replaces it.
#include <atomic>
#include <chrono>

#include "nix/NetworkReconnector.h"
#include "transports/Connection.h"
#include "transports/PacketFramer.h"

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
    // Hands out exactly one packet: count bytes when the packet is that long, else 1264 with
    // the bytes of the (shorter, or cut) packet in *received; a longer one is consumed whole.
    void ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) override;
    // Whatever arrives, up to count bytes, without framing.
    void ReadRawBytes(unsigned char* bytes, int count, int* received, int timeoutMs) override;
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
    // The socket as a byte source for the framer. The first wait of a read blocks in recv()
    // under the socket's receive time-out (one call instead of poll and recv); later waits poll
    // until the read's deadline.
    class SocketSource : public ByteSource {
      public:
        // blockFirst: the socket's receive time-out is the read's own (a positive one).
        SocketSource(int fd, bool blockFirst) : fd_(fd), first_(blockFirst) {}
        int ReadSome(unsigned char* out, int max, Deadline deadline) override;
        int error = 0;  // errno of the last wait that ended without bytes

      private:
        int fd_;
        bool first_;
    };

    void SetTimeout(int option, int timeoutMs, int& current);
    // Checks before any read (connected, count >= 1), sets the receive time-out and returns
    // the read's deadline.
    std::chrono::steady_clock::time_point BeginRead(int count, int timeoutMs);
    // The checks, log lines and failures that follow a read in which `arrived` bytes came for
    // count expected; ok when they are what was asked for.
    void FinishRead(const unsigned char* bytes, int count, int arrived, bool ok, int error,
                    int* received);
    void DiscardSurplus(const unsigned char* answer, int count);
    void DiscardStaleBytes();
    void CloseDescriptor();

    std::atomic<int> socket_;
    std::atomic<bool> descriptorOpen_{true};
    // The time-outs last set on the socket, so unchanged ones are not set again per call.
    int sendTimeoutMs_ = -1;
    int receiveTimeoutMs_ = -1;
    // Set when an exchange ended with bytes possibly left in the socket (a failed read, or
    // bytes held behind a packet); the next write discards them first.
    bool mayHoldStaleBytes_ = false;
    // Used only by transfers (under the check-out lock).
    PacketFramer framer_;
    NetworkReconnector reconnector_;
};
