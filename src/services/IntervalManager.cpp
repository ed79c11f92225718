#include "services/IntervalManager.h"

#include <atomic>
#include <map>

#include <boost/asio/error.hpp>

#include "CorvaneM.h"
#include "lifecycle/ProcessLifetime.h"
#include "services/ConfigurationFileHooks.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"

namespace {

struct IntervalState {
    // Shared ownership: a wait keeps its interval alive when another thread cleans or
    // restarts the handle meanwhile.
    std::map<int, std::shared_ptr<IntervalManager::IntervalInfo>> intervals;
    std::mutex intervalMutex;  // guards `intervals` and `needIntervalInit`
    bool needIntervalInit = true;
    // Owns the timers' services; timers are only waited on synchronously, it never runs.
    boost::asio::io_context io;
};

// Never destroyed: a thread still waiting while the process exits keeps valid timers.
IntervalState& State() {
    static auto* state = zrn::KeptForProcess(new IntervalState);
    return *state;
}

std::atomic<int> clockType{LibraryConfigurations::DEFAULT_INTERVAL_CLOCK_TYPE};

template <class Timer>
int64_t WaitOn(Timer& timer, typename Timer::time_point& reference,
               std::chrono::microseconds length) {
    using Clock = typename Timer::clock_type;
    std::chrono::nanoseconds deadline = (reference + length).time_since_epoch();
    const int64_t skipped =
        IntervalManager::SkipPassedDeadlines(deadline, Clock::now().time_since_epoch(), length);
    const typename Timer::time_point expiry(
        std::chrono::duration_cast<typename Clock::duration>(deadline));
    timer.cancel();
    timer.expires_at(expiry);
    reference = expiry;
    boost::system::error_code ec;
    // A signal delivered to this thread ends the timer's sleep early with "interrupted";
    // that is no failure of the interval, so the wait resumes until the deadline.
    do {
        timer.wait(ec);
    } while (ec == boost::asio::error::interrupted);
    if (ec) {
        ZrnLogf(ZRN_ERROR, 0, "boost::system::system_error: %s\n", ec.message().c_str());
        throw ZRNE_UNKNOWN_ERROR;
    }
    return skipped;
}

}  // namespace

IntervalManager::IntervalInfo::IntervalInfo(boost::asio::io_context& io,
                                            std::chrono::microseconds length, int clock)
    : interval(length), clockType(clock), steadyTimer(io), systemTimer(io) {}

void IntervalManager::StartInterval(int handle, int microseconds) {
    // Refused rather than stored: with a negative length every step moves the deadline
    // further back, so a wait would never reach one ahead of now.
    if (microseconds < 0) throw ZRNE_INVALID_PARAMETER;
    IntervalState& state = State();
    std::lock_guard<std::mutex> lock(state.intervalMutex);
    if (state.needIntervalInit) {
        ZrnLogf(ZRN_INFO, 0, "std::chrono::high_resolution_clock::is_steady: %d",
                std::chrono::high_resolution_clock::is_steady ? 1 : 0);
        state.needIntervalInit = false;
    }
    auto info = std::make_shared<IntervalInfo>(state.io, std::chrono::microseconds(microseconds),
                                               clockType.load());
    info->steadyReference = std::chrono::steady_clock::now();
    info->systemReference = std::chrono::system_clock::now();
    state.intervals[handle] = std::move(info);
}

// The look-up takes the interval mutex (released before sleeping), so a wait never races a
// start or clean of the same handle on the map.
std::shared_ptr<IntervalManager::IntervalInfo> IntervalManager::Find(int handle) {
    IntervalState& state = State();
    std::lock_guard<std::mutex> lock(state.intervalMutex);
    auto it = state.intervals.find(handle);
    if (it == state.intervals.end()) throw ZRNE_INVALID_INTERVAL_HANDLE;
    return it->second;
}

int64_t IntervalManager::WaitForNextInterval(int handle) {
    const std::shared_ptr<IntervalInfo> info = Find(handle);
    if (info->interval.count() == 0) return 0;
    std::lock_guard<std::mutex> turn(info->waitMutex);
    switch (info->clockType) {
        case ZRN_INTERVAL_CLOCK_TYPE_STEADY:
            return WaitOn(info->steadyTimer, info->steadyReference, info->interval);
        case ZRN_INTERVAL_CLOCK_TYPE_SYSTEM:
            return WaitOn(info->systemTimer, info->systemReference, info->interval);
        default:
            throw ZRNE_INVALID_PARAMETER;
    }
}

void IntervalManager::CleanInterval(int handle) {
    IntervalState& state = State();
    std::lock_guard<std::mutex> lock(state.intervalMutex);
    // A wait in progress holds its own reference; its timers go when that wait ends.
    if (state.intervals.erase(handle) == 0) throw ZRNE_INVALID_INTERVAL_HANDLE;
}

void IntervalManager::SetIntervalClockType(int64_t type) {
    if (type != ZRN_INTERVAL_CLOCK_TYPE_STEADY && type != ZRN_INTERVAL_CLOCK_TYPE_SYSTEM) {
        throw ZRNE_INVALID_PARAMETER;
    }
    clockType.store(static_cast<int>(type));
}

int IntervalManager::GetIntervalClockType() {
    return clockType.load();
}

uint64_t IntervalManager::GetTick() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint64_t>(ns.count()) / 1000u;
}

void IntervalManager::SplitTick(uint64_t tick, unsigned* upper, unsigned* lower) {
    if (upper) *upper = static_cast<unsigned>(tick >> 32);
    if (lower) *lower = static_cast<unsigned>(tick & 0xFFFFFFFFu);
}

// Same result as adding one length at a time while the deadline is earlier than now, in
// constant time however long the caller was away.
int64_t IntervalManager::SkipPassedDeadlines(std::chrono::nanoseconds& deadline,
                                             std::chrono::nanoseconds now,
                                             std::chrono::nanoseconds length) {
    if (!(deadline < now) || length.count() <= 0) return 0;
    const int64_t behind = (now - deadline).count();
    const int64_t skipped = (behind + length.count() - 1) / length.count();
    deadline += length * skipped;
    return skipped;
}

void IntervalManager::InstallConfigurationHooks() {
    ConfigurationFileHooks::InstallIntervalClockTypeSetter(&IntervalManager::SetIntervalClockType);
}
