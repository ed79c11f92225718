#pragma once
// A mutex that one thread may lock and another unlock: the constants loader takes over the
// lock its caller acquired, so the table stays locked from the load decision to the end of
// the load. Usable with std::unique_lock.
#include <condition_variable>
#include <mutex>

class HandoffMutex {
  public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        released_.wait(guard, [this] { return !locked_; });
        locked_ = true;
    }
    bool try_lock() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (locked_) return false;
        locked_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            locked_ = false;
        }
        released_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool locked_ = false;
};
