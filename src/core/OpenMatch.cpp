/*
 * Decides a match by comparing the adapter with the connection in a fixed order: device type, then
 * connection type, then port or pipe, then identifier. It returns false at the first difference,
 * so the identifier is only compared for connections that already agree on everything else.
 */
#include "core/OpenMatch.h"

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/OpenAdapter.h"
#include "transports/Connection.h"

namespace {
using CT = ZRN_ConnectionType;
}  // namespace

bool OpenMatch::IsOpenMatch(const OpenAdapter& adapter, const Connection& connection) {
    const DevAttributes& attributes = connection.GetDevAttributes();
    if (!DeviceUtilities::DeviceTypeMatch(adapter.GetDeviceType(), attributes.GetDeviceType()))
        return false;
    ZRN_ConnectionType type = connection.GetConnectionType();
    if (!DeviceUtilities::ConnectionTypeMatch(adapter.GetConnectionType(), type)) return false;

    // A USB pipe is compared only when the adapter named one; a deferred pipe matches any pipe.
    if (type == CT::USB) {
        if (!adapter.IsPortOrPipeDeferred() && connection.GetPort() != adapter.GetPipe())
            return false;
    } else if (type == CT::NETWORK || type == CT::ETHERNET || type == CT::WIFI) {
        if (!adapter.IsProtocolMatch(connection.GetProtocol())) return false;
        // A deferred port must equal the default for the connection's own protocol and type, so a
        // device on another port matches only an adapter that names that port.
        int expected = adapter.IsPortOrPipeDeferred()
                           ? DeviceUtilities::GetDefaultNetworkPort(connection.GetProtocol(), type)
                           : adapter.GetPort();
        if (connection.GetPort() != expected) return false;
    } else {
        throw ZRNE_UNKNOWN_ERROR;
    }

    switch (adapter.GetIdentifierType()) {
        case ZRN_IdentifierType::ANY:
            return true;
        case ZRN_IdentifierType::IP:
            return adapter.GetIP() == connection.GetIdentifier() && type != CT::ANY;
        case ZRN_IdentifierType::SERIAL:
            return adapter.GetSerialNumber() == attributes.GetSerialNumber();
        case ZRN_IdentifierType::NAME:
            return adapter.GetIdentifierWithNoPort() == attributes.GetName();
        default:
            // DEMO adapters, and any other identifier kind, end here.
            throw ZRNE_NOT_IMPLEMENTED;
    }
}

bool OpenMatch::IsOpenMatchNoThrow(const OpenAdapter& adapter, const Connection& connection) {
    try {
        return IsOpenMatch(adapter, connection);
    } catch (int) {
        return false;
    }
}
