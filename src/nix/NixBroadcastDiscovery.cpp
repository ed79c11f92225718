/*
 * Finds devices by broadcasting a product-ID request over UDP and collecting the answers.
 * GetNetworkInterfaces supplies the IPv4 broadcast addresses, and falls back to the limited
 * broadcast address when it finds none. DiscoverAll then opens one socket and sends the request on
 * every port to every distinct address. Only after that does it listen, so all the answers queue
 * in the one receive buffer. A socket, send or poll failure is logged and thrown as
 * ZRNE_SOCKET_ERROR, which ends the whole pass.
 */
#include "nix/NixBroadcastDiscovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "CorvaneM.h"
#include "core/NetworkRequest.h"
#include "services/Logger.h"
#include "transports/DiscoveryPacket.h"

namespace {

// Datagrams are read into this much; a longer one arrives cut and is then no answer.
constexpr int kMaxAnswerBytes = 100;
// Answers arrive in one burst, after every request went out: room for a few hundred (the
// system caps the request at its own maximum).
constexpr int kReceiveBufferBytes = 1 << 20;
// A sender that never pauses must not hold a pass forever: listening ends after this many
// listen time-outs whatever arrives.
constexpr int kMaxListenWindows = 10;

// Closes the descriptor when the scope ends, a thrown code included; copying is deleted, so the
// descriptor is closed only once.
class SocketCloser {
  public:
    explicit SocketCloser(int fd) : fd_(fd) {}
    ~SocketCloser() { ::close(fd_); }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

  private:
    int fd_;
};

int OpenDiscoverySocket() {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs that the process
    // executes.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ZrnLog(ZRN_ERROR, std::string("UDP socket failed with errno: ") + std::strerror(errno));
        throw ZRNE_SOCKET_ERROR;
    }
    return fd;
}

}  // namespace

std::vector<NetworkInterface> NixBroadcastDiscovery::GetNetworkInterfaces() {
    std::vector<NetworkInterface> interfaces;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
            // Loopback and point-to-point links have no broadcast address: nothing to send to.
            if (!(entry->ifa_flags & IFF_BROADCAST) || !entry->ifa_broadaddr) continue;
            char text[NI_MAXHOST];
            // The broadcast address is turned into numeric text and parsed back, which yields it
            // in network byte order as s_addr holds it. An entry that fails either step is logged
            // and skipped.
            const int status = ::getnameinfo(entry->ifa_broadaddr, sizeof(sockaddr_in), text,
                                             sizeof text, nullptr, 0, NI_NUMERICHOST);
            in_addr address{};
            if (status != 0 || ::inet_pton(AF_INET, text, &address) != 1) {
                ZrnLogf(ZRN_WARNING, 0, "getnameinfo() for charBroadcast failed: %s\n",
                        ::gai_strerror(status));
                continue;
            }
            interfaces.push_back({static_cast<int32_t>(address.s_addr), entry->ifa_name});
        }
        ::freeifaddrs(list);
    }
    // With no usable interface, the request still goes out once per port, to 255.255.255.255.
    if (interfaces.empty())
        interfaces.push_back({static_cast<int32_t>(htonl(INADDR_BROADCAST)), "INADDR_BROADCAST"});
    return interfaces;
}

void NixBroadcastDiscovery::DiscoverAll(const NetworkRequest& request,
                                        const std::vector<NetworkInterface>& interfaces,
                                        std::vector<NetworkResponse>* responses, RequestResults&) {
    const std::vector<int> ports = PortsToBroadcast(request.connectionType);
    const int fd = OpenDiscoverySocket();
    SocketCloser closer(fd);
    // The buffer is enlarged before any request is sent, so answers arriving while sending is
    // still under way are kept. A refused size leaves the default.
    const int room = kReceiveBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);  // best effort
    // Every port is sent to before listening starts.
    for (int port : ports) BroadcastDiscoveryUDP(fd, port, interfaces);
    ListenAndAddResponses(fd, request, responses);
}

void NixBroadcastDiscovery::BroadcastDiscoveryUDP(int socket, int port,
                                                  const std::vector<NetworkInterface>& interfaces) {
    const int on = 1;
    // Set on each call, because sendto to a broadcast address fails without SO_BROADCAST.
    if (::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        ZrnLog(ZRN_ERROR, std::string("setsockopt SO_BROADCAST failed: ") + std::strerror(errno));
        throw ZRNE_SOCKET_ERROR;
    }
    // Interfaces on one subnet share its broadcast address, and one request reaches every
    // device there: a second would only double the answers.
    std::vector<int32_t> sent;
    for (const NetworkInterface& item : interfaces) {
        if (std::find(sent.begin(), sent.end(), item.broadcastIP) != sent.end()) continue;
        DiscoveryUDP(socket, port, item.broadcastIP);
        sent.push_back(item.broadcastIP);
    }
}

void NixBroadcastDiscovery::DiscoveryUDP(int socket, int port, int32_t ip) {
    unsigned char command[DiscoveryPacket::kRequestBytes];
    DiscoveryPacket::BuildProductIDCommand(command);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = static_cast<uint32_t>(ip);
    ssize_t sent;
    // The send is retried only when a signal interrupted it; MSG_NOSIGNAL keeps a send error from
    // raising SIGPIPE.
    do {
        sent = ::sendto(socket, command, sizeof command, MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        const int error = errno;
        ZrnLogf(ZRN_ERROR, 0, "sendto failed with errno: %d (%s)", error, std::strerror(error));
        throw ZRNE_SOCKET_ERROR;
    }
}

void NixBroadcastDiscovery::ListenAndAddResponses(int socket, const NetworkRequest& request,
                                                  std::vector<NetworkResponse>* responses) {
    using Clock = std::chrono::steady_clock;
    // Example: a listenTimeoutMs of 300 gives polls of up to 300 ms and a hard end 3000 ms after
    // listening starts. A time-out of 0 or less puts the deadline at now, so the loop does not run
    // and no answer is read.
    const int windowMs = request.listenTimeoutMs > 0 ? request.listenTimeoutMs : 0;
    const auto end = Clock::now() + std::chrono::milliseconds(windowMs) * kMaxListenWindows;
    unsigned char datagram[kMaxAnswerBytes];
    while (Clock::now() < end) {
        // poll rather than select: a descriptor above FD_SETSIZE must not overrun an fd_set.
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, windowMs);
        // An interrupted poll is retried, and the retry is still bounded by the deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            ZrnLog(ZRN_ERROR, "select failed with errno: " + std::to_string(errno));
            throw ZRNE_SOCKET_ERROR;
        }
        // A whole window with nothing arriving ends listening before the deadline.
        if (ready == 0) return;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(socket, datagram, sizeof datagram, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A failed read or a non-IPv4 sender is skipped rather than ending the pass.
        if (got < 0 || from.sin_family != AF_INET) continue;
        NetworkAddress address;
        address.ip = static_cast<int32_t>(from.sin_addr.s_addr);
        address.port = ntohs(from.sin_port);
        // got is the length actually stored, at most kMaxAnswerBytes, so AddAnswer sees a cut
        // datagram at its shortened length.
        AddAnswer(request, address, datagram, static_cast<int>(got), responses);
    }
}
