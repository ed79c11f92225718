#pragma once
// The asking side of the device hand-over: asks every other instance of the table, at once,
// which of them holds one USB device. Lives for one question.
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "zrn.grpc.pb.h"

class ZRMumbleClient {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    ZRMumbleClient(int identifier, int deviceType, const corvane::ProcessDescription& self,
                   const corvane::ProcessDescriptions& table);
    ~ZRMumbleClient();

    // True when some instance holds the device: *holder is the one that answered, *result
    // its answer (a release to this process wins over a claim). Never longer than timeoutMs.
    bool GetDevice(long timeoutMs, corvane::ProcessDescription* holder,
                   corvane::DeviceResult* result);

    // Each call that runs out of time is asked again with the next, later deadline: after
    // max(T/20, 10) ms (T >= 11), max(T/5, 50) ms (T >= 51), and T ms.
    static std::vector<TimePoint> GetRetryDeadlines(long timeoutMs, TimePoint now);
    // The number of leading deadlines not more than 1 ms ahead of now.
    static size_t GetDeadlineIndex(const std::vector<TimePoint>& deadlines, TimePoint now);

  private:
    struct Call {
        corvane::ProcessDescription process;
        corvane::DeviceResults reply;
        grpc::ClientContext context;
        grpc::Status status;
        std::unique_ptr<grpc::ClientAsyncResponseReader<corvane::DeviceResults>> reader;
    };

    void SetupForNewProcess(const corvane::ProcessDescription& description, size_t index);
    bool IsUnknownProcess(const corvane::ProcessDescription& description) const;
    void InnerGetDevice(const corvane::ProcessDescription& target);
    bool AsyncCompleteRpc();

    int identifier_;
    int deviceType_;
    corvane::ProcessDescription self_;
    std::map<uint32_t, corvane::ProcessDescription> table_;
    std::vector<TimePoint> deadlines_;
    std::map<uint32_t, size_t> attemptIndex_;
    std::map<uint32_t, std::unique_ptr<corvane::MumbleService::Stub>> stubs_;
    grpc::CompletionQueue queue_;
    std::set<Call*> outstanding_;
    corvane::ProcessDescription* holder_ = nullptr;
    corvane::DeviceResult* result_ = nullptr;
};
