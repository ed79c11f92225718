#pragma once
// Search step: USB. Opens every device of one type that is on the bus and not yet open,
// loads its attributes and adds the ones that match the request (the USB transport provides
// it; until then USB finds nothing).
#include <memory>

#include "base/DeviceCodes.h"

class OpenSequence;
class RequestResults;
class ZRNDev;
struct ConnectionRequest;

class UsbSearch {
  public:
    virtual ~UsbSearch() = default;
    virtual void OpenAllOfType(OpenSequence& sequence, ZRN_DeviceType type,
                               const ConnectionRequest& request, RequestResults& results);
    // A USB device whose link dropped: search USB for it at once (it may have been plugged
    // into another port) and hand it what is found; true when it is connected afterwards.
    // Runs with no lock of the factory held.
    virtual bool ReconnectNow(OpenSequence& sequence, const std::shared_ptr<ZRNDev>& device);
};
