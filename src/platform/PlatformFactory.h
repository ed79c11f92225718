#pragma once
#include <memory>

#include "lifecycle/LibraryLifetime.h"
#include "platform/Platform.h"

// Creates the process's Platform on first use and refuses it (1221) once teardown began.
class PlatformFactory {
  public:
    // A reference of the caller's own: the platform outlives the teardown while it is held.
    static std::shared_ptr<Platform> GetPlatform();
    // The same platform without touching its reference count: valid until the teardown at
    // unload releases it, so only for short calls that need no platform state across it.
    static Platform& GetPlatformReference();
    // The library's destroyed flag (the lifecycle module holds it).
    static void IndicateDestruction() { LibraryLifetime::IndicateDestruction(); }
    static bool IsDestructed() { return LibraryLifetime::IsDestroyed(); }

  private:
    // Makes the process's platform: defined by the one place that knows the implementation.
    static std::shared_ptr<Platform> CreatePlatform();
};
