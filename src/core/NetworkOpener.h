#pragma once
// Opening devices on the network: by IP address, each address a discovery pass found, or an
// address from a file; the choice between TCP and UDP initialisation, and the TCP link that
// follows a UDP initialisation. Used by the open sequence and by the address-list and
// discovery steps.
#include <memory>
#include <vector>

#include "base/DeviceCodes.h"

class Connection;
class OpenSequence;
class RequestResults;
struct ConnectionRequest;
struct NetworkRequest;
struct NetworkResponse;

class NetworkOpener {
  public:
    using ConnectionPtr = std::shared_ptr<Connection>;

    explicit NetworkOpener(OpenSequence& sequence) : sequence_(sequence) {}
    NetworkOpener(const NetworkOpener&) = delete;
    NetworkOpener& operator=(const NetworkOpener&) = delete;

    // The search parameters for one network connection type (1251 for any other).
    static void InitializeNetworkRequest(ZRN_ConnectionType type, const ConnectionRequest& request,
                                         NetworkRequest* out);
    // TCP or UDP: the protocol a found network device is initialised over.
    static ZRN_Protocol GetInitProtocol(const NetworkRequest& request,
                                        const NetworkResponse& response);
    // The send/receive time-out of attribute reads: 0, or the open time-out of the response's
    // connection type when opening this address failed on earlier days.
    static int GetInitTimeout(const NetworkResponse& response);

    // The adapter's IP address, up to "attempts" tries; sends no broadcast.
    void OpenByIPAddress(ZRN_ConnectionType type, const ConnectionRequest& request,
                         RequestResults& results);
    // Broadcast discovery (the discovery step), then the opening of every answer.
    void OpenAllNetwork(ZRN_ConnectionType type, const ConnectionRequest& request,
                        RequestResults& results);
    // One attempt at every response not yet opened, on threads where configured.
    void OpenResponses(const NetworkRequest& request, const std::vector<NetworkResponse>& responses,
                       RequestResults& results);
    // One attempt at one response; failures are recorded only for discovered responses.
    void OpenResponse(const NetworkRequest& request, const NetworkResponse& response,
                      RequestResults& results);

    // Opens TCP to the response's address and loads the attributes; null when either failed
    // (attribute failures are recorded).
    ConnectionPtr TCPOpen(const NetworkRequest& request, const NetworkResponse& response,
                          RequestResults& results);
    ConnectionPtr UDPOpen(const NetworkRequest& request, const NetworkResponse& response,
                          RequestResults& results);
    // A connected TCP connection, registered nowhere and not initialised (1231, 1233); the
    // registered connections to this address and port that lost their link are closed first,
    // so that the device's TCP slot is free.
    ConnectionPtr TCPOpenSansInit(int32_t ip, int port, int timeoutMs, int userHandle);
    // A connection of the other protocol family to the same device, with the same
    // parameters: TCP for a UDP connection, UDP otherwise.
    ConnectionPtr NewNetworkConnection(const ConnectionPtr& old, const NetworkRequest& request,
                                       const NetworkResponse& response);

  private:
    void CloseDisconnectedTCP(int32_t ip, int port);

    OpenSequence& sequence_;
};
