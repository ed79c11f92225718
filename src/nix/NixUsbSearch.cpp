#include "nix/NixUsbSearch.h"

#include <libusb.h>

#include <string>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/ConnectionRequest.h"
#include "core/CoordinationAgentStarter.h"
#include "core/DeviceRegistry.h"
#include "core/OpenMatch.h"
#include "core/OpenSequence.h"
#include "core/RequestResults.h"
#include "core/ZRNDev.h"
#include "nix/NixUSBConnection.h"
#include "nix/ZRUSB.h"
#include "rpc/NamedMutexGuard.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"

namespace {

// Whether the device now at this position of this type is held by a registered, connected
// USB link. Positions follow the bus's current order, which changes when a device leaves or
// comes back, so an open link is matched by where its device is plugged (bus and address,
// `location`, read before the registry is locked), not by the position it had at open:
// comparing positions skipped a device plugged back in behind another one of its type, which
// then was never found again.
bool IsUSBDeviceAlreadyOpen(DeviceRegistry& registry, const DeviceRegistry::Lock& held,
                            ZRN_DeviceType type, int position, int location) {
    for (const auto& device : registry.Snapshot(held)) {
        const auto connection = device->GetConnection();
        if (connection->GetConnectionType() != ZRN_ConnectionType::USB ||
            connection->GetDevAttributes().GetDeviceType() != type ||
            connection->GetState() != ZRN_DeviceState::CONNECTED)
            continue;
        const auto usb = std::dynamic_pointer_cast<NixUSBConnection>(connection);
        const bool same = usb && usb->GetLocation() >= 0
                              ? usb->GetLocation() == location
                              : connection->GetIdentifier() == position;
        if (same) return true;
    }
    return false;
}

bool IsUSBDeviceAlreadyOpen(DeviceRegistry& registry, ZRN_DeviceType type, int position) {
    const int location = ZRUSB_GetDeviceLocation(position, type);
    DeviceRegistry::Lock lock = registry.LockRegistry();
    return IsUSBDeviceAlreadyOpen(registry, lock, type, position, location);
}

// Models that are found on USB but not supported report their own code.
int UnsupportedModelCode(ZRN_DeviceType type, int code) {
    switch (type) {
        case ZRN_dtR3:
            return ZRNE_R3_NOT_SUPPORTED_BY_ZRN;
        case ZRN_dtR6:
            return ZRNE_R6_NOT_SUPPORTED_BY_ZRN;
        case ZRN_dtRX9:
            return ZRNE_RX9NOT_SUPPORTED_BY_ZRN;
        default:
            return code;
    }
}

// Access denied or busy: the device is held by another process.
bool IsHeldElsewhere(int libusbResult) {
    return libusbResult == LIBUSB_ERROR_ACCESS || libusbResult == LIBUSB_ERROR_BUSY;
}

int OpenErrorCode(int libusbResult) {
    switch (libusbResult) {
        case LIBUSB_ERROR_ACCESS:
        case LIBUSB_ERROR_BUSY:
            return ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS;
        case LIBUSB_ERROR_NOT_FOUND:
        case LIBUSB_ERROR_NO_DEVICE:
            return ZRNE_DEVICE_NOT_FOUND;
        default:
            return ZRNE_USB_FAILURE;
    }
}

}  // namespace

void NixUsbSearch::OpenAllOfType(OpenSequence& sequence, ZRN_DeviceType type,
                                 const ConnectionRequest& request, RequestResults& results) {
    const OpenAdapter& adapter = request.adapter;
    const int count = ZRUSB_GetDevCount(type);
    for (int position = 1; position <= count; ++position) {
        // Enough found: opening more would only claim devices to drop them again.
        if (results.GetNumConnections() >= request.maximum) return;
        if (IsUSBDeviceAlreadyOpen(sequence.Registry(), type, position)) continue;
        try {
            // Only a search that keeps what it opens asks another process for a busy device:
            // a listing or a reconnect search would make a holder that yields give it up for
            // nothing.
            auto connection = OpenOneUSBDeviceHelper(sequence, type, position, adapter.GetPipe(),
                                                     results, 0, request.registerNew);
            if (connection && OpenMatch::IsOpenMatch(adapter, *connection))
                results.AddConnection(connection);
        } catch (int code) {
            results.AddErrorByInitFailure(
                UnsupportedModelCode(type, code), "Error while opening USB device",
                RequestResults::CreateUSBDeviceHintsJson(type, adapter.GetProtocol()));
        }
    }
}

