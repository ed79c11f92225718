#include "rpc/NamedMutexGuard.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/sync/named_mutex.hpp>

#include "CorvaneM.h"
#include "services/Logger.h"

namespace bip = boost::interprocess;

namespace {
constexpr int kAttempts = 2;
}  // namespace

NamedMutexGuard::NamedMutexGuard(std::string name, int timeoutMs)
    : name_(std::move(name)), timeoutMs_(timeoutMs) {
    TimedLockWithRetry();
}

NamedMutexGuard::NamedMutexGuard(std::string name, int timeoutMs, DeferLock)
    : name_(std::move(name)), timeoutMs_(timeoutMs) {}

NamedMutexGuard::~NamedMutexGuard() {
    if (held_ && mutex_) {
        try {
            mutex_->unlock();
        } catch (...) {
        }
        // The name stays: removed here, the next locker would create a fresh mutex and hold it
        // while a process already waiting on this one takes it too. A holder that died is
        // overcome by the retry of TimedLockWithRetry instead.
        held_ = false;
    }
    Close();
}

void NamedMutexGuard::Open() {
    try {
        bip::permissions everyone;
        everyone.set_unrestricted();  // 0666: every user's processes share the mutex
        mutex_ = std::make_unique<bip::named_mutex>(bip::open_or_create, name_.c_str(), everyone);
    } catch (const bip::interprocess_exception& e) {
        ZrnLogf(ZRN_ERROR, 0,
                "named_mutex(open_or_create, %s, ...) threw "
                "boost::interprocess::interprocess_exception %s, now throwing "
                "ZRNE_NAMED_MUTEX_PERMISSION_DENIED",
                name_.c_str(), e.what());
        throw ZRNE_NAMED_MUTEX_PERMISSION_DENIED;
    }
}

void NamedMutexGuard::Close() {
    mutex_.reset();
}

void NamedMutexGuard::TimedLockWithRetry() {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        Open();
        const boost::posix_time::ptime deadline =
            boost::posix_time::microsec_clock::universal_time() +
            boost::posix_time::milliseconds(timeoutMs_);
        bool locked = false;
        try {
            locked = mutex_->timed_lock(deadline);
        } catch (const bip::interprocess_exception&) {
            locked = false;
        }
        if (locked) {
            held_ = true;
            return;
        }
        held_ = false;
        bip::named_mutex::remove(name_.c_str());
        Close();
    }
    throw ZRNE_SYNCHRONIZATION_TIMEOUT;
}
