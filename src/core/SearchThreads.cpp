/*
 * Runs search steps on new threads or on the caller's thread, and turns anything a step throws
 * into one error recorded in the shared results; started threads are kept until JoinAll joins and
 * forgets them.
 */
#include "core/SearchThreads.h"

#include <new>

#include "CorvaneM.h"
#include "core/RequestResults.h"

// Every AddError is wrapped in its own try because a throw leaving a noexcept function ends the
// process; a failure to record is dropped. A thrown int is recorded as it is, bad_alloc as the
// memory code, and anything else falls through to the unknown-error code below.
void SearchThreads::RunRecorded(RequestResults& results,
                                const std::function<void()>& step) noexcept {
    try {
        step();
        return;
    } catch (int code) {
        try {
            results.AddError(code);
        } catch (...) {
        }
        return;
    } catch (const std::bad_alloc&) {
        try {
            results.AddError(ZRNE_MEMORY_ALLOCATION_FAILURE);
        } catch (...) {
        }
        return;
    } catch (...) {
    }
    try {
        results.AddError(ZRNE_UNKNOWN_ERROR);
    } catch (...) {
    }
}

void SearchThreads::Start(RequestResults& results, std::function<void()> step) {
    threads_.emplace_back([&results, step = std::move(step)] { RunRecorded(results, step); });
}

void SearchThreads::JoinAll() {
    for (boost::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}
