#include "platform/PlatformFactory.h"

#include "lifecycle/LazySingleton.h"

namespace {
// Kept for the process: the request path holds plain references to the platform (see
// GetPlatformReference), and the teardown may still ask for it after static destructors ran.
LazySingleton<Platform, SingletonRetention::KeptRefusedOnceDestroyed> platform;
}  // namespace

std::shared_ptr<Platform> PlatformFactory::GetPlatform() {
    return platform.Get([] { return CreatePlatform(); });
}

Platform& PlatformFactory::GetPlatformReference() {
    if (Platform* existing = platform.Peek()) return *existing;
    return *GetPlatform();
}
