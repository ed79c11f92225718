#pragma once
// Marks an allocation the library keeps on purpose until the process ends: a thread still
// inside a call while the process exits may use it after the teardown, so it is never freed.
// When the library is unloaded instead, the pointers to it go with the library's static
// storage; the leak checker would report it (and everything it reaches) once per load, so it
// is told that the allocation is deliberate. Any other unreachable block is still reported.
#if defined(__SANITIZE_ADDRESS__)
#define ZRN_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZRN_LEAK_CHECKER 1
#endif
#endif

#if defined(ZRN_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

namespace zrn {

// Returns p, after telling the leak checker (in sanitizer builds) that it is kept on purpose.
template <class T>
T* KeptForProcess(T* p) noexcept {
#if defined(ZRN_LEAK_CHECKER)
    if (p) __lsan_ignore_object(p);
#endif
    return p;
}

}  // namespace zrn
