#include "platform/PlatformFactory.h"

#include "lifecycle/LazySingleton.h"

namespace {
// Released at teardown: the destroyer's reference is the only lasting one, so that releasing
// it at unload destroys the platform (and exits the USB layer) unless a call still running
// holds its own reference.
LazySingleton<Platform, SingletonRetention::ReleasedAtTeardown> platformInstance;
}  // namespace

std::shared_ptr<Platform> PlatformFactory::GetPlatform() {
    if (IsDestructed()) throw ZRNE_UNKNOWN_ERROR;
    return platformInstance.Get([] { return CreatePlatform(); });
}

Platform& PlatformFactory::GetPlatformReference() {
    if (IsDestructed()) throw ZRNE_UNKNOWN_ERROR;
    if (Platform* platform = platformInstance.Peek()) return *platform;
    return *GetPlatform();
}
