/*
 * Runs this process's side of the instance coordination. Init starts the hand-over server, builds
 * a stub to the fixed heartbeat port, fills in the process's own description, and gives the
 * heartbeat service pointers to the agent's own description, table and expiry map. It then tries
 * once to become anchor; if that fails, a follower thread retries every 2 s. Each retry heartbeats
 * the anchor and binds the heartbeat port only when nobody answers. agentMutex_ guards own_,
 * table_, expiry_, stub_ and anchorServer_, and the anchor's heartbeat handlers take it too.
 * Shutdown must stop the client thread, then the server, then reset the shared state, in that
 * order.
 */
#include "rpc/ZRMetaAgent.h"

#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>

#include "CorvaneM.h"
#include "base/TimedLock.h"
#include "platform/Platform.h"
#include "platform/PlatformFactory.h"
#include "rpc/NamedMutexGuard.h"
#include "rpc/RpcAddresses.h"
#include "rpc/ZRMumbleClient.h"
#include "services/Logger.h"

namespace {

// Every process on the host uses this name, so only one of them at a time can run the
// heartbeat-then-bind decision.
const char* const kHeartbeatMutexName = "zrn_heartbeat_port";
constexpr auto kHeartbeatPeriod = std::chrono::seconds(2);

// A follower's channel must notice a new anchor within one heartbeat period: gRPC's default
// reconnect back-off grows to minutes.
std::shared_ptr<grpc::Channel> CreateLocalChannel(long port) {
    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 100);
    // With a 500 ms cap, a reconnect attempt always falls well inside the 2 s heartbeat period.
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 500);
    return grpc::CreateCustomChannel(rpc_addresses::GetLocalClientAddress(port),
                                     grpc::InsecureChannelCredentials(), arguments);
}

}  // namespace

ZRMetaAgent::ZRMetaAgent(DeviceHandover* devices) : mumbleServer_(devices) {}

ZRMetaAgent::~ZRMetaAgent() {
    Shutdown();
}

// The hand-over server gets the value at once, but the heartbeat service only receives it at the
// next Init.
void ZRMetaAgent::SetTimeout(long ms) {
    timeoutMs_ = ms;
    mumbleServer_.SetTimeoutMs(ms);
}

void ZRMetaAgent::SetHeartbeatPort(long port) {
    heartbeatPort_ = port;
}

// An OK status is a live anchor answering, so it falls to the default branch; other errors such as
// PERMISSION_DENIED also count as an answer.
bool ZRMetaAgent::MetaServerClaimedByOtherProcess(const grpc::Status& status) {
    switch (status.error_code()) {
        case grpc::StatusCode::UNKNOWN:
        case grpc::StatusCode::DEADLINE_EXCEEDED:
        case grpc::StatusCode::UNAVAILABLE:
            return false;
        default:
            return true;
    }
}

// The agent lock is held for the whole start-up, including the anchor attempt. Resetting shutdown_
// lets a restarted agent's follower thread run.
void ZRMetaAgent::Init() {
    AgentLock lock(agentMutex_);
    shutdown_ = false;
    mumbleServer_.Init();
    // The stub must exist before TryForAnchor, which heartbeats through it.
    stub_ = corvane::MetaService::NewStub(CreateLocalChannel(heartbeatPort_));
    auto platform = PlatformFactory::GetPlatform();
    own_.set_process_id(static_cast<uint32_t>(platform->GetPID()));
    own_.set_process_name(platform->GetProcessName());
    // Read only after the hand-over server's Init, so peers learn the port this instance actually
    // serves on.
    own_.set_mumble_port(static_cast<uint32_t>(mumbleServer_.GetMumblePort()));
    table_.Clear();
    expiry_.clear();
    // These pointers refer to this agent's members and stay valid as long as the agent exists.
    metaImpl_.Init(&own_, &table_, &expiry_, &agentMutex_, timeoutMs_);
    // clientThread_ is not joinable here after a previous Shutdown, because Shutdown joins it.
    if (!TryForAnchor(lock)) clientThread_ = std::thread([this] { MetaClientRun(); });
}

