#pragma once
// The answering side of the device hand-over: runs on the hand-over server's threads.
#include <chrono>
#include <functional>

#include "zrn.grpc.pb.h"

class DeviceHandover;

class ZRMumbleImpl final : public corvane::MumbleService::Service {
  public:
    // The process's devices are reached through `devices` (null: nothing is ever held).
    explicit ZRMumbleImpl(DeviceHandover* devices) : devices_(devices) {}

    grpc::Status GetDevice(grpc::ServerContext* context,
                           const corvane::DeviceDescriptionRequest* request,
                           corvane::DeviceResults* reply) override;
    grpc::Status GetDevice_NativeUsbIdentifier(grpc::ServerContext* context,
                                               const corvane::DeviceDescriptionRequest* request,
                                               std::chrono::system_clock::time_point local,
                                               corvane::DeviceResults* reply);

    // The answer must be ready before the asker gives up: of the R whole milliseconds left
    // until the call's deadline, keep 20 % and 3 ms in hand; a deadline already past leaves
    // 1 ms.
    static std::chrono::system_clock::time_point LocalDeadline(
        std::chrono::system_clock::time_point callDeadline,
        std::chrono::system_clock::time_point now);

  private:
    DeviceHandover* devices_;
};
