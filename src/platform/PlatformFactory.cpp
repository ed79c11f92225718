#include "platform/PlatformFactory.h"

#include <mutex>

#include "CorvaneM.h"
#include "lifecycle/SingletonDestroyerManager.h"

namespace {
// Leaked on purpose: the teardown at unload may still ask for the platform after static
// destructors of this file would have run.
std::mutex& CreationMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<Platform>& Instance() {
    static auto* p = new std::shared_ptr<Platform>;
    return *p;
}
std::atomic<bool> published{false};
}  // namespace

std::shared_ptr<Platform> PlatformFactory::GetPlatform() {
    if (IsDestructed()) throw ZRNE_UNKNOWN_ERROR;
    if (published.load(std::memory_order_acquire)) return Instance();
    std::lock_guard<std::mutex> lock(CreationMutex());
    if (IsDestructed()) throw ZRNE_UNKNOWN_ERROR;
    if (!published.load(std::memory_order_relaxed)) {
        std::shared_ptr<Platform> platform = CreatePlatform();
        Instance() = platform;
        published.store(true, std::memory_order_release);
        SingletonDestroyerManager::SetDoomed(platform);
    }
    return Instance();
}

Platform& PlatformFactory::GetPlatformReference() {
    if (IsDestructed()) throw ZRNE_UNKNOWN_ERROR;
    if (published.load(std::memory_order_acquire)) return *Instance();
    return *GetPlatform();
}
