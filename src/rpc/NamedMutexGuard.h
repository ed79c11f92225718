#pragma once
// A scoped interprocess named mutex with a time-out: serialises one piece of work across every
// process of the host that uses the same name (opening one USB device, the auto-IPs file, the
// heartbeat port). The mutex is a named semaphore with count 1, open to every user (0666).
#include <memory>
#include <string>

namespace boost {
namespace interprocess {
class named_mutex;
}
}  // namespace boost

class NamedMutexGuard {
  public:
    struct DeferLock {};
    static constexpr DeferLock kDeferLock{};

    // Locks at once with TimedLockWithRetry (1306, 1319 as there).
    NamedMutexGuard(std::string name, int timeoutMs);
    // Stores the name and time-out; TimedLockWithRetry locks later.
    NamedMutexGuard(std::string name, int timeoutMs, DeferLock);
    NamedMutexGuard(const NamedMutexGuard&) = delete;
    NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;
    // When held: unlocks. The name stays for the next locker (see the .cpp).
    ~NamedMutexGuard();

    // Two attempts, each waiting at most the time-out. A first attempt that times out removes
    // the name, since a holder that died without unlocking leaves the mutex locked for good, and
    // tries again on a fresh mutex; a second time-out fails with 1306. 1319 when the system
    // refuses to open or create the mutex.
    void TimedLockWithRetry();

    bool IsHeld() const { return held_; }
    const std::string& GetName() const { return name_; }
    int GetTimeoutMs() const { return timeoutMs_; }

  private:
    void Open();
    void Close();

    std::string name_;
    int timeoutMs_;
    bool held_ = false;
    std::unique_ptr<boost::interprocess::named_mutex> mutex_;
};
