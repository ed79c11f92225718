#pragma once
// Creation of a process-wide constants singleton on first use: registered with the
// singleton destroyer, and refused (1221) once the library's teardown has released it.
#include <memory>
#include <mutex>

#include "CorvaneM.h"
#include "lifecycle/LibraryLifetime.h"
#include "lifecycle/SingletonDestroyerManager.h"

template <class T>
class LazySingleton {
  public:
    template <class Make>
    std::shared_ptr<T> Get(Make&& make) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto existing = instance_.lock()) return existing;
        if (created_ || LibraryLifetime::IsDestroyed()) throw ZRNE_UNKNOWN_ERROR;
        std::shared_ptr<T> made = make();
        SingletonDestroyerManager::SetDoomed(made);
        instance_ = made;
        created_ = true;
        return made;
    }

  private:
    std::mutex mutex_;
    std::weak_ptr<T> instance_;
    bool created_ = false;
};
