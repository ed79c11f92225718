#include "core/InfoHandleManager.h"

#include <atomic>
#include <cstdint>

#include "CorvaneM.h"
#include "lifecycle/LazySingleton.h"

namespace {
// Handed out for the life of the process: freeing an info text must work whenever the caller
// holds one.
LazySingleton<InfoHandleManager, SingletonRetention::Kept> manager;
}  // namespace

std::shared_ptr<InfoHandleManager> InfoHandleManager::GetInfoHandleManager() {
    return manager.Get([] { return std::make_shared<InfoHandleManager>(); });
}

int InfoHandleManager::RegisterInfo(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int handle = nextHandle_;
    // After a wrap, 0 (which means "no info") and handles still held are skipped.
    do {
        nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
    } while (texts_.count(nextHandle_) != 0);
    texts_[handle] = text;
    return handle;
}

const char* InfoHandleManager::GetInfo(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = texts_.find(handle);
    if (it == texts_.end()) throw ZRNE_INVALID_INFO_HANDLE;
    return it->second.c_str();
}

void InfoHandleManager::CleanInfo(int handle) {
    if (handle == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (texts_.erase(handle) == 0) throw ZRNE_INVALID_INFO_HANDLE;
}
