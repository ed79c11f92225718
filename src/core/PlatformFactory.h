#pragma once
#include <atomic>
#include <memory>

#include "core/Platform.h"

// Creates the process's Platform on first use and refuses it (1221) once teardown began.
class PlatformFactory {
public:
    static std::shared_ptr<Platform> GetPlatform();
    // The same platform without touching its reference count (for the request path): the
    // factory keeps one reference for the life of the process, so it stays valid.
    static Platform& GetPlatformReference();
    static void IndicateDestruction();
    static bool IsDestructed() { return destructed_.load(std::memory_order_acquire); }

private:
    static std::atomic<bool> destructed_;
};
