#pragma once
// Search steps: the address files. The specific addresses every network search tries, and
// the deep search over its own list (the address files provide them; until then they try
// nothing).
#include "base/DeviceCodes.h"

class OpenSequence;
class RequestResults;
class SearchThreads;
struct ConnectionRequest;
struct ConnectionTypes;

class AddressListSearch {
  public:
    virtual ~AddressListSearch() = default;
    // May start threads of its own in `threads`; the sequence joins them.
    virtual void StartOpenSpecialAddresses(OpenSequence& sequence, ZRN_ConnectionType type,
                                           const ConnectionRequest& request, SearchThreads& threads,
                                           RequestResults& results);
    virtual void DeepSearchOpen(OpenSequence& sequence, const ConnectionRequest& request,
                                const ConnectionTypes& types, RequestResults& results);
};
