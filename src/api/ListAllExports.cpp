// Listing family: every device of a kind on USB and the local network.
#include <climits>

#include "CorvaneM.h"
#include "api/DeviceLookup.h"
#include "api/ExportFrame.h"
#include "constants/ModbusInterpreter.h"
#include "core/DeviceFactory.h"
#include "core/OpenAdapter.h"

namespace {

ListAllOutputs Outputs(int* numFound, int* deviceTypes, int* connectionTypes, int* serialNumbers,
                       int* ipAddresses) {
    // Copies the caller's pointers unchanged. Of these, only numFound is checked for null, in
    // List; the arrays go to ListMultiple as given.
    ListAllOutputs out;
    out.numFound = numFound;
    out.deviceTypes = deviceTypes;
    out.connectionTypes = connectionTypes;
    out.serialNumbers = serialNumbers;
    out.ipAddresses = ipAddresses;
    return out;
}

ListAllQuery Query(int numAddresses, const int* addresses, const int* numRegs, unsigned char* bytes,
                   int maxNumFound) {
    // maxNumFound must lie in 0..ZRN_LIST_ALL_SIZE, and numAddresses must not be negative.
    if (numAddresses < 0 || maxNumFound < 0 || maxNumFound > ZRN_LIST_ALL_SIZE)
        throw ZRNE_INVALID_PARAMETER;
    ListAllQuery query;
    // With zero addresses the query is empty, and this returns before any pointer is checked, so
    // null arrays are accepted then.
    if (numAddresses == 0) return query;
    if (!addresses || !numRegs || !bytes) throw ZRNE_NULL_POINTER;
    long long total = 0;
    for (int i = 0; i < numAddresses; ++i) {
        if (numRegs[i] < 1) throw ZRNE_INVALID_NUM_REGISTERS;
        total += numRegs[i];
        // One device's bytes times the devices must stay addressable.
        if (total * 2 * (maxNumFound > 0 ? maxNumFound : 1) > INT_MAX) throw ZRNE_INVALID_PARAMETER;
        query.addresses.push_back(addresses[i]);
        query.numRegs.push_back(numRegs[i]);
    }
    return query;
}

int List(const OpenAdapter& adapter, int maxNumFound, const ListAllQuery& query,
         const ListAllOutputs& out) {
    if (!out.numFound) throw ZRNE_NULL_POINTER;
    // Attribute reads at open look registers up by name: start the load as an open does.
    ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE);
    // Finding devices, filling the output arrays and reading the queried registers all happen
    // inside ListMultiple.
    zrn::GetFactory()->ListMultiple(adapter, maxNumFound, query, out);
    return 0;
}

}  // namespace

extern "C" {

ZRN_API int ZRN_ListAll(int DeviceType, int ConnectionType, int* NumFound, int* aDeviceTypes,
                        int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses) {
    return zrn::RunExport(ZRN_SITE, [&] {
        // The count is zeroed first, so a code thrown by the listing still leaves 0 behind. A null
        // NumFound is refused later, in List.
        if (NumFound) *NumFound = 0;
        // The plain listings allow up to ZRN_LIST_ALL_SIZE devices with an empty query, so no
        // register bytes are read.
        return List(
            OpenAdapter(DeviceType, ConnectionType, "ZRN_idANY"), ZRN_LIST_ALL_SIZE, {},
            Outputs(NumFound, aDeviceTypes, aConnectionTypes, aSerialNumbers, aIPAddresses));
    });
}

// Same as ZRN_ListAll, except that the device and connection types are given as text to
// OpenAdapter.
ZRN_API int ZRN_ListAllS(const char* DeviceType, const char* ConnectionType, int* NumFound,
                         int* aDeviceTypes, int* aConnectionTypes, int* aSerialNumbers,
                         int* aIPAddresses) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (NumFound) *NumFound = 0;
        return List(
            OpenAdapter(DeviceType, ConnectionType, "ZRN_idANY"), ZRN_LIST_ALL_SIZE, {},
            Outputs(NumFound, aDeviceTypes, aConnectionTypes, aSerialNumbers, aIPAddresses));
    });
}

ZRN_API int ZRN_ListAllExtended(int DeviceType, int ConnectionType, int NumAddresses,
                                const int* aAddresses, const int* aNumRegs, int MaxNumFound,
                                int* NumFound, int* aDeviceTypes, int* aConnectionTypes,
                                int* aSerialNumbers, int* aIPAddresses, unsigned char* aBytes) {
    return zrn::RunExport(ZRN_SITE, [&] {
        if (NumFound) *NumFound = 0;
        // This check runs before Query, so a null count is reported ahead of any parameter error.
        if (!NumFound) throw ZRNE_NULL_POINTER;
        const ListAllQuery query = Query(NumAddresses, aAddresses, aNumRegs, aBytes, MaxNumFound);
        ListAllOutputs out =
            Outputs(NumFound, aDeviceTypes, aConnectionTypes, aSerialNumbers, aIPAddresses);
        // Only the extended listing passes a byte array to receive the queried registers.
        out.bytes = aBytes;
        return List(OpenAdapter(DeviceType, ConnectionType, "ZRN_idANY"), MaxNumFound, query, out);
    });
}

}  // extern "C"
