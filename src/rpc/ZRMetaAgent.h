#pragma once
// The process's coordination agent. Every running agent serves hand-over questions on a port
// of its own; one agent on the computer, the anchor, also serves the heartbeat on the fixed
// heartbeat port and keeps the table of live instances. The others (followers) heartbeat the
// anchor every 2 s and receive the table in reply; when the anchor goes away, the first
// follower to win the named mutex "zrn_heartbeat_port" and the port becomes the anchor.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "rpc/ProcessTable.h"
#include "rpc/ZRMetaImpl.h"
#include "rpc/ZRMumbleServer.h"
#include "zrn.grpc.pb.h"

class DeviceHandover;

class ZRMetaAgent {
  public:
    // Hand-over questions reach the process's devices through `devices` (may be null).
    explicit ZRMetaAgent(DeviceHandover* devices);
    ~ZRMetaAgent();
    ZRMetaAgent(const ZRMetaAgent&) = delete;
    ZRMetaAgent& operator=(const ZRMetaAgent&) = delete;

    // Starts the hand-over server and tries for anchor; a follower starts its heartbeat
    // thread. Throws 1233 when the hand-over server cannot start.
    void Init();
    // Stops both servers and the threads; the agent can be started again afterwards.
    void Shutdown();
    // Neither restarts anything: the stub keeps the port of the last Init, a running anchor
    // server the port it was built with.
    void SetTimeout(long ms);
    void SetHeartbeatPort(long port);

    // Asks every other instance of the table which holds the USB device at this identifier;
    // true when one does (*holder answered, *result is its answer). Bounded by the RPC
    // time-out.
    bool GetProcessAndDevice(int identifier, int deviceType, corvane::ProcessDescription* holder,
                             corvane::DeviceResult* result);

    bool IsAnchor();
    corvane::ProcessDescription GetOwnDescription();
    corvane::ProcessDescriptions GetProcessTable();

    // Locks the named mutex for the anchor decision: time-out = RPC time-out / 2 + 10 ms.
    static int AnchorMutexTimeoutMs(long rpcTimeoutMs) {
        return static_cast<int>(rpcTimeoutMs / 2 + 10);
    }
    // False only for UNKNOWN, DEADLINE_EXCEEDED and UNAVAILABLE: nobody answered.
    static bool MetaServerClaimedByOtherProcess(const grpc::Status& status);

  private:
    using AgentLock = std::unique_lock<std::timed_mutex>;

    bool TryForAnchor(const AgentLock& held);
    grpc::Status TryHeartbeat(const AgentLock& held);
    void MetaClientRun();
    void MetaServerRun(grpc::Server* server);
    void JoinThreads();

    corvane::ProcessDescription own_;
    corvane::ProcessDescriptions table_;
    process_table::ExpiryMap expiry_;
    std::thread clientThread_;
    std::thread serverThread_;
    std::atomic<bool> shutdown_{false};
    std::mutex wakeMutex_;  // with wake_: ends the follower's 2 s sleep at shutdown
    std::condition_variable wake_;
    std::mutex serverRunMutex_;
    std::timed_mutex agentMutex_;
    std::atomic<long> timeoutMs_{1000};
    std::atomic<long> heartbeatPort_{50051};
    ZRMumbleServer mumbleServer_;
    ZRMetaImpl metaImpl_;
    std::unique_ptr<grpc::Server> anchorServer_;
    std::unique_ptr<corvane::MetaService::Stub> stub_;
};
