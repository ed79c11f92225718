#pragma once
// The one way the library makes a process-wide singleton: created on first use under a lock
// (double-checked: once published, the object is read without the lock), handed to the
// singleton destroyer for the teardown at unload, and refused (1221) according to its
// retention once the teardown began.
//
// Declare it as a plain static or member: the constructor is constexpr and the destructor
// trivial, so it works before any dynamic initialisation and after every static destructor
// (a thread still running at exit may ask for a singleton). The references it keeps live in a
// block made at creation and never freed.
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "CorvaneM.h"
#include "lifecycle/LibraryLifetime.h"
#include "lifecycle/ProcessLifetime.h"
#include "lifecycle/SingletonDestroyerManager.h"

enum class SingletonRetention {
    // The library's only reference is the destroyer's: after the teardown released it, the
    // object lives while calls still running hold it, and asking again gives 1221.
    ReleasedAtTeardown,
    // Also kept for the life of the process, so raw references from Peek() stay valid, and
    // handed out until the destroyed flag is set (1221 from then on).
    KeptRefusedOnceDestroyed,
    // Kept and handed out for the life of the process.
    Kept,
};

template <class T, SingletonRetention Retention, class Mutex = std::mutex>
class LazySingleton {
    struct NoHook {
        template <class U>
        void operator()(const U&) const noexcept {}
    };

  public:
    constexpr LazySingleton() = default;
    LazySingleton(const LazySingleton&) = delete;
    LazySingleton& operator=(const LazySingleton&) = delete;

    // The published object without touching a reference count, or null when it is not
    // created yet or refused. For ReleasedAtTeardown the pointer is only as good as the
    // caller's knowledge that the object still lives (the log never frees its object).
    T* Peek() const noexcept {
        if (Retention == SingletonRetention::KeptRefusedOnceDestroyed &&
            LibraryLifetime::IsDestroyed())
            return nullptr;
        return published_.load(std::memory_order_acquire);
    }

    // The published object as a shared reference; null when none is available.
    std::shared_ptr<T> Existing() const {
        if (Retention == SingletonRetention::KeptRefusedOnceDestroyed &&
            LibraryLifetime::IsDestroyed())
            return nullptr;
        if (!published_.load(std::memory_order_acquire)) return nullptr;
        return refs_->Current();
    }

    // Returns the singleton, creating it on first use:
    //   make()            -> std::shared_ptr<T>, under the lock;
    //   prepare(made)     after it is registered for teardown and visible to this thread's
    //                     re-entrant calls (with a recursive Mutex), still under the lock;
    //   finish(made)      on the creating thread only, after the lock is released.
    // Throws 1221 when refused (see SingletonRetention), or when the first creation happens
    // after the teardown began.
    template <class Make, class Prepare = NoHook, class Finish = NoHook>
    std::shared_ptr<T> Get(Make&& make, Prepare&& prepare = Prepare(), Finish&& finish = Finish()) {
        if (std::shared_ptr<T> existing = Existing()) return existing;
        ThrowIfRefused();
        std::shared_ptr<T> made;
        {
            std::lock_guard<Mutex> lock(mutex_);
            if (refs_) {
                if (std::shared_ptr<T> current = refs_->Current()) return current;
            }
            if (refs_ || LibraryLifetime::IsDestroyed()) throw ZRNE_UNKNOWN_ERROR;
            made = make();
            // A refusal here (teardown began meanwhile) leaves nothing behind: the next call
            // asks again and is refused the same way.
            SingletonDestroyerManager::SetDoomed(made);
            auto* refs = zrn::KeptForProcess(new Refs);
            refs->weak = made;
            if (Retention != SingletonRetention::ReleasedAtTeardown) refs->kept = made;
            refs_ = refs;
            prepare(made);
            published_.store(made.get(), std::memory_order_release);
        }
        finish(made);
        return made;
    }

    // For a singleton held by an object instead of a static: drops the kept reference when
    // that owner goes (nobody may ask it any more). The object itself goes with the last
    // reference, the destroyer's included.
    void ReleaseKept() {
        std::lock_guard<Mutex> lock(mutex_);
        if (refs_) refs_->kept.reset();
    }

  private:
    struct Refs {
        std::shared_ptr<T> kept;  // written once, before publication
        std::weak_ptr<T> weak;    // written once, before publication
        std::shared_ptr<T> Current() const { return kept ? kept : weak.lock(); }
    };

    void ThrowIfRefused() const {
        if (Retention == SingletonRetention::KeptRefusedOnceDestroyed &&
            LibraryLifetime::IsDestroyed())
            throw ZRNE_UNKNOWN_ERROR;
        // Published but gone: the teardown released it.
        if (published_.load(std::memory_order_acquire)) throw ZRNE_UNKNOWN_ERROR;
    }

    std::atomic<T*> published_{nullptr};
    static_assert(std::is_trivially_destructible<Mutex>::value,
                  "the singleton must outlive every static destructor");
    Mutex mutex_;
    Refs* refs_ = nullptr;  // guarded by mutex_ until published_, read-only after
};
