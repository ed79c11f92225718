/*
 * Handles the anchor's heartbeat. It records the caller and the anchor itself with a 4 s lapse,
 * removes lapsed entries from the shared table, and replies with the remaining entries plus the
 * caller. All state belongs to the agent, is reached through the pointers Init sets, and is
 * guarded by the agent's timed mutex.
 */
#include "rpc/ZRMetaImpl.h"

#include "base/TimedLock.h"
#include "rpc/ProcessTable.h"

void ZRMetaImpl::Init(const corvane::ProcessDescription* own, corvane::ProcessDescriptions* table,
                      ExpiryMap* expiry, std::timed_mutex* agentMutex, long lockTimeoutMs) {
    own_ = own;
    table_ = table;
    expiry_ = expiry;
    agentMutex_ = agentMutex;
    lockTimeoutMs_ = lockTimeoutMs;
}

grpc::Status ZRMetaImpl::Heartbeat(grpc::ServerContext*, const corvane::ProcessDescription* request,
                                   corvane::ProcessDescriptions* reply) {
    // Heartbeats that arrive before Init are refused.
    if (!agentMutex_) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "Not started");
    // Bounded: the agent's shutdown stops this server while it may hold the lock, and waits
    // for the handlers to return.
    std::unique_lock<std::timed_mutex> lock(*agentMutex_, std::defer_lock);
    // A follower reads UNAVAILABLE as "nobody answered" and then tries to bind the port itself;
    // that bind fails while this server holds it.
    if (!TryLockFor(lock, std::chrono::milliseconds(lockTimeoutMs_)))
        return grpc::Status(grpc::StatusCode::UNAVAILABLE, "Busy");
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = process_table::GetHeartbeatDeadline(now);
    (*expiry_)[request->process_id()] = deadline;
    (*expiry_)[own_->process_id()] = deadline;

    auto& entries = *table_->mutable_process_descriptions();
    // An entry already present keeps the description it was first entered with.
    entries.insert({own_->process_id(), *own_});
    auto& out = *reply->mutable_process_descriptions();
    for (auto it = entries.begin(); it != entries.end();) {
        const auto found = expiry_->find(it->first);
        // A missing expiry counts as lapsed. Example: an entry refreshed at t has deadline t + 4
        // s, so a heartbeat at t + 5 s drops it.
        const bool lapsed = found == expiry_->end() || found->second < now;
        if (lapsed) {
            if (found != expiry_->end()) expiry_->erase(found);
            it = entries.erase(it);
            continue;
        }
        out.insert({it->first, it->second});
        ++it;
    }
    // The caller is added after the sweep, so it always appears in the reply even if its own entry
    // had just lapsed.
    entries.insert({request->process_id(), *request});
    out.insert({request->process_id(), *request});
    return grpc::Status::OK;
}
