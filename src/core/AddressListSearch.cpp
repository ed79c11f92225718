/*
 * Searches the addresses of the user's files: the specific-IP list for one network connection
 * type, and the deep-search list for every network type a request covers. Both paths go through
 * the static StartOpenSpecialAddresses, which either starts OpenSpecialAddresses on a thread in
 * the caller's SearchThreads or runs it inline, as OpenSequence::IsThreaded decides.
 * OpenSpecialAddresses turns each valid address into one response per port, records them in the
 * shared RequestResults and hands them to the sequence's network opener. Deep search joins its own
 * threads before saving the network state.
 */
#include "core/AddressListSearch.h"

#include <cstdio>
#include <exception>
#include <new>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/NetworkOpener.h"
#include "core/NetworkRequest.h"
#include "core/OpenSequence.h"
#include "core/SearchThreads.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"

namespace {

// The network connection types a request's types stand for: NETWORK when both are searched.
std::vector<ZRN_ConnectionType> NetworkTypes(const ConnectionTypes& types) {
    // Both types searched together make one NETWORK pass rather than two; neither type yields an
    // empty list, and DeepSearchOpen then does nothing.
    if (types.ethernet && types.wifi) return {ZRN_ConnectionType::NETWORK};
    std::vector<ZRN_ConnectionType> out;
    if (types.ethernet) out.push_back(ZRN_ConnectionType::ETHERNET);
    if (types.wifi) out.push_back(ZRN_ConnectionType::WIFI);
    return out;
}

// The ports an address of a list is tried on for the connection type.
std::vector<int> SpecialPorts(ZRN_ConnectionType type, ZRN_Protocol protocol) {
    // WiFi always uses the default TCP port and Ethernet uses its UDP port instead when the
    // protocol includes UDP; any other type, NETWORK among them, tries both ports under UDP, so
    // one address becomes two responses.
    const bool udp = DeviceUtilities::ProtocolIncludesUDP(protocol);
    switch (type) {
        case ZRN_ConnectionType::WIFI:
            return {ZRN_DEFAULT_TCP_PORT};
        case ZRN_ConnectionType::ETHERNET:
            return {udp ? ZRN_ETHERNET_UDP_PORT : ZRN_DEFAULT_TCP_PORT};
        default:
            if (udp) return {ZRN_DEFAULT_TCP_PORT, ZRN_ETHERNET_UDP_PORT};
            return {ZRN_DEFAULT_TCP_PORT};
    }
}

}  // namespace

void AddressListSearch::StartOpenSpecialAddresses(OpenSequence& sequence, ZRN_ConnectionType type,
                                                  const ConnectionRequest& request,
                                                  SearchThreads& threads, RequestResults& results) {
    StartOpenSpecialAddresses(sequence, SPECIFIC_IP, type, request,
                              LibraryConfigurations::GetInstance()->GetSpecificIPs(), threads,
                              results);
}

void AddressListSearch::DeepSearchOpen(OpenSequence& sequence, const ConnectionRequest& request,
                                       const ConnectionTypes& types, RequestResults& results) {
    const std::vector<ZRN_ConnectionType> networkTypes = NetworkTypes(types);
    // With no network type the deep search returns before the network state is saved.
    if (networkTypes.empty()) return;
    const std::vector<std::string> addresses =
        LibraryConfigurations::GetInstance()->GetDeepSearchIPs();
    {
        // The block makes every thread finish before SaveNetworkState reads results, since each
        // thread writes into results and uses sequence by reference.
        SearchThreads threads;
        for (ZRN_ConnectionType type : networkTypes)
            StartOpenSpecialAddresses(sequence, DEEP_SEARCH_IP, type, request, addresses, threads,
                                      results);
        threads.JoinAll();
    }
    sequence.NetworkState().SaveNetworkState(&results);
}

void AddressListSearch::StartOpenSpecialAddresses(OpenSequence& sequence,
                                                  ZRN_SpecialAddressType kind,
                                                  ZRN_ConnectionType type,
                                                  const ConnectionRequest& request,
                                                  const std::vector<std::string>& addresses,
                                                  SearchThreads& threads, RequestResults& results) {
    // The minimum is checked only here, at the start; searches already running can still add
    // connections past it.
    if (addresses.empty() || results.GetNumConnections() >= request.minimum) return;
    const std::string kindText = GetSpecialAddressTypeString(kind);
    if (OpenSequence::IsThreaded(type)) {
        ZrnLogf(ZRN_TRACE, 0, "Creating %s special address search thread", kindText.c_str());
        // request and addresses are copied into the lambda, so the thread does not depend on the
        // caller's copies; sequence and results are captured by reference, so they must outlive
        // the thread until it is joined.
        threads.Start(results, [&sequence, kind, type, copy = request, addresses, &results] {
            OpenSpecialAddresses(sequence, kind, type, copy, addresses, results);
        });
    } else {
        ZrnLogf(ZRN_TRACE, 0, "Non-threaded %s special address search", kindText.c_str());
        OpenSpecialAddresses(sequence, kind, type, request, addresses, results);
    }
}

void AddressListSearch::OpenSpecialAddresses(OpenSequence& sequence, ZRN_SpecialAddressType kind,
                                             ZRN_ConnectionType type,
                                             const ConnectionRequest& request,
                                             const std::vector<std::string>& addresses,
                                             RequestResults& results) noexcept {
    try {
        // networkRequest, once InitializeNetworkRequest has set it up for the type, supplies the
        // protocol that chooses the ports and the number of attempts.
        NetworkRequest networkRequest(request);
        NetworkOpener::InitializeNetworkRequest(type, request, &networkRequest);
        const std::string kindText = GetSpecialAddressTypeString(kind);
        std::vector<NetworkResponse> responses;
        for (const std::string& text : addresses) {
            // An address that does not parse is recorded as an error and skipped; the rest of the
            // list still runs.
            if (!DeviceUtilities::IsValidIP(text)) {
                results.AddErrorf(ZRNE_UNPARSABLE_IDENTIFIER,
                                  "Error parsing %s special address: %s", kindText.c_str(),
                                  text.c_str());
                continue;
            }
            // Example: type NETWORK with a UDP protocol and two valid addresses gives four
            // responses, each also recorded in results as a special address of this kind.
            for (int port : SpecialPorts(type, networkRequest.protocol)) {
                NetworkResponse response;
                response.address.ip =
                    static_cast<int32_t>(DeviceUtilities::ConvertPresentationToIP(text));
                response.address.port = port;
                // A null device type and discovered set to false mark a response built from the
                // list, unlike the discovered answers that broadcast discovery collects.
                response.deviceType = ZRN_NULL_DEV_TYPE;
                response.discovered = false;
                responses.push_back(response);
                results.AddSpecialAddress(response, kind);
            }
        }
        // Every attempt opens the whole list again; with zero attempts the addresses are recorded
        // but none is opened.
        for (int attempt = 0; attempt < networkRequest.attempts; ++attempt)
            sequence.Network().OpenResponses(networkRequest, responses, results);
    } catch (const std::bad_alloc&) {
        results.AddError(ZRNE_MEMORY_ALLOCATION_FAILURE);
    } catch (int) {
        results.AddError(ZRNE_UNKNOWN_ERROR);
    } catch (const std::exception& e) {
        // The message goes straight to stderr, not through the logger.
        std::fprintf(stderr, "Special address search: %s\n", e.what());
        results.AddError(ZRNE_UNKNOWN_ERROR);
    } catch (...) {
        std::fprintf(stderr, "Special address search: unknown failure\n");
        results.AddError(ZRNE_UNKNOWN_ERROR);
    }
}
