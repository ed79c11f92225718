#include "StreamPort.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace zrnsim {

StreamPort::StreamPort(const std::string& address, int port)
    : listener_(ListenTcp(address, port)), port_(LocalPort(listener_.Get())) {
    queue_.reserve(kQueueCapacity);
}

void StreamPort::Start() {
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

void StreamPort::Stop() {
    stopper_.Stop();
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
}

void StreamPort::CloseLocked() {
    if (client_.Get() >= 0) ::shutdown(client_.Get(), SHUT_RDWR);
    client_.Reset();
    queue_.clear();
    sent_ = 0;
}

void StreamPort::AcceptLoop() {
    // Polls the listener and the client (whose only traffic is its close); the short time-out
    // picks up a client replaced or dropped by another thread.
    while (!stopper_.Stopped()) {
        int client;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            client = client_.Get();
        }
        pollfd polls[3] = {
            {listener_.Get(), POLLIN, 0}, {stopper_.WakeFd(), POLLIN, 0}, {client, POLLIN, 0}};
        int n = ::poll(polls, client >= 0 ? 3 : 2, 100);
        if (n <= 0) continue;
        if (polls[1].revents) break;
        if (client >= 0 && polls[2].revents) {
            // Under the lock and only while it is still our client: the number may have been
            // closed by a drop and reused by another socket of the process meanwhile.
            std::lock_guard<std::mutex> lock(mutex_);
            if (client_.Get() == client) {
                uint8_t discard[4096];
                ssize_t got = ::recv(client, discard, sizeof discard, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) CloseLocked();
            }
        }
        if (!(polls[0].revents & POLLIN)) continue;
        int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            CloseLocked();
            client_ = Fd(fd);
        }
        ++accepted_;
        NotifyRoom();
    }
}

void StreamPort::SendQueuedLocked() {
    while (client_.Get() >= 0 && sent_ < queue_.size()) {
        ssize_t n = ::send(client_.Get(), queue_.data() + sent_, queue_.size() - sent_,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent_ += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            CloseLocked();  // the client is gone; what it did not get is lost with it
            return;
        }
    }
    if (sent_ == queue_.size()) {
        queue_.clear();
        sent_ = 0;
    } else if (sent_ > kQueueCapacity / 2) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(sent_));
        sent_ = 0;
    }
}

size_t StreamPort::Room() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_.Get() < 0) return 0;
    SendQueuedLocked();
    size_t pending = queue_.size() - sent_;
    return pending >= kQueueCapacity ? 0 : kQueueCapacity - pending;
}

void StreamPort::Put(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_.Get() < 0) return;  // the client left since Room(): the packet is lost
    queue_.insert(queue_.end(), data, data + size);
    SendQueuedLocked();
}

void StreamPort::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    SendQueuedLocked();
}

int StreamPort::WaitFd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_ < queue_.size() ? client_.Get() : -1;
}

int StreamPort::Drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    int dropped = client_.Get() >= 0 ? 1 : 0;
    CloseLocked();
    return dropped;
}

int StreamPort::Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_.Get() >= 0 ? 1 : 0;
}

}  // namespace zrnsim
