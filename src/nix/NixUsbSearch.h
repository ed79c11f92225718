#pragma once
// The USB search step: opens the devices of one product on the USB bus through the USB layer,
// one at a time under the interprocess mutex of its position, and loads their attributes.
#include <memory>

#include "core/UsbSearch.h"

class Connection;

class NixUsbSearch : public UsbSearch {
  public:
    void OpenAllOfType(OpenSequence& sequence, ZRN_DeviceType type,
                       const ConnectionRequest& request, RequestResults& results) override;
    bool ReconnectNow(OpenSequence& sequence, const std::shared_ptr<ZRNDev>& device) override;

    // Opens the device at the 1-based position among those of the type and loads its
    // attributes: null when they could not be loaded, or when another process holds it and
    // keeps it (both recorded in the results). A device held by an instance that yields is
    // taken over. 1227 no such device, 1229 already open here, 1230 held by another process
    // that nobody named, 1236 other USB failures, 1241 no USB library. userHandle 0 takes a
    // fresh user handle. Without askHolder a busy device fails with 1230 at once.
    std::shared_ptr<Connection> OpenOneUSBDeviceHelper(OpenSequence& sequence, ZRN_DeviceType type,
                                                       int position, int pipe,
                                                       RequestResults& results, int userHandle = 0,
                                                       bool askHolder = true);
};
