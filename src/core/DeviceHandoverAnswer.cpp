/*
 * Answers another process's request for a USB device this process holds. The device is found by
 * USB identifier and type, and its description is filled from its current connection. An
 * auto-yield device that can be checked out, and whose pending operation ends before the local
 * deadline, is closed with its handle kept registered, and the asking process is recorded as the
 * one it yielded to. The result says whether the device was released and, if so, to which process.
 */
#include "core/DeviceHandoverAnswer.h"

#include "CorvaneM.h"
#include "core/DeviceFactory.h"
#include "core/ZRNDev.h"
#include "services/Logger.h"
#include "transports/Connection.h"

namespace {

// Only these connection types get an IP address and port in the description.
bool IsNetworkType(ZRN_ConnectionType type) {
    return type == ZRN_ConnectionType::NETWORK || type == ZRN_ConnectionType::ETHERNET ||
           type == ZRN_ConnectionType::WIFI;
}

void Describe(const ZRNDev& device, const Connection& connection, corvane::DeviceDescription* out) {
    const DevAttributes& attributes = connection.GetDevAttributes();
    out->set_user_handle(device.GetUserHandle());
    out->set_device_type(attributes.GetDeviceType());
    out->set_zrn_connection_type(static_cast<int>(connection.GetConnectionType()));
    out->set_protocol(static_cast<int>(connection.GetProtocol()));
    out->set_serial_number(attributes.GetSerialNumber());
    out->set_name(attributes.GetName());
    out->set_firmware(attributes.GetFirmware());
    if (IsNetworkType(connection.GetConnectionType())) {
        // For a network connection the identifier is written as the IP address.
        out->set_ip(connection.GetIdentifier());
        out->set_port(connection.GetPort());
    }
    out->set_usable_max_packet_bytes(attributes.GetUserMaxNumBytes());
    out->set_open_mode(device.GetMode());
}

}  // namespace

corvane::DeviceResult DeviceHandoverAnswer::AnswerDeviceRequest(
    int identifier, int deviceType, const corvane::ProcessDescription& asker,
    std::chrono::system_clock::time_point localDeadline) {
    auto device =
        factory_.GetDeviceByUsbIdentifier(identifier, static_cast<ZRN_DeviceType>(deviceType));
    if (!device) throw ZRNE_INVALID_HANDLE;
    const auto connection = device->GetConnection();
    corvane::DeviceResult result;
    Describe(*device, *connection, result.mutable_device_description());
    result.set_is_device_released(false);

    // A device that does not auto-yield, or cannot be checked out before the deadline, is answered
    // with its description only, and is_device_released stays false.
    if (!device->GetAutoYield() || !device->TryCheckOut(localDeadline)) return result;
    try {
        // Released only between requests: a request in flight finishes on the open link.
        if (device->WaitForPendingOperation(localDeadline)) {
            // A device that already yielded is not closed again. The process named in the answer
            // is the earlier taker returned by GetYieldedTo.
            if (!device->HasAutoYielded()) {
                factory_.Close(device, CLOSE_KEEP_REGISTERED);
                device->SetYieldedTo(
                    {asker.process_id(), asker.process_name(), asker.mumble_port()});
                ZrnLogf(ZRN_INFO, device->GetUserHandle(), "Device yielded to process %u (%s)",
                        asker.process_id(), asker.process_name().c_str());
            }
            const ZRNDev::YieldedTo to = device->GetYieldedTo();
            corvane::ProcessDescription* yieldedTo = result.mutable_yielded_to();
            yieldedTo->set_process_id(to.processId);
            yieldedTo->set_process_name(to.processName);
            yieldedTo->set_mumble_port(to.mumblePort);
            result.set_is_device_released(true);
        }
    } catch (...) {
        // CheckIn runs on the throwing path too, so an exception never leaves the device checked
        // out.
        device->CheckIn();
        throw;
    }
    device->CheckIn();
    return result;
}
