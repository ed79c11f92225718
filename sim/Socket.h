// Small POSIX socket helpers for the simulator's servers.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zrnsim {

// An owned file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset();

  private:
    int fd_ = -1;
};

// Wakes threads blocked in poll() and cuts their sleeps short when a server stops.
class Stopper {
  public:
    Stopper();
    void Stop();
    bool Stopped() const;
    int WakeFd() const { return pipe_[0].Get(); }
    // Sleeps up to ms milliseconds; false when stopped meanwhile.
    bool SleepFor(int ms);

  private:
    Fd pipe_[2];
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

sockaddr_in MakeAddress(const std::string& address, int port);  // throws ConfigError
std::string FormatAddress(const sockaddr_in& address);
int LocalPort(int fd);

// Bound and listening TCP socket; throws std::runtime_error with the system's reason.
Fd ListenTcp(const std::string& address, int port);
// Bound UDP socket; reuse lets several devices listen on one broadcast address.
Fd BindUdp(const std::string& address, int port, bool reuse);

// Waits until one of the fds is readable or the stopper fires; returns the readable index,
// or -1 when stopped.
int WaitReadable(const std::vector<int>& fds, const Stopper& stopper);

// Sends everything (MSG_NOSIGNAL); false when the peer is gone.
bool SendAll(int fd, const uint8_t* data, size_t size);

// IPv4 broadcast addresses of the interface that holds the address (none on loopback).
std::vector<std::string> BroadcastAddressesOf(const std::string& address);

}  // namespace zrnsim
