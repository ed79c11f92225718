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
// Not an owner: the teardown's reference is the only lasting one, so that releasing it at
// unload destroys the platform (and exits the USB layer) unless a call still running holds
// its own reference.
std::weak_ptr<Platform>& Instance() {
    static auto* p = new std::weak_ptr<Platform>;
    return *p;
}
std::atomic<Platform*> raw{nullptr};
std::atomic<bool> published{false};

std::shared_ptr<Platform> Current() {
    std::shared_ptr<Platform> platform = Instance().lock();
    if (!platform) throw ZRNE_UNKNOWN_ERROR;  // released by the teardown
    return platform;
}
}  // namespace

std::shared_ptr<Platform> PlatformFactory::GetPlatform() {
    if (IsDestructed()) throw ZRNE_UNKNOWN_ERROR;
    if (published.load(std::memory_order_acquire)) return Current();
    std::lock_guard<std::mutex> lock(CreationMutex());
    if (IsDestructed()) throw ZRNE_UNKNOWN_ERROR;
    if (!published.load(std::memory_order_relaxed)) {
        std::shared_ptr<Platform> platform = CreatePlatform();
        Instance() = platform;
        raw.store(platform.get(), std::memory_order_relaxed);
        SingletonDestroyerManager::SetDoomed(platform);
        published.store(true, std::memory_order_release);
        return platform;
    }
    return Current();
}

Platform& PlatformFactory::GetPlatformReference() {
    if (IsDestructed()) throw ZRNE_UNKNOWN_ERROR;
    if (published.load(std::memory_order_acquire)) return *raw.load(std::memory_order_relaxed);
    return *GetPlatform();
}
