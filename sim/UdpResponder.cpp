/*
 * Binds one unicast UDP socket and, if asked, extra sockets on broadcast addresses at the same
 * port, then runs one thread that waits on all of them and answers each datagram through the
 * device's Modbus responder. Start launches that thread and Stop signals the stopper and joins it.
 * Every reply leaves from the unicast socket, addressed to whoever sent the request.
 */
#include "UdpResponder.h"

#include <sys/socket.h>

#include <sstream>

namespace zrnsim {

namespace {

std::vector<std::string> ListenAddresses(const std::string& address, const std::string& option) {
    if (option == "none" || address == "0.0.0.0") return {};  // the wildcard hears broadcasts
    if (option == "auto") return BroadcastAddressesOf(address);
    std::vector<std::string> list;
    // Any other option is a comma-separated list; empty items, as in "a,,b" or a trailing comma,
    // are skipped.
    std::stringstream in(option);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) list.push_back(item);
    return list;
}

}  // namespace

UdpResponder::UdpResponder(SimDevice& device, const std::string& address, int port,
                           const std::string& broadcast)
    : responder_(device) {
    sockets_.push_back(BindUdp(address, port, false));
    // The port actually bound is read back, so that when port 0 lets the system choose, the
    // broadcast sockets join that same port.
    port_ = LocalPort(sockets_[0].Get());
    // A socket bound to a unicast address does not receive broadcasts: listen on each
    // broadcast address too (shared with other devices through SO_REUSEADDR).
    for (const auto& listen : ListenAddresses(address, broadcast)) {
        sockets_.push_back(BindUdp(listen, port_, true));
        broadcasts_.push_back(listen);
    }
}

void UdpResponder::Start() {
    thread_ = std::thread([this] { Loop(); });
}

void UdpResponder::Stop() {
    stopper_.Stop();
    if (thread_.joinable()) thread_.join();
}

void UdpResponder::Loop() {
    std::vector<int> fds;
    for (const auto& s : sockets_) fds.push_back(s.Get());
    uint8_t datagram[65536];
    // The result indexes the ready socket in fds; a negative result ends the thread.
    for (int ready; (ready = WaitReadable(fds, stopper_)) >= 0;) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(fds[ready], datagram, sizeof datagram, 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
        // Empty or failed reads are skipped without a reply.
        if (n <= 0) continue;
        Reply reply = responder_.Handle(datagram, static_cast<size_t>(n), Transport::kUdp);
        if (reply.action != Reply::Action::kAnswer) continue;
        // If Stop cuts the delay short, the thread exits without sending the answer.
        if (reply.delayMs > 0 && !stopper_.SleepFor(reply.delayMs)) return;
        for (const auto& packet : reply.packets)
            ::sendto(fds[0], packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     fromLen);
    }
}

}  // namespace zrnsim
