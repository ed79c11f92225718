/*
 * Asks the other instances in parallel, over asynchronous gRPC, which of them holds a USB device.
 * The constructor builds a stub for each process in the table except this one. GetDevice computes
 * up to three growing deadlines and sends one call per process. AsyncCompleteRpc then drains the
 * completion queue: it resends timed-out calls with the next deadline, follows a yield to a
 * process it did not know, and stops early when the device is released to this process. Each
 * in-flight Call is heap-owned through its tag and listed in outstanding_ until its completion is
 * taken from the queue.
 */
#include "rpc/ZRMumbleClient.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>

#include "rpc/RpcAddresses.h"

using std::chrono::milliseconds;

ZRMumbleClient::ZRMumbleClient(int identifier, int deviceType,
                               const corvane::ProcessDescription& self,
                               const corvane::ProcessDescriptions& table)
    : identifier_(identifier), deviceType_(deviceType), self_(self) {
    for (const auto& entry : table.process_descriptions()) {
        table_[entry.first] = entry.second;
        // This process is never asked; every other process starts at the first deadline.
        if (entry.first != self_.process_id()) SetupForNewProcess(entry.second, 0);
    }
}

ZRMumbleClient::~ZRMumbleClient() {
    // Calls still out are cancelled and their completions drained before the queue goes.
    for (Call* call : outstanding_) call->context.TryCancel();
    queue_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) {
        outstanding_.erase(static_cast<Call*>(tag));
        delete static_cast<Call*>(tag);
    }
}

std::vector<ZRMumbleClient::TimePoint> ZRMumbleClient::GetRetryDeadlines(long timeoutMs,
                                                                         TimePoint now) {
    std::vector<TimePoint> deadlines;
    // Examples: a 1000 ms time-out gives 50, 200 and 1000 ms; 100 ms gives 10, 50 and 100 ms; 30
    // ms gives 10 and 30 ms; 10 ms gives only 10 ms.
    if (timeoutMs >= 11) deadlines.push_back(now + milliseconds(std::max(timeoutMs / 20, 10L)));
    if (timeoutMs >= 51) deadlines.push_back(now + milliseconds(std::max(timeoutMs / 5, 50L)));
    deadlines.push_back(now + milliseconds(timeoutMs));
    return deadlines;
}

size_t ZRMumbleClient::GetDeadlineIndex(const std::vector<TimePoint>& deadlines, TimePoint now) {
    size_t index = 0;
    while (index < deadlines.size() && deadlines[index] <= now + milliseconds(1)) ++index;
    return index;
}

void ZRMumbleClient::SetupForNewProcess(const corvane::ProcessDescription& description,
                                        size_t index) {
    auto channel =
        grpc::CreateChannel(rpc_addresses::GetLocalClientAddress(description.mumble_port()),
                            grpc::InsecureChannelCredentials());
    // A process already known gets a new stub, and its retry count restarts at the given index.
    stubs_[description.process_id()] = corvane::MumbleService::NewStub(channel);
    table_[description.process_id()] = description;
    attemptIndex_[description.process_id()] = index;
}

bool ZRMumbleClient::IsUnknownProcess(const corvane::ProcessDescription& description) const {
    return stubs_.find(description.process_id()) == stubs_.end();
}

void ZRMumbleClient::InnerGetDevice(const corvane::ProcessDescription& target) {
    size_t& index = attemptIndex_[target.process_id()];
    // Once its deadlines are used up, a process is asked no more and simply stays silent.
    if (index >= deadlines_.size()) return;
    corvane::DeviceDescriptionRequest request;
    *request.mutable_requesting_process() = self_;
    request.set_native_usb_identifier(static_cast<int64_t>(identifier_));
    request.set_device_type(deviceType_);
    auto call = std::make_unique<Call>();
    call->process = target;
    call->context.set_deadline(deadlines_[index]);
    // The index advances before the call, so a retry after DEADLINE_EXCEEDED uses the next, longer
    // deadline.
    ++index;
    call->reader = stubs_[target.process_id()]->AsyncGetDevice(&call->context, request, &queue_);
    // The tag owns the Call from here on; it is reclaimed by AsyncCompleteRpc or by the
    // destructor.
    Call* tag = call.release();
    outstanding_.insert(tag);
    tag->reader->Finish(&tag->reply, &tag->status, tag);
}

bool ZRMumbleClient::GetDevice(long timeoutMs, corvane::ProcessDescription* holder,
                               corvane::DeviceResult* result) {
    holder_ = holder;
    result_ = result;
    deadlines_ = GetRetryDeadlines(timeoutMs, std::chrono::system_clock::now());
    for (const auto& entry : table_)
        if (entry.first != self_.process_id()) InnerGetDevice(entry.second);
    return AsyncCompleteRpc();
}

bool ZRMumbleClient::AsyncCompleteRpc() {
    bool found = false, releasedToUs = false, closing = false;
    corvane::DeviceResult claimed, released;
    corvane::ProcessDescription claimedBy, releasedBy;
    // With no calls out, the queue is shut down so AsyncNext reports SHUTDOWN at once and the
    // result is false.
    if (outstanding_.empty()) {
        queue_.Shutdown();
        closing = true;
    }
    for (;;) {
        void* tag = nullptr;
        bool ok = false;
        // The wait is bounded by the last deadline; after a shutdown, events still queued come out
        // first and SHUTDOWN follows.
        const auto next = queue_.AsyncNext(&tag, &ok, deadlines_.back());
        if (next != grpc::CompletionQueue::GOT_EVENT) {
            // A release to this process takes precedence over any claim seen.
            if (releasedToUs) {
                *holder_ = releasedBy;
                *result_ = released;
            } else if (found) {
                *holder_ = claimedBy;
                *result_ = claimed;
            }
            return found;
        }
        std::unique_ptr<Call> call(static_cast<Call*>(tag));
        outstanding_.erase(call.get());
        const grpc::StatusCode code = call->status.error_code();
        // Once closing, timed-out calls are not resent, so draining the queue ends.
        if (!closing && code == grpc::StatusCode::DEADLINE_EXCEEDED) {
            InnerGetDevice(call->process);  // with the next deadline, while one is left
        } else if (code == grpc::StatusCode::OK && call->reply.device_results_size() > 0) {
            const corvane::DeviceResult& answer = call->reply.device_results(0);
            if (!answer.is_device_released()) {
                claimed = answer;  // a later claim replaces an earlier one
                claimedBy = call->process;
                found = true;
            } else if (answer.yielded_to().process_id() == self_.process_id()) {
                released = answer;
                releasedBy = call->process;
                releasedToUs = closing = found = true;
                // The remaining calls are cancelled. Their completions still arrive, but with
                // closing set they are only deleted.
                for (Call* other : outstanding_) other->context.TryCancel();
                queue_.Shutdown();
            } else if (IsUnknownProcess(answer.yielded_to())) {
                // The device went to a process we did not know: ask it in turn.
                SetupForNewProcess(answer.yielded_to(),
                                   GetDeadlineIndex(deadlines_, std::chrono::system_clock::now()));
                InnerGetDevice(answer.yielded_to());
            }
        }
        // When the last call has completed, the queue is shut down so the next AsyncNext returns
        // SHUTDOWN instead of waiting for the final deadline.
        if (outstanding_.empty() && !closing) {
            queue_.Shutdown();
            closing = true;
        }
    }
}
