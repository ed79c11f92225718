// Open family: opening a device by type, connection type and identifier; what an open handle
// is connected to.
#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "api/ExportFrame.h"
#include "constants/ModbusInterpreter.h"
#include "core/OpenAdapter.h"
#include "transports/Connection.h"

namespace {
int OpenWith(const OpenAdapter& adapter, int* handle) {
    // The first open starts loading the register constants in the background.
    ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE);
    *handle = zrn::GetFactory()->OpenDevice(&adapter)->GetUserHandle();
    return 0;
}
}  // namespace

extern "C" {

ZRN_API int ZRN_Open(int DeviceType, int ConnectionType, const char* Identifier, int* Handle) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // Checked before anything is opened, so that no device is left open unreachable.
        if (!Handle) throw ZRNE_NULL_POINTER;
        return OpenWith(OpenAdapter(DeviceType, ConnectionType, Identifier), Handle);
    });
}

ZRN_API int ZRN_OpenS(const char* DeviceType, const char* ConnectionType, const char* Identifier,
                      int* Handle) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (!Handle) throw ZRNE_NULL_POINTER;
        return OpenWith(OpenAdapter(DeviceType, ConnectionType, Identifier), Handle);
    });
}

ZRN_API int ZRN_GetHandleInfo(int Handle, int* DeviceType, int* ConnectionType, int* SerialNumber,
                              int* IPAddress, int* Port, int* MaxBytesPerMB) {
    return zrn::RunExport(ZRN_SITE, [&] {
        std::shared_ptr<Connection> connection = zrn::GetDevice(Handle)->GetConnection();
        const DevAttributes& attributes = connection->GetDevAttributes();
        if (DeviceType) *DeviceType = attributes.GetDeviceType();
        if (ConnectionType) *ConnectionType = connection->GetAPIConnectionType();
        if (SerialNumber) *SerialNumber = attributes.GetSerialNumber();
        if (IPAddress) *IPAddress = static_cast<int>(connection->GetNativeEndianIPAddress());
        if (Port) *Port = connection->GetPort();
        if (MaxBytesPerMB) *MaxBytesPerMB = attributes.GetUserMaxNumBytes();
        return 0;
    });
}

}  // extern "C"
