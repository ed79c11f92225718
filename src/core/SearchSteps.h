#pragma once
// The units the open sequence is made of besides its own logic: one per transport or
// address source. The transport slots hold a default that finds nothing, and the platform's
// factory installs the real ones when it is created; the address lists and the remembered
// addresses need no platform and are the real ones from the start.
#include <memory>

#include "core/AddressListSearch.h"
#include "core/BroadcastDiscovery.h"
#include "core/CoordinationAgentStarter.h"
#include "core/NetworkStateManager.h"
#include "core/NetworkTransport.h"
#include "core/UsbSearch.h"

struct SearchSteps {
    std::unique_ptr<UsbSearch> usb = std::make_unique<UsbSearch>();
    std::unique_ptr<NetworkTransport> network = std::make_unique<NetworkTransport>();
    std::unique_ptr<BroadcastDiscovery> discovery = std::make_unique<BroadcastDiscovery>();
    std::unique_ptr<AddressListSearch> addressLists = std::make_unique<AddressListSearch>();
    std::unique_ptr<CoordinationAgentStarter> coordination =
        std::make_unique<CoordinationAgentStarter>();
    // What the network searches remember between runs (the address files).
    std::unique_ptr<NetworkStateManager> networkState = std::make_unique<NetworkStateManager>();
};
