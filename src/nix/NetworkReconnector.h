#pragma once
// Notices a broken TCP command socket and re-establishes it: passively, by draining the same
// socket, or actively, by probing the device over UDP and connecting a new socket. Owned by
// one TCP connection, used only by that connection's transfers and by the reconnect steps.
#include <atomic>

class Connection;

class NetworkReconnector {
  public:
    explicit NetworkReconnector(Connection* connection) : connection_(connection) {}
    NetworkReconnector(const NetworkReconnector&) = delete;
    NetworkReconnector& operator=(const NetworkReconnector&) = delete;
    virtual ~NetworkReconnector();

    void NotifySocketIsOk() { socketBroken_.store(false); }
    void NotifySocketIsBroken() { socketBroken_.store(true); }
    bool IsSocketBroken() const { return socketBroken_.load(); }

    // Drains whatever the socket still holds (10 ms); true when the link answered.
    bool PassiveReconnect();
    // Probes the device over UDP, then closes the connection's socket and connects a new one,
    // handed out in *newSocket; true on success. 1233 when the probe's wait itself fails.
    bool ActiveReconnect(int* newSocket);
    // Broken, and either more than 3 passive attempts failed or the device is a K7 with
    // firmware above 1.0148 (which does not recover passively).
    bool NeedsActiveReconnect() const;
    // More than one active attempt failed: the device has to be searched for afresh.
    bool NeedsSearchReconnect() const;

    int GetNumPassiveAttempts() const { return passiveAttempts_.load(); }
    int GetNumActiveAttempts() const { return activeAttempts_.load(); }

  private:
    // The device answered the UDP product-ID request as the device type it was opened as.
    bool ProbeConnectivity(int timeoutMs);
    void ClosePending();

    Connection* connection_;  // the owner
    std::atomic<int> passiveAttempts_{0};
    std::atomic<int> activeAttempts_{0};
    // Descriptors are -1 when none (0 is a valid descriptor).
    int probeSocket_ = -1;
    int pendingSocket_ = -1;
    std::atomic<bool> socketBroken_{false};
};
