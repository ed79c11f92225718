/*
 * Answers another instance's question about one USB device. GetDevice first narrows the caller's
 * deadline with LocalDeadline and refuses requests that carry no native USB identifier. It passes
 * the rest to GetDevice_NativeUsbIdentifier, which asks the DeviceHandover for an answer due by
 * that narrowed deadline. Integer codes thrown on the way become gRPC statuses: an invalid handle
 * becomes NOT_FOUND, and anything else becomes INTERNAL.
 */
#include "rpc/ZRMumbleImpl.h"

#include "CorvaneM.h"
#include "rpc/DeviceHandover.h"
#include "services/Logger.h"

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point ZRMumbleImpl::LocalDeadline(system_clock::time_point callDeadline,
                                                     system_clock::time_point now) {
    if (callDeadline <= now) return now + milliseconds(1);
    const long long remainingMs = duration_cast<milliseconds>(callDeadline - now).count();
    // remainingMs is truncated to whole milliseconds. Example: a deadline 100 ms ahead gives 100 -
    // 20 - 3, so the answer is due 77 ms from now.
    return callDeadline - milliseconds(remainingMs / 5) - milliseconds(3);
}

grpc::Status ZRMumbleImpl::GetDevice(grpc::ServerContext* context,
                                     const corvane::DeviceDescriptionRequest* request,
                                     corvane::DeviceResults* reply) {
    const system_clock::time_point local = LocalDeadline(context->deadline(), system_clock::now());
    // Zero is the unset value of the proto field, so the request names no device this way.
    if (request->native_usb_identifier() == 0)
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                            "The only supported DeviceDescriptionRequest for this version of ZRN "
                            "is for native_usb_identifier.");
    try {
        return GetDevice_NativeUsbIdentifier(context, request, local, reply);
    } catch (int code) {
        if (code == ZRNE_INVALID_HANDLE)
            return grpc::Status(
                grpc::StatusCode::NOT_FOUND,
                "The given device is not currently claimed or initialized by this ZRN instance.");
        ZrnLogf(ZRN_ERROR, 0, "Answering a device request failed with: %d", code);
    } catch (...) {
        ZrnLog(ZRN_ERROR, "Answering a device request failed");
    }
    return grpc::Status(grpc::StatusCode::INTERNAL, "An error occurred");
}

grpc::Status ZRMumbleImpl::GetDevice_NativeUsbIdentifier(
    grpc::ServerContext*, const corvane::DeviceDescriptionRequest* request,
    system_clock::time_point local, corvane::DeviceResults* reply) {
    // An identifier outside the positions a bus can have names no device of ours.
    const int64_t identifier = request->native_usb_identifier();
    // The range 1..INT32_MAX keeps the later cast to int exact. A null devices_ is reported the
    // same way, as NOT_FOUND.
    if (!devices_ || identifier < 1 || identifier > INT32_MAX) throw ZRNE_INVALID_HANDLE;
    *reply->add_device_results() = devices_->AnswerDeviceRequest(
        static_cast<int>(identifier), request->device_type(), request->requesting_process(), local);
    return grpc::Status::OK;
}
