#pragma once
// The heartbeat service the anchor instance runs: keeps the table of live instances.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "zrn.grpc.pb.h"

class ZRMetaImpl final : public corvane::MetaService::Service {
  public:
    using ExpiryMap = std::map<uint32_t, std::chrono::steady_clock::time_point>;

    // The agent's own description, table, expiry map and lock; owned by the agent.
    void Init(const corvane::ProcessDescription* own, corvane::ProcessDescriptions* table,
              ExpiryMap* expiry, std::timed_mutex* agentMutex, long lockTimeoutMs);

    grpc::Status Heartbeat(grpc::ServerContext* context, const corvane::ProcessDescription* request,
                           corvane::ProcessDescriptions* reply) override;

  private:
    const corvane::ProcessDescription* own_ = nullptr;
    corvane::ProcessDescriptions* table_ = nullptr;
    ExpiryMap* expiry_ = nullptr;
    std::timed_mutex* agentMutex_ = nullptr;
    long lockTimeoutMs_ = 1000;
};
