#pragma once
// Listing: every device of a kind, found with the open machinery but registered nowhere
// (devices already open are reported through their own connections), with their identity
// and, on request, the raw contents of chosen registers.
#include <memory>
#include <vector>

class Connection;
class OpenAdapter;
class OpenSequence;

// The registers the extended listing reads from every device: one frame per address.
struct ListAllQuery {
    std::vector<int> addresses;
    std::vector<int> numRegs;  // 16-bit registers read at each address
    // Bytes of one device's result: 2 x the sum of the register counts.
    int BytesPerDevice() const;
};

// Where a listing writes; every array is optional and indexed by the device's position.
struct ListAllOutputs {
    int* numFound = nullptr;  // required (1272)
    int* deviceTypes = nullptr;
    int* connectionTypes = nullptr;  // internal codes: 1 USB, 3 Ethernet, 4 WiFi
    int* serialNumbers = nullptr;
    int* ipAddresses = nullptr;      // host byte order; 0 for USB
    unsigned char* bytes = nullptr;  // BytesPerDevice() per device (required by a query)
};

class DeviceListing {
  public:
    // The plain calls list up to this many devices.
    static constexpr int kMaxListed = 128;

    // Lists up to maxNumFound devices. Fails only when nothing was listed and something went
    // wrong (the most optimistic recorded failure).
    static void ListMultipleAdapter(OpenSequence& sequence, const OpenAdapter& adapter,
                                    int maxNumFound, const ListAllQuery& query,
                                    const ListAllOutputs& out);
    // Reads the query's registers from one device into out, in frame order.
    static void ResolveQuery(const std::shared_ptr<Connection>& connection,
                             const ListAllQuery& query, unsigned char* out);
};
