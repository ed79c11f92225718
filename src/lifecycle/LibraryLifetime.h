#pragma once
// The destroyed flag of the library: set once when the teardown at unload begins, never
// cleared. From then on no export touches the library's state (1221) and no singleton is
// created again.
#include <atomic>

namespace LibraryLifetime {

namespace detail {
inline std::atomic<bool> destroyed{false};
}  // namespace detail

inline bool IsDestroyed() {
    return detail::destroyed.load(std::memory_order_acquire);
}

inline void IndicateDestruction() {
    detail::destroyed.store(true, std::memory_order_release);
}

}  // namespace LibraryLifetime
