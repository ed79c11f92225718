/*
 * Runs the hand-over service on a gRPC server bound to a port the system picks. Init rebuilds and
 * starts the server, then a thread blocks in Wait until Shutdown. That thread holds
 * serverRunMutex_ for as long as Wait runs, so Shutdown can tell when it has returned.
 */
#include "rpc/ZRMumbleServer.h"

#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>

#include <chrono>

#include "CorvaneM.h"
#include "rpc/RpcAddresses.h"
#include "services/Logger.h"

ZRMumbleServer::ZRMumbleServer(DeviceHandover* devices) : service_(devices) {}

ZRMumbleServer::~ZRMumbleServer() {
    Shutdown();
}

void ZRMumbleServer::Init() {
    Shutdown();
    gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system choose; gRPC writes the chosen port into `port` at BuildAndStart and
    // leaves it 0 if binding failed.
    builder.AddListeningPort(rpc_addresses::GetLocalServerAddress(0),
                             grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service_);
    builder.SetSyncServerOption(grpc::ServerBuilder::NUM_CQS, 1);
    server_ = builder.BuildAndStart();
    if (!server_ || port == 0) {
        server_.reset();
        ZrnLog(ZRN_ERROR, "The hand-over server could not be started");
        throw ZRNE_SOCKET_ERROR;
    }
    port_ = port;
    // The thread captures the raw pointer of this server, not server_, so it keeps waiting on the
    // server it was started for.
    serverThread_ = std::thread([this, server = server_.get()] { MumbleServerRun(server); });
}

void ZRMumbleServer::MumbleServerRun(grpc::Server* server) {
    std::lock_guard<std::mutex> running(serverRunMutex_);
    server->Wait();
}

void ZRMumbleServer::Shutdown() {
    if (server_) {
        // Calls still running get timeoutMs_ + 10 ms; after that deadline gRPC cancels them.
        server_->Shutdown(std::chrono::system_clock::now() +
                          std::chrono::milliseconds(timeoutMs_ + 10));
    }
    if (serverThread_.joinable()) serverThread_.join();
    { std::lock_guard<std::mutex> running(serverRunMutex_); }
    server_.reset();
}
