#pragma once
// The searches afresh for devices whose link cannot be restored where it was: at most one
// request per transport the waiting devices used (USB, TCP, UDP), each for identifier ANY,
// skipping open devices and registering nothing, so that what they find can only be handed
// to a waiting device.
#include <memory>
#include <optional>
#include <vector>

#include "core/ConnectionRequest.h"

class ZRNDev;

struct ReconnectRequests {
    std::optional<ConnectionRequest> usb;
    std::optional<ConnectionRequest> tcp;
    std::optional<ConnectionRequest> udp;
};

// Built from the devices' current links and, unless sticky connection is on, from the
// parameters they were opened with (under sticky serial only for device types reachable
// over both TCP and USB). The device type is the one they share, else ANY.
ReconnectRequests GetReconnectDevicesRequests(const std::vector<std::shared_ptr<ZRNDev>>& devices,
                                              bool stickySerial, bool stickyConnection);
