#pragma once
// Search steps: the user's address files. The specific addresses every network search tries,
// and the deep search over the deep-search addresses, run after an ordinary search by serial
// number or name found nothing. Both lists are the configuration registry's current copies.
#include <string>
#include <vector>

#include "base/DeviceCodes.h"
#include "core/RequestResults.h"

class OpenSequence;
class SearchThreads;
struct ConnectionRequest;
struct ConnectionTypes;

class AddressListSearch {
  public:
    virtual ~AddressListSearch() = default;
    // The specific addresses, for one network connection type; may start a thread of its own
    // in `threads`, which the sequence joins.
    virtual void StartOpenSpecialAddresses(OpenSequence& sequence, ZRN_ConnectionType type,
                                           const ConnectionRequest& request, SearchThreads& threads,
                                           RequestResults& results);
    // The deep-search addresses for the request's network types, waited for, then the network
    // state saved.
    virtual void DeepSearchOpen(OpenSequence& sequence, const ConnectionRequest& request,
                                const ConnectionTypes& types, RequestResults& results);

    // Starts the search of one list of a kind (nothing once the minimum is reached, or for an
    // empty list).
    static void StartOpenSpecialAddresses(OpenSequence& sequence, ZRN_SpecialAddressType kind,
                                          ZRN_ConnectionType type, const ConnectionRequest& request,
                                          const std::vector<std::string>& addresses,
                                          SearchThreads& threads, RequestResults& results);
    // Opens every address of the list, as many times as the search's attempts; records every
    // failure, never throws.
    static void OpenSpecialAddresses(OpenSequence& sequence, ZRN_SpecialAddressType kind,
                                     ZRN_ConnectionType type, const ConnectionRequest& request,
                                     const std::vector<std::string>& addresses,
                                     RequestResults& results) noexcept;
};
