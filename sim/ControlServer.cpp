/*
 * Runs the line-based control channel over TCP. The constructor opens the listener and reads back
 * its local port, so Port() is known before Start. Start's accept thread gives each connection a
 * Client record with its own serving thread. Serve cuts the received bytes into lines, passes each
 * non-empty line to the handler, and sends the answer plus a newline before calling afterReply.
 * Stop wakes the stopper, joins the acceptor, shuts down every client socket and joins their
 * threads.
 */
#include "ControlServer.h"

#include <sys/socket.h>

#include <cerrno>

namespace zrnsim {

ControlServer::ControlServer(const std::string& address, int port, Handler handler,
                             std::function<void()> afterReply)
    : address_(address),
      listener_(ListenTcp(address, port)),
      port_(LocalPort(listener_.Get())),
      handler_(std::move(handler)),
      afterReply_(std::move(afterReply)) {}

void ControlServer::Start() {
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

void ControlServer::Stop() {
    stopper_.Stop();
    // The acceptor is joined before the client list is taken, so no client can be added after the
    // swap and then never be joined.
    if (acceptor_.joinable()) acceptor_.join();
    std::list<std::unique_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(clientsMutex_);
        // Shutting both directions makes a recv blocked in Serve return, so each serving thread
        // can end and be joined.
        for (auto& c : clients_) ::shutdown(c->fd.Get(), SHUT_RDWR);
        clients.swap(clients_);
    }
    for (auto& c : clients)
        if (c->thread.joinable()) c->thread.join();
}

void ControlServer::AcceptLoop() {
    while (WaitReadable({listener_.Get()}, stopper_) == 0) {
        int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(clientsMutex_);
        clients_.push_back(std::make_unique<Client>());
        clients_.back()->fd = Fd(fd);
        clients_.back()->thread = std::thread([this, fd] { Serve(fd); });
    }
}

void ControlServer::Serve(int fd) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // A signal interruption is retried. Any other error, or 0 from a closed peer, ends the
        // session.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending.append(chunk, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            // Lines ending in CRLF are accepted as well as bare LF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            std::string answer = handler_(line) + "\n";
            if (!SendAll(fd, reinterpret_cast<const uint8_t*>(answer.data()), answer.size()))
                return;
            if (afterReply_) afterReply_();
        }
        if (pending.size() > 65536) return;  // no line that long is a command
    }
}

}  // namespace zrnsim