std::shared_ptr<Connection> NixUsbSearch::OpenOneUSBDeviceHelper(OpenSequence& sequence,
                                                                 ZRN_DeviceType type, int position,
                                                                 int pipe, RequestResults& results,
                                                                 int userHandle, bool askHolder) {
    const int lockTimeoutMs =
        static_cast<int>(LibraryConfigurations::GetInstance()->GetInt(ZRN_RPC_TIMEOUT_MS));
    NamedMutexGuard guard("zrn_usb_" + std::to_string(position) + "_prod_" + std::to_string(type),
                          lockTimeoutMs);
    libusb_device_handle* handle = nullptr;
    int opened = ZRUSB_OpenDevice(position, type, &handle);
    if (askHolder && IsHeldElsewhere(opened)) {
        // Ask the other instances for it, still holding the position's mutex, so that no
        // third process opens it between its release and our open.
        using Outcome = CoordinationAgentStarter::BusyUsbOutcome;
        const Outcome outcome =
            sequence.Steps().coordination->AskForBusyUsbDevice(position, type, results, [&] {
                opened = ZRUSB_OpenDevice(position, type, &handle);
                return IsHeldElsewhere(opened);
            });
        if (outcome == Outcome::kNotObtainable) throw OpenErrorCode(opened);
        if (outcome == Outcome::kClaimed) return nullptr;
    }
    if (opened != 0) throw OpenErrorCode(opened);

    std::shared_ptr<NixUSBConnection> connection;
    try {
        {
            // The device just opened: where it is plugged.
            const int location = ZRUSB_GetHandleLocation(handle);
            DeviceRegistry::Lock lock = sequence.Registry().LockRegistry();
            if (IsUSBDeviceAlreadyOpen(sequence.Registry(), lock, type, position, location))
                throw ZRNE_DEVICE_ALREADY_OPEN;
            if (userHandle == 0) userHandle = sequence.Registry().GenerateUserHandle(lock);
        }
        connection = std::make_shared<NixUSBConnection>(pipe, position, handle, userHandle);
    } catch (...) {
        ZRUSB_CloseDevice(handle);
        throw;
    }
    ZrnLogf(ZRN_TRACE, userHandle,
            "Opening lowlevel USB connection to device type %s, identifier %d",
            DeviceUtilities::GetHumanString(type).c_str(), position);
    const Json::Value hints =
        RequestResults::CreateUSBDeviceHintsJson(type, connection->GetProtocol());
    if (!sequence.InitializeConnection(type, true, 0, connection, hints, results)) return nullptr;
    return connection;
}

bool NixUsbSearch::ReconnectNow(OpenSequence& sequence, const std::shared_ptr<ZRNDev>& device) {
    const auto old = device->GetConnection();
    if (old->GetConnectionType() != ZRN_ConnectionType::USB) return false;
    const ZRN_DeviceType type = old->GetDevAttributes().GetDeviceType();
    const int32_t serial = old->GetDevAttributes().GetSerialNumber();
    // The lost link still holds the device's interface claim: give it up first.
    try {
        old->CloseAnyConnections();
    } catch (int) {
    }
    try {
        RequestResults scratch;
        const int count = ZRUSB_GetDevCount(type);
        for (int position = 1; position <= count; ++position) {
            if (IsUSBDeviceAlreadyOpen(sequence.Registry(), type, position)) continue;
            std::shared_ptr<Connection> connection;
            try {
                // A device another process holds is not ours: a holder that yields would
                // give it up only for us to drop it.
                connection = OpenOneUSBDeviceHelper(sequence, type, position, old->GetPort(),
                                                    scratch, device->GetUserHandle(), false);
            } catch (int) {
                continue;
            }
            // The same device is the one with the same serial number, wherever it is plugged.
            if (!connection || connection->GetDevAttributes().GetSerialNumber() != serial) continue;
            device->Reconnect(connection);
            return true;
        }
    } catch (int code) {
        ZrnLogf(ZRN_ERROR, device->GetUserHandle(), "USB reconnect search failed with: %d", code);
    }
    return false;
}