bool ZRMetaAgent::TryForAnchor(const AgentLock& held) {
    // Example: an RPC time-out of 1000 ms gives 510 ms per attempt, so the guard waits at most
    // about 1020 ms over its two attempts.
    NamedMutexGuard guard(kHeartbeatMutexName, AnchorMutexTimeoutMs(timeoutMs_),
                          NamedMutexGuard::kDeferLock);
    try {
        guard.TimedLockWithRetry();
    } catch (int code) {
        ZrnLogf(ZRN_INFO, 0, "TryForAnchor could not acquire named mutex: %s\n",
                guard.GetName().c_str());
        (void)code;
        return false;
    }
    // The named mutex stays held until this function returns. The heartbeat and the bind below
    // therefore form one step that no other process can interleave.
    const grpc::Status status = TryHeartbeat(held);
    ZrnLogf(ZRN_INFO, 0,
            "TryForAnchor: Heartbeat returned status.error_code(): %d, "
            "status.error_message(): %s\n",
            static_cast<int>(status.error_code()), status.error_message().c_str());
    // Any answer means a live anchor, and table_ has already been replaced by its reply.
    if (MetaServerClaimedByOtherProcess(status)) return false;

    grpc::ServerBuilder builder;
    // Without this gRPC sets SO_REUSEPORT, and a second process could bind the same port
    // and become a second anchor.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // gRPC writes the bound port here during BuildAndStart; it stays 0 when the bind failed.
    int boundPort = 0;
    builder.AddListeningPort(rpc_addresses::GetLocalServerAddress(heartbeatPort_),
                             grpc::InsecureServerCredentials(), &boundPort);
    builder.RegisterService(&metaImpl_);
    // One completion queue is enough for the light heartbeat traffic of a single host.
    builder.SetSyncServerOption(grpc::ServerBuilder::NUM_CQS, 1);
    // A port held by another program is an expected state, retried every heartbeat period:
    // gRPC's error line for the failed bind is silenced and our own INFO line stands for it.
    gpr_set_log_verbosity(static_cast<gpr_log_severity>(GPR_LOG_SEVERITY_ERROR + 1));
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
    if (!server || boundPort == 0) {
        ZrnLogf(ZRN_INFO, 0, "TryForAnchor: heartbeat port %ld is held by another program",
                heartbeatPort_.load());
        return false;
    }
    // Assigning to a joinable std::thread would terminate the process, so a thread left from an
    // earlier anchor term is joined first.
    if (serverThread_.joinable()) serverThread_.join();
    anchorServer_ = std::move(server);
    // The thread gets a raw pointer; anchorServer_ owns the server, and Shutdown resets it only
    // after joining this thread.
    serverThread_ = std::thread([this, s = anchorServer_.get()] { MetaServerRun(s); });
    ZrnLogf(ZRN_INFO, 0, "This process is now the anchor on heartbeat port %ld",
            heartbeatPort_.load());
    return true;
}

grpc::Status ZRMetaAgent::TryHeartbeat(const AgentLock&) {
    // Each heartbeat is bounded by the RPC time-out, 1000 ms by default.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::milliseconds(timeoutMs_.load()));
    // Cleared first so the reply replaces the old table instead of merging into it.
    table_.Clear();
    const grpc::Status status = stub_->Heartbeat(&context, own_, &table_);
    // Each received entry gets now + 4 s in expiry_, the map the heartbeat service reads if this
    // process becomes anchor.
    process_table::UpdateTimeoutProcessDescriptions(process_table::GetHeartbeatDeadline(), table_,
                                                    expiry_);
    return status;
}

