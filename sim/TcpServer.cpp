/*
 * Accepts TCP connections and gives each its own thread, which reads request frames, hands each to
 * the responder and writes back its packets. AcceptLoop adds clients and reaps finished ones
 * before each new one. Stop first stops the acceptor, then shuts every open socket so blocked recv
 * calls return, then joins all threads. clientsMutex_ guards the list, and each thread sets its
 * Client's done flag after shutting its socket.
 */
#include "TcpServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "Bytes.h"

namespace zrnsim {

TcpServer::TcpServer(SimDevice& device, const std::string& address, int port)
    : device_(device),
      responder_(device),
      listener_(ListenTcp(address, port)),
      port_(LocalPort(listener_.Get())) {}

void TcpServer::Start() {
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

void TcpServer::Stop() {
    stopper_.Stop();
    if (acceptor_.joinable()) acceptor_.join();
    DropAll();
    Reap(true);
}

int TcpServer::DropAll() {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    int dropped = 0;
    for (auto& client : clients_)
        if (!client->done) {
            // The descriptor stays open until its thread is joined, so it cannot be reused here.
            ::shutdown(client->fd.Get(), SHUT_RDWR);
            ++dropped;
        }
    return dropped;
}

int TcpServer::Connections() {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    int open = 0;
    for (auto& client : clients_) open += client->done ? 0 : 1;
    return open;
}

void TcpServer::Reap(bool all) {
    // Finished clients are moved out under the lock and joined after it is released, so waiting on
    // a thread never holds the list.
    std::list<std::unique_ptr<Client>> finished;
    {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& client : finished)
        if (client->thread.joinable()) client->thread.join();
}

void TcpServer::AcceptLoop() {
    while (WaitReadable({listener_.Get()}, stopper_) == 0) {
        int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Reap(false);
        std::lock_guard<std::mutex> lock(clientsMutex_);
        // Each Client sits behind a unique_ptr, so the reference its thread captures stays valid
        // while the list changes; Reap joins the thread before the Client is destroyed.
        clients_.push_back(std::make_unique<Client>());
        Client& client = *clients_.back();
        client.fd = Fd(fd);
        client.thread = std::thread([this, &client] {
            Serve(client);
            ::shutdown(client.fd.Get(), SHUT_RDWR);
            client.done = true;
        });
    }
}

void TcpServer::Serve(Client& client) {
    const int fd = client.fd.Get();
    std::vector<uint8_t> in, out;
    uint8_t chunk[65536];
    while (!stopper_.Stopped()) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // Bytes accumulate across reads, so a frame split over several segments is answered once
        // complete.
        in.insert(in.end(), chunk, chunk + n);
        out.clear();
        bool keep = AnswerPending(fd, in, out);
        // Replies are sent before acting on keep, so a drop or bad length still lets earlier
        // answers from the same batch go out.
        if (!out.empty() && !SendAll(fd, out.data(), out.size())) return;
        if (!keep) return;
    }
}

bool TcpServer::AnswerPending(int fd, std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    size_t at = 0;
    bool keep = true;
    // A 6-byte header whose bytes 4-5 count what follows: length 6 means a 12-byte frame, and with
    // 10 bytes at hand the loop waits for more.
    while (keep && in.size() - at >= 6) {
        size_t length = GetU16(&in[at + 4]);
        if (length < 2) {  // no room for unit and function: the stream cannot be resynchronised
            keep = false;
            break;
        }
        if (in.size() - at < 6 + length) break;
        Reply reply = responder_.Handle(&in[at], 6 + length, Transport::kTcp);
        at += 6 + length;
        if (reply.action == Reply::Action::kDrop) {
            keep = false;
            break;
        }
        if (reply.action == Reply::Action::kSilent) continue;
        // Earlier answers are sent before the pause so it does not hold them back; a stop during
        // the sleep ends the connection.
        if (reply.delayMs > 0) {
            if (!out.empty() && !SendAll(fd, out.data(), out.size())) return false;
            out.clear();
            if (!stopper_.SleepFor(reply.delayMs)) return false;
        }
        for (const auto& packet : reply.packets)
            out.insert(out.end(), packet.begin(), packet.end());
    }
    in.erase(in.begin(), in.begin() + static_cast<long>(at));
    return keep;
}

}  // namespace zrnsim
