// Arbitrary datagrams offered as discovery answers: parsing must read nothing beyond the
// datagram, and only a well-formed answer of a device of the requested type may become a
// response (byte 0 chooses the requested type, the rest is the datagram).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CorvaneM.h"
#include "FuzzLibraryDir.h"
#include "base/DeviceUtilities.h"
#include "core/BroadcastDiscovery.h"
#include "core/NetworkRequest.h"
#include "core/OpenAdapter.h"
#include "transports/DiscoveryPacket.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zrnfuzz::UseTemporaryLibraryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int kWanted[] = {ZRN_dtANY, ZRN_dtK4, ZRN_dtK7, ZRN_dtK8, ZRN_dtKSERIES};
    const int wanted = kWanted[data[0] % 5];
    const size_t length = size - 1;
    // A block of exactly the datagram's size, so that any read past it is caught.
    auto datagram = std::make_unique<unsigned char[]>(length ? length : 1);
    if (length) std::memcpy(datagram.get(), data + 1, length);

    ZRN_DeviceType type = ZRN_NULL_DEV_TYPE;
    const bool parsed =
        DiscoveryPacket::ParseAnswer(datagram.get(), static_cast<int>(length), &type);
    if (parsed &&
        (length != DiscoveryPacket::kResponseBytes || !DeviceUtilities::IsResolvedDeviceType(type)))
        std::abort();

    OpenAdapter adapter(wanted, ZRN_ctANY, "ZRN_idANY");
    ConnectionRequest connectionRequest(adapter);
    NetworkRequest request(connectionRequest);
    std::vector<NetworkResponse> responses;
    NetworkAddress from;
    from.ip = 0x0100007F;
    from.port = ZRN_ETHERNET_UDP_PORT;
    for (int twice = 0; twice < 2; ++twice)
        BroadcastDiscovery::AddAnswer(request, from, datagram.get(), static_cast<int>(length),
                                      &responses);
    if (responses.size() > 1) std::abort();  // the same sender is listed once
    if (!responses.empty() &&
        (!parsed || !DeviceUtilities::DeviceTypeMatch(wanted, responses[0].deviceType) ||
         !responses[0].discovered))
        std::abort();
    return 0;
}