void ZRMetaAgent::MetaClientRun() {
    for (;;) {
        {
            std::unique_lock<std::mutex> sleeping(wakeMutex_);
            // The predicate makes a shutdown that happened before the wait return at once, instead
            // of sleeping the full 2 s.
            wake_.wait_for(sleeping, kHeartbeatPeriod, [this] { return shutdown_.load(); });
        }
        AgentLock lock(agentMutex_, std::defer_lock);
        // Shutdown sets the flag before it takes the lock: never wait on it blindly.
        while (!TryLockFor(lock, std::chrono::milliseconds(1))) {
            if (shutdown_) return;
        }
        // The flag is checked again after the lock is won, because Shutdown may have set it during
        // the final lock attempt.
        if (shutdown_) return;
        try {
            // An anchor never returns to follower, so the thread ends here.
            if (TryForAnchor(lock)) return;
        } catch (...) {
            // Errors from gRPC or the platform must not end the thread, or this process would stop
            // heartbeating for good.
            ZrnLog(ZRN_ERROR, "The heartbeat failed unexpectedly; trying again");
        }
    }
}

void ZRMetaAgent::MetaServerRun(grpc::Server* server) {
    // serverRunMutex_ is held for as long as Wait runs; the empty lock at the end of Shutdown
    // waits on it.
    std::lock_guard<std::mutex> running(serverRunMutex_);
    server->Wait();
}

void ZRMetaAgent::JoinThreads() {
    if (clientThread_.joinable()) clientThread_.join();
    if (serverThread_.joinable()) serverThread_.join();
}

void ZRMetaAgent::Shutdown() {
    // The flag is set before notifying under wakeMutex_, so a follower about to wait still sees it
    // through the predicate.
    shutdown_ = true;
    {
        std::lock_guard<std::mutex> sleeping(wakeMutex_);
        wake_.notify_all();
    }
    // The client thread ends at its next lock attempt; wait for it before the server goes.
    if (clientThread_.joinable()) clientThread_.join();
    // Only the pointer is taken under the lock; the server itself is used without it.
    grpc::Server* server = nullptr;
    {
        AgentLock lock(agentMutex_);
        server = anchorServer_.get();
    }
    // Stopped without the agent lock: the heartbeat handlers take it, and the stop waits for
    // them to return.
    if (server)
        server->Shutdown(std::chrono::system_clock::now() +
                         std::chrono::milliseconds(timeoutMs_.load() + 10));
    // The client thread is already joined; this joins the server thread, whose Wait returns once
    // the server has stopped.
    JoinThreads();
    // The hand-over server stops only after the heartbeat server and both threads have finished.
    mumbleServer_.Shutdown();
    AgentLock lock(agentMutex_);
    // Reset under the lock, so IsAnchor reports false from here on and a new Init starts clean.
    anchorServer_.reset();
    stub_.reset();
    table_.Clear();
    expiry_.clear();
    { std::lock_guard<std::mutex> running(serverRunMutex_); }
}

bool ZRMetaAgent::IsAnchor() {
    AgentLock lock(agentMutex_);
    return anchorServer_ != nullptr;
}

corvane::ProcessDescription ZRMetaAgent::GetOwnDescription() {
    AgentLock lock(agentMutex_);
    return own_;
}

corvane::ProcessDescriptions ZRMetaAgent::GetProcessTable() {
    AgentLock lock(agentMutex_);
    return table_;
}

bool ZRMetaAgent::GetProcessAndDevice(int identifier, int deviceType,
                                      corvane::ProcessDescription* holder,
                                      corvane::DeviceResult* result) {
    // Copies are taken under the lock, so the fan-out below, which can last a full time-out, never
    // blocks heartbeat handlers.
    corvane::ProcessDescriptions table;
    corvane::ProcessDescription own;
    {
        AgentLock lock(agentMutex_);
        table = table_;
        own = own_;
    }
    ZRMumbleClient client(identifier, deviceType, own, table);
    // The time-out is read once, so a concurrent SetTimeout does not change this request's
    // deadlines.
    return client.GetDevice(timeoutMs_.load(), holder, result);
}
